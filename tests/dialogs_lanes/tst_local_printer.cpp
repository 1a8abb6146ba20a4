#include "DialogDriving.h"

#include "dialogs/FrmLocalPrinter.h"

#include <QHeaderView>
#include <QTableWidget>

using namespace doruvura;

class TestLocalPrinter : public QObject {
    Q_OBJECT
private slots:
    void gridLayout();
    void ticks_data();
    void ticks();
    void defaultAndCancel();
    void noPrinterInstalled();
    void enterMovesToNextRow();
};

namespace {
const QStringList kPrinters = {QStringLiteral(" HP LaserJet 1020 "), QStringLiteral("Zebra GK888t"),
                               QStringLiteral("打印机三")};

QTableWidget* gridOf(QWidget* dialog)
{
    return child<QTableWidget>(dialog, "AdvGrid1");
}

void doubleClickCell(QTableWidget* grid, int row, int column)
{
    // A real double click: the first press and release, then the double-click event.
    const QPoint centre = grid->visualRect(grid->model()->index(row, column)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre);
}
} // namespace

void TestLocalPrinter::gridLayout()
{
    TFrmLocalPrinter dialog(kPrinters);
    QTableWidget* grid = gridOf(&dialog);
    QCOMPARE(grid->columnCount(), 9);
    QCOMPARE(grid->horizontalHeaderItem(TFrmLocalPrinter::ColName)->text(), QStringLiteral("名称"));
    QCOMPARE(grid->horizontalHeaderItem(TFrmLocalPrinter::ColAssigned)->text(), QStringLiteral("指定打印机"));
    for (int hidden : {0, 2, 4, 5, 6, 7})
        QVERIFY(grid->isColumnHidden(hidden));
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->item(0, TFrmLocalPrinter::ColName)->text(), QStringLiteral("HP LaserJet 1020"));
    QCOMPARE(grid->item(2, TFrmLocalPrinter::ColNumber)->text(), QStringLiteral("3"));
    QVERIFY(!(grid->item(1, TFrmLocalPrinter::ColName)->flags() & Qt::ItemIsEditable));
}

void TestLocalPrinter::ticks_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QList<QPoint>>("doubleClicks"); // (column, row)
    QTest::addColumn<QString>("chosen");
    const int assigned = TFrmLocalPrinter::ColAssigned;
    QTest::newRow("current in other letter case is ticked") << "zebra gk888T" << QList<QPoint>{} << "Zebra GK888t";
    QTest::newRow("current no longer installed") << "Gone" << QList<QPoint>{} << "";
    QTest::newRow("tick another row") << "Zebra GK888t" << QList<QPoint>{{assigned, 2}} << "打印机三";
    QTest::newRow("untick the ticked row") << "Zebra GK888t" << QList<QPoint>{{assigned, 1}} << "";
    QTest::newRow("name column changes nothing") << "" << QList<QPoint>{{TFrmLocalPrinter::ColName, 0}} << "";
    QTest::newRow("tick, then tick another") << "" << QList<QPoint>{{assigned, 0}, {assigned, 1}} << "Zebra GK888t";
}

void TestLocalPrinter::ticks()
{
    QFETCH(QString, current);
    QFETCH(QList<QPoint>, doubleClicks);
    QFETCH(QString, chosen);
    TFrmLocalPrinter dialog(kPrinters);
    dialog.setCurrentPrinter(current);
    dialog.show();
    QTableWidget* grid = gridOf(&dialog);
    for (const QPoint& cell : doubleClicks)
        doubleClickCell(grid, cell.y(), cell.x());
    int ticked = 0;
    for (int row = 0; row < grid->rowCount(); ++row)
        ticked += grid->item(row, TFrmLocalPrinter::ColAssigned)->text() == QStringLiteral("√");
    QVERIFY(ticked <= 1);
    click(&dialog, "btn1");
    QVERIFY(dialog.Confirmed());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.CurrentPrinter(), chosen);
}

void TestLocalPrinter::defaultAndCancel()
{
    TFrmLocalPrinter dialog(kPrinters);
    dialog.setCurrentPrinter(QStringLiteral("Zebra GK888t"));
    dialog.show();
    click(&dialog, "btnDefault");
    QVERIFY(dialog.Confirmed());
    QVERIFY(dialog.CurrentPrinter().isEmpty());

    TFrmLocalPrinter cancelled(kPrinters);
    cancelled.setCurrentPrinter(QStringLiteral("Zebra GK888t"));
    cancelled.show();
    QTest::keyClick(gridOf(&cancelled), Qt::Key_Escape);
    QVERIFY(!cancelled.isVisible());
    QVERIFY(!cancelled.Confirmed());
    QCOMPARE(cancelled.CurrentPrinter(), QStringLiteral("Zebra GK888t"));
}

void TestLocalPrinter::noPrinterInstalled()
{
    MessageCapture capture;
    TFrmLocalPrinter dialog({});
    dialog.show();
    QCOMPARE(gridOf(&dialog)->rowCount(), 1);
    click(&dialog, "btn1");
    QCOMPARE(capture.messages, QStringList{QStringLiteral("打印机名称 不能为空！")});
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.Confirmed());
    QCOMPARE(gridOf(&dialog)->currentColumn(), int(TFrmLocalPrinter::ColName));
    click(&dialog, "btn2");
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.Confirmed());
}

void TestLocalPrinter::enterMovesToNextRow()
{
    TFrmLocalPrinter dialog(kPrinters);
    dialog.show();
    QTableWidget* grid = gridOf(&dialog);
    grid->setCurrentCell(0, TFrmLocalPrinter::ColName);
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(grid->currentRow(), 1);
    QTest::keyClick(grid, Qt::Key_Enter);
    QTest::keyClick(grid, Qt::Key_Return);
    QCOMPARE(grid->currentRow(), 2); // stays on the last row
    QVERIFY(dialog.isVisible());
}

QTEST_MAIN(TestLocalPrinter)
#include "tst_local_printer.moc"
