/*
 * Feeds LayoutScreens with the cameras set up for four screens and compares the width, plate
 * height and video height it returns for each column. The rows run from no camera at all to all
 * four screens in use, on a top panel of fixed size.
 */
#include "app/ScreenLayout.h"

#include <QtTest>

using namespace doruvura;

using Uses = std::array<ScreenUse, 4>;
using Geometry = std::array<ColumnGeometry, 4>;
// Needed to carry the arrays through addColumn and QFETCH; the aliases keep the comma in
// std::array<..., 4> out of the macro's argument.
Q_DECLARE_METATYPE(Uses)
Q_DECLARE_METATYPE(Geometry)

class TestScreenLayout : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
};

void TestScreenLayout::layout_data()
{
    QTest::addColumn<Uses>("use");
    QTest::addColumn<Geometry>("expected");
    const ScreenUse none;
    const ScreenUse plate{true, false};
    const ScreenUse video{false, true};
    const ScreenUse both{true, true};
    // Top panel 1000 x 450.
    QTest::newRow("nothing configured: quarters, heights kept")
        << Uses{none, none, none, none} << Geometry{{{250, -1, -1}, {250, -1, -1}, {250, -1, -1}, {250, -1, -1}}};
    QTest::newRow("one plate camera on screen 2")
        << Uses{none, plate, none, none} << Geometry{{{0, -1, -1}, {1000, 450, 0}, {0, -1, -1}, {0, -1, -1}}};
    QTest::newRow("plate and video share a screen")
        << Uses{both, none, none, none} << Geometry{{{1000, 180, 270}, {0, -1, -1}, {0, -1, -1}, {0, -1, -1}}};
    // 1000 / 3 is rounded to 333, so the three columns fill 999 of the 1000. The shared screen's
    // heights, 180 and 270, add up to the full 450.
    QTest::newRow("three columns, rounded width")
        << Uses{plate, video, both, none} << Geometry{{{333, 450, 0}, {333, 0, 450}, {333, 180, 270}, {0, -1, -1}}};
    QTest::newRow("all four") << Uses{video, video, plate, plate}
                              << Geometry{{{250, 0, 450}, {250, 0, 450}, {250, 450, 0}, {250, 450, 0}}};
}

void TestScreenLayout::layout()
{
    QFETCH(Uses, use);
    QFETCH(Geometry, expected);
    const Geometry actual = LayoutScreens(use, 1000, 450);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(actual[i].width, expected[i].width);
        QCOMPARE(actual[i].plateHeight, expected[i].plateHeight);
        QCOMPARE(actual[i].videoHeight, expected[i].videoHeight);
    }
}

QTEST_GUILESS_MAIN(TestScreenLayout)
#include "tst_screenlayout.moc"
