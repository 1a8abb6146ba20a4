// The main window's manual admission: the keypad, the reason dialog and the plate path's admit
// steps joined to the ledger.

#include "app/MainWindow.h"

#include "app/ManualAdmission.h"
#include "app/PlateResultHandler.h"
#include "dialogs/FrmManualAdmission.h"
#include "dialogs/OperatorMessage.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"
#include "ledger/LedgerWriter.h"

namespace doruvura {

std::optional<LedgerRecord> TFrmMain_dozeriVuvezi::AdmitManually(const LedgerRecord& vehicle)
{
    ManualAdmission::Steps steps;
    steps.askPassword = [this] { return AskOperationPassword(); };
    steps.askReason = [this](const LedgerRecord& record) {
        TFrmManualAdmission dialog(record, this);
        dialog.exec();
        return dialog.Reason();
    };
    steps.liftBarriers = [this](const QString& lane, const QString& plate, const QString& colour) {
        return plateResults_->admitManually(lane, plate, colour);
    };
    steps.memo = [this](const QString& text) { AddMemoLine(text); };
    ManualAdmission admission(*ledger_, settings_.machineCode, std::move(steps), systemClock(),
                              IntegerOr(settings_.manualAdmitMinutes, kDefaultManualAdmitMinutes));
    std::optional<LedgerRecord> manual = admission.admit(vehicle);
    // Ruled out by the ledger (before the keypad, or by an admission that came first): say why.
    // A keypad or reason the operator cancelled needs no message.
    if (!manual) {
        if (const ManualAdmissionCheck check = admission.check(vehicle); !check.admissible())
            ShowOperatorMessage(this, check.text());
    }
    return manual;
}

} // namespace doruvura
