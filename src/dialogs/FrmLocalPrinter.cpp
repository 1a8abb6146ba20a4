/*
 * Lists the printer names in a grid and lets one of them be ticked. While the dialog is open, the
 * choice lives in the ColAssigned cells: showEvent ticks the row of currentPrinter_, toggleTick
 * moves the tick and confirm reads it back into currentPrinter_. The caller therefore sets the
 * current printer before showing the dialog and reads it after a confirmed close.
 */
#include "dialogs/FrmLocalPrinter.h"

#include "dialogs/OperatorMessage.h"
#include "ui_FrmLocalPrinter.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace doruvura {
namespace {
// A cell that was never set has no item, as in the hidden columns, and reads as empty text.
QString cellText(const QTableWidget& grid, int row, int column)
{
    const QTableWidgetItem* item = grid.item(row, column);
    return item ? item->text() : QString();
}

// The grid takes ownership of the item and deletes the one it replaces. Leaving out the editable
// flag keeps the text read-only.
void setCell(QTableWidget& grid, int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    grid.setItem(row, column, item);
}
} // namespace

TFrmLocalPrinter::TFrmLocalPrinter(const QStringList& printers, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmLocalPrinter>())
{
    ui_->setupUi(this);
    buildGrid(printers);
    ui_->AdvGrid1->installEventFilter(this);
    connect(ui_->AdvGrid1, &QTableWidget::cellDoubleClicked, this, &TFrmLocalPrinter::toggleTick);
    connect(ui_->btn1, &QPushButton::clicked, this, &TFrmLocalPrinter::confirm);
    connect(ui_->btnDefault, &QPushButton::clicked, this, &TFrmLocalPrinter::chooseDefault);
    connect(ui_->btn2, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmLocalPrinter::~TFrmLocalPrinter() = default;

void TFrmLocalPrinter::buildGrid(const QStringList& printers)
{
    QTableWidget& grid = *ui_->AdvGrid1;
    grid.setColumnCount(ColCount);
    grid.setHorizontalHeaderLabels({QStringLiteral("ord"), QStringLiteral("序号"), QStringLiteral("编码"),
                                    QStringLiteral("名称"), QStringLiteral("排序"), QStringLiteral("备注"),
                                    QStringLiteral("授权值"), QStringLiteral("期初值"), QStringLiteral("指定打印机")});
    // Hidden columns still count, so the values of Column remain valid column indexes.
    for (int column : {ColOrd, ColCode, ColSort, ColNote, ColGrant, ColOpening})
        grid.setColumnHidden(column, true);
    grid.setColumnWidth(ColNumber, 40);
    grid.setColumnWidth(ColName, 350);
    grid.setColumnWidth(ColAssigned, 200);
    grid.verticalHeader()->setVisible(false);
    grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid.setSelectionMode(QAbstractItemView::SingleSelection);

    // confirm refuses a row without a name, so with no printers the dialog closes through the
    // default button or by cancelling.
    grid.setRowCount(std::max<int>(1, int(printers.size()))); // no printer: one empty row
    for (int row = 0; row < grid.rowCount(); ++row) {
        setCell(grid, row, ColNumber, QString::number(row + 1));
        setCell(grid, row, ColName, row < printers.size() ? printers.at(row).trimmed() : QString());
        setCell(grid, row, ColAssigned, QString());
    }
}

void TFrmLocalPrinter::showEvent(QShowEvent* event)
{
    confirmed_ = false;
    QTableWidget& grid = *ui_->AdvGrid1;
    if (!currentPrinter_.isEmpty()) {
        for (int row = 0; row < grid.rowCount(); ++row) {
            // Case is ignored, so a stored "hp laser" ticks "HP Laser", and confirm then returns
            // the grid's spelling. A name that is not listed ticks no row.
            if (cellText(grid, row, ColName).compare(currentPrinter_, Qt::CaseInsensitive) == 0)
                grid.item(row, ColAssigned)->setText(QString::fromUtf8(kTick));
        }
    }
    QDialog::showEvent(event);
    grid.setFocus();
}

// A double click on a ticked cell clears it and leaves no choice; on an empty one the loop
// rewrites the whole column, which removes the tick from the other rows. The items can be used
// without a null check because buildGrid fills this column in every row.
void TFrmLocalPrinter::toggleTick(int row, int column)
{
    if (column != ColAssigned)
        return;
    QTableWidget& grid = *ui_->AdvGrid1;
    if (!cellText(grid, row, column).isEmpty()) {
        grid.item(row, column)->setText(QString());
        return;
    }
    for (int other = 0; other < grid.rowCount(); ++other)
        grid.item(other, column)->setText(other == row ? QString::fromUtf8(kTick) : QString());
}

bool TFrmLocalPrinter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->AdvGrid1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            QTableWidget& grid = *ui_->AdvGrid1;
            const int row = grid.currentRow();
            // Enter goes one row down and stays put on the last. With no current cell both indexes
            // are -1, so it lands on row 0 in ColName, the leftmost column the move allows.
            if (row < grid.rowCount() - 1)
                grid.setCurrentCell(row + 1, std::max(grid.currentColumn(), int(ColName)));
            // The key is consumed on the last row too, so it cannot go on to press the dialog's
            // default button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The search ends at the first tick, so an empty name is refused only if it comes before that.
// Without a tick the result is an empty name, the same as from chooseDefault.
void TFrmLocalPrinter::confirm()
{
    QTableWidget& grid = *ui_->AdvGrid1;
    QString chosen;
    for (int row = 0; row < grid.rowCount(); ++row) {
        const QString name = cellText(grid, row, ColName);
        if (name.isEmpty()) {
            grid.setCurrentCell(row, ColName);
            ShowOperatorMessage(this, QStringLiteral("打印机名称 不能为空！"));
            return;
        }
        if (cellText(grid, row, ColAssigned) == QString::fromUtf8(kTick)) {
            chosen = name;
            break;
        }
    }
    currentPrinter_ = chosen;
    confirmed_ = true;
    accept();
}

void TFrmLocalPrinter::chooseDefault()
{
    currentPrinter_.clear();
    confirmed_ = true;
    accept();
}

} // namespace doruvura
