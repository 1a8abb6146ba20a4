/*
 * Runs NormalisePlate over a table of plates and colours, covering the rewritten 闽VN plates, where
 * colour and length matter, and others that must come back untouched.
 */
#include "foundation/PlateText.h"

#include <QtTest>

using namespace doruvura;

class TestPlateText : public QObject {
    Q_OBJECT
private slots:
    void normalise_data();
    void normalise();
};

void TestPlateText::normalise_data()
{
    QTest::addColumn<QString>("plate");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("expected");
    // The 9 bytes count 闽 as two and the seven characters after it as one each. D becomes 0 and
    // the final 1 is dropped.
    QTest::newRow("yellow, 9 bytes ending in 1") << "闽VND2341"
                                                 << "黄色"
                                                 << "闽VN0234";
    // One character longer, the plate keeps its final 1; only the D changes.
    QTest::newRow("yellow, 10 bytes") << "闽VND12341"
                                      << "黄色"
                                      << "闽VN012341";
    QTest::newRow("yellow, last byte 5") << "闽VN12345"
                                         << "黄色"
                                         << "闽VN12345";
    QTest::newRow("blue keeps the 1") << "闽VND2341"
                                      << "蓝色"
                                      << "闽VN02341";
    // Blanks and lower case do not stop the match, and the result comes back trimmed and in
    // capitals.
    QTest::newRow("lower case and blanks") << " 闽vnd2341 "
                                           << "黄色"
                                           << "闽VN0234";
    // A plate outside the pattern keeps even its blanks and lower case.
    QTest::newRow("other plates unchanged") << " 京A1234d "
                                            << "黄色"
                                            << " 京A1234d ";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestPlateText::normalise()
{
    QFETCH(QString, plate);
    QFETCH(QString, colour);
    QFETCH(QString, expected);
    QCOMPARE(NormalisePlate(plate, colour), expected);
}

QTEST_GUILESS_MAIN(TestPlateText)
#include "tst_platetext.moc"
