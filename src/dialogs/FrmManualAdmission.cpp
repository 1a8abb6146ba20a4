/*
 * Shows the vehicle in question and takes the operator's reason for admitting it. The record is
 * read once in the constructor, and confirm is the one place that sets reason_, so closing the
 * dialog any other way leaves Reason() empty.
 */
#include "dialogs/FrmManualAdmission.h"

#include "dialogs/OperatorMessage.h"
#include "ledger/LedgerFigures.h"
#include "ledger/LedgerRecord.h"
#include "ui_FrmManualAdmission.h"

#include <QDateTime>

namespace doruvura {

TFrmManualAdmission::TFrmManualAdmission(const LedgerRecord& vehicle, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmManualAdmission>())
{
    ui_->setupUi(this);
    // The stored ISO time is turned into the computer's local time for display; text that cannot
    // be read as a time gives an empty string.
    const QString when = QDateTime::fromString(vehicle.consoleTime, Qt::ISODateWithMs)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString outcome = decisionText(vehicle.decision);
    if (!vehicle.reason.isEmpty())
        outcome += QStringLiteral("(") + reasonText(vehicle.reason) + QStringLiteral(")");
    ui_->lbl_vehicle->setText(QStringLiteral("%1  %2道  %3  %4").arg(vehicle.plate, vehicle.lane, when, outcome));
    // Nothing chosen at first: the operator must pick or type a reason.
    ui_->cmb_reason->addItems(listedReasons());
    // Filling an empty combo box selects its first item, so the selection is taken back
    // explicitly.
    ui_->cmb_reason->setCurrentIndex(-1);
    ui_->cmb_reason->setEditText(QString());
    connect(ui_->BtnSave, &QPushButton::clicked, this, &TFrmManualAdmission::confirm);
    connect(ui_->BtnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmManualAdmission::~TFrmManualAdmission() = default;

const QStringList& TFrmManualAdmission::listedReasons()
{
    static const QStringList reasons = {
        QStringLiteral("排放服务故障,已人工核验合格"),
        QStringLiteral("车辆信息待补录,已人工核验合格"),
        QStringLiteral("抢险救援车辆"),
        QStringLiteral("管理员特批"),
    };
    return reasons;
}

void TFrmManualAdmission::confirm()
{
    // currentText covers a picked and a typed reason alike; blanks alone count as empty and keep
    // the dialog open.
    const QString reason = ui_->cmb_reason->currentText().trimmed();
    if (reason.isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("放行原因 不能为空！"));
        return;
    }
    reason_ = reason;
    accept();
}

} // namespace doruvura
