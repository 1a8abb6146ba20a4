/*
 * Shows the vehicles inside the plant and the passages that do not match up in one table. The
 * constructor builds the widgets and ends with refresh, which opens the ledger anew, has
 * InPlantRegister read it for one moment in time and writes both lists to the table with their
 * counts below. Between refreshes only the path and the widgets are kept.
 */
#include "dialogs/TFrmInPlant.h"

#include "ledger/InPlantRegister.h"
#include "ledger/LedgerDatabase.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace doruvura {
namespace {
QString stayText(qint64 minutes)
{
    // Hours are not folded into days: 1530 minutes read 25 小时 30 分.
    return QStringLiteral("%1 小时 %2 分").arg(minutes / 60).arg(minutes % 60);
}
} // namespace

TFrmInPlant::TFrmInPlant(QString ledgerPath, QWidget* parent) : QDialog(parent), ledgerPath_(std::move(ledgerPath))
{
    setWindowTitle(QStringLiteral("在厂车辆"));
    resize(720, 560);
    table_ = new QTableWidget(0, 4, this);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("车牌号码"), QStringLiteral("时间"), QStringLiteral("停留"), QStringLiteral("状态")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    summary_ = new QLabel(this);
    auto* refreshButton = new QPushButton(QStringLiteral("刷新"), this);
    auto* closeButton = new QPushButton(QStringLiteral("关闭"), this);
    connect(refreshButton, &QPushButton::clicked, this, &TFrmInPlant::refresh);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(summary_, 1);
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
    // Comes last, as it writes to table_ and summary_.
    refresh();
}

void TFrmInPlant::refresh()
{
    // Emptied first, so a failed read leaves no old rows beside the error text.
    table_->setRowCount(0);
    InPlantRegister plant;
    QString error;
    LedgerDatabase database;
    const QDateTime now = QDateTime::currentDateTime();
    // A ledger file that does not exist yet is no error: plant stays empty and the summary counts
    // zero of both.
    if (QFile::exists(ledgerPath_)) {
        const LedgerStatus status = database.open(ledgerPath_);
        // The register is read only when the ledger opened, and the message takes its reason from
        // whichever of the two steps failed.
        if (!status.ok() || !plant.read(database.db(), now, error)) {
            summary_->setText(QStringLiteral("无法读取车辆记录: ") + (status.ok() ? error : status.error));
            return;
        }
    }
    const auto addRow = [this](const PlantPresence& presence, const QString& stay) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        const QStringList cells = {presence.plate, presence.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), stay,
                                   presence.kindText()};
        for (int column = 0; column < cells.size(); ++column)
            table_->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    };
    for (const PlantPresence& presence : plant.inside)
        addRow(presence, stayText(presence.stayMinutes));
    // These rows follow the vehicles inside and leave the stay column blank.
    for (const PlantPresence& presence : plant.anomalies)
        addRow(presence, QString());
    summary_->setText(QStringLiteral("在厂 %1 辆, 待核对 %2 条").arg(plant.inside.size()).arg(plant.anomalies.size()));
}

} // namespace doruvura
