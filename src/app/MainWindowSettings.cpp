// The main window's operation password, yes/no box, settings shortcuts, exit button and the lane
// and camera settings dialog.

#include "app/MainWindow.h"
#include "devices/HDCamerasData.h"

#include "backoffice/HttpJsonTransport.h"
#include "dialogs/FrmChoiseMessage3.h"
#include "dialogs/FrmConfig_carCamera.h"
#include "dialogs/FrmPasswordUpdate.h"
#include "dialogs/TFrmVehicleRecords.h"
#include "foundation/LogFiles.h"
#include "ledger/LedgerWriter.h"

#include <QKeyEvent>

namespace doruvura {
namespace {
// Milliseconds, handed to IntegerOr as the fallback for weightIPRate.
constexpr int kClockFallbackMs = 700;
// Shared by the key mapping and eventFilter, which sends this kind to OpenVehicleRecords instead
// of OpenSettingsDialog.
constexpr int kVehicleRecordsShortcut = 3;

// What a Ctrl shortcut opens: F1/Q lanes and cameras, F2/W platform, F3/E the vehicle records,
// F5/T the weighing-server address; 0 for any other key.
int settingsKindOfShortcut(const QKeyEvent& key)
{
    // Ctrl need only be among the modifiers: Ctrl+Shift+Q gives 1, just like Ctrl+Q.
    if (!(key.modifiers() & Qt::ControlModifier))
        return 0;
    switch (key.key()) {
    case Qt::Key_F1:
    case Qt::Key_Q:
        return 1;
    case Qt::Key_F2:
    case Qt::Key_W:
        return 2;
    case Qt::Key_F3:
    case Qt::Key_E:
        return kVehicleRecordsShortcut;
    case Qt::Key_F5:
    case Qt::Key_T:
        return 4;
    default:
        return 0;
    }
}

} // namespace

// Blocks until the keypad closes, then returns its verdict on the given hash.
bool TFrmMain_dozeriVuvezi::ConfirmOperationPassword(const QString& expectedHash)
{
    TFrmPasswordUpdate keypad(this);
    keypad.setExpectedHash(expectedHash);
    keypad.exec();
    return keypad.Accepted();
}

// The hash is read from platform_ on each call, so a changed one counts from the next question on.
bool TFrmMain_dozeriVuvezi::AskOperationPassword()
{
    return ConfirmOperationPassword(platform_.OperatePasswordHash);
}

bool TFrmMain_dozeriVuvezi::AskYesNo(const QString& question)
{
    TFrmChoiseMessage3 box(this);
    box.setMessage(question);
    box.exec();
    return box.Answer();
}

// Catches the Ctrl shortcuts before the watched widget sees them. The cast to QKeyEvent relies on
// the type check just before it.
bool TFrmMain_dozeriVuvezi::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        const int kind = settingsKindOfShortcut(*static_cast<QKeyEvent*>(event));
        // A dialog is its own window(), so keys pressed inside one do not match here and cannot
        // open a second dialog on top of it.
        if (kind != 0 && widget && widget->window() == this) {
            if (kind == kVehicleRecordsShortcut)
                OpenVehicleRecords();
            else
                OpenSettingsDialog(kind);
            // Consumes the key, so that the focused widget does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Asks for the password before opening the dialog for the kind. Exceptions end here in the log,
// because they must not travel through Qt's event handling, from which eventFilter calls this.
void TFrmMain_dozeriVuvezi::OpenSettingsDialog(int kind)
{
    try {
        if (!AskOperationPassword())
            return;
        if (kind == 1)
            openLaneSettings();
        else if (kind == 2)
            openPlatformSettings();
        else if (kind == 4)
            openAddressSwitch();
    } catch (...) {
        WriteErrorLog(QStringLiteral("设置窗口 异常"));
    }
}

void TFrmMain_dozeriVuvezi::OpenVehicleRecords()
{
    try {
        if (!AskOperationPassword())
            return;
        TFrmVehicleRecords records(ledger_->path(), this);
        records.setSiteLedger(SiteAddress(settings_.ledgerSiteUrl));
        records.setDevice(settings_.machineCode);
        records.setManualAdmitMinutes(IntegerOr(settings_.manualAdmitMinutes, kDefaultManualAdmitMinutes));
        // Capturing the dialog by reference holds because it is also the sender: the connection
        // ends when the dialog is destroyed at the end of the block.
        connect(&records, &TFrmVehicleRecords::manualAdmissionRequested, this,
                [this, &records](const LedgerRecord& vehicle) {
                    // AdmitManually returns nothing when the vehicle was ruled out or the operator
                    // cancelled; the list then stays as it is.
                    if (AdmitManually(vehicle))
                        records.search(); // the manual record on top
                });
        records.exec();
    } catch (...) {
        WriteErrorLog(QStringLiteral("车辆记录窗口 异常"));
    }
}

void TFrmMain_dozeriVuvezi::openLaneSettings()
{
    // Held by pointer so that it can be destroyed before the cameras are reconnected, rather than
    // at the end of the method.
    auto dialog = std::make_unique<TFrmConfig_carCamera>(this);
    dialog->loadSettings(settings_);
    if (videoSettings_)
        dialog->setRtspUrls(
            {videoSettings_->RtspUrl1, videoSettings_->RtspUrl2, videoSettings_->RtspUrl3, videoSettings_->RtspUrl4});
    dialog->setPrintExcel(printExcel_);
    dialog->setLogoUrl(ResolvePlatformUrl(platform_, QStringLiteral("logo.jpg")));
    // The dialog's values take effect only once they are in the file.
    dialog->setSaver([this, form = dialog.get()](QString* error) {
        // The form is stored into a copy. If the write fails, settings_ keeps its old values and
        // the dialog gets false with the error text.
        MainSettings edited = settings_;
        form->storeSettings(edited);
        if (!ExchangeMainSettings(edited, platform_, SettingsMode::Write, error))
            return false;
        settings_ = std::move(edited);
        return true;
    });
    dialog->exec();
    if (!dialog->Confirmed())
        return;
    // What is still needed from the dialog is copied out here, before reset() destroys it.
    printExcel_ = dialog->printExcel();
    const std::array<QString, 4> rtspUrls = dialog->rtspUrls();
    dialog.reset();
    // The video cameras keep their account; only their addresses follow the dialog.
    if (videoSettings_) {
        // Channels count from 1 and the array from 0: channel 4 takes rtspUrls[3].
        for (int channel = 1; channel <= kHDCameraChannels; ++channel)
            videoSettings_->rtspUrl(channel) = rtspUrls[size_t(channel - 1)];
        // The addresses come from settings_, which the saver has already replaced with the saved
        // values.
        SetHDCameraAccounts(*videoSettings_, videoSettings_->UserName, videoSettings_->Password,
                            settings_.camera(CameraSlot::AMid).ip, settings_.camera(CameraSlot::AMid2).ip,
                            settings_.camera(CameraSlot::BMid).ip, settings_.camera(CameraSlot::BMid2).ip);
    }
    // Comes after the settings and video addresses are updated, so that the reconnect finds the
    // new ones.
    ConnectCameras(0);
    applyClockIntervalFromSettings();
}

void TFrmMain_dozeriVuvezi::applyClockIntervalFromSettings()
{
    // The dialog's value is taken as typed (it raised anything below 300 itself).
    const int wanted = IntegerOr(settings_.weightIPRate, kClockFallbackMs);
    // Setting the interval of a running QTimer restarts its countdown, so an unchanged value is
    // left alone.
    if (weightTimer_.interval() != wanted)
        weightTimer_.setInterval(wanted);
}

// Exits only after the operation password is confirmed; an exception on the way is logged and does
// not leave this slot.
void TFrmMain_dozeriVuvezi::onExitClicked()
{
    try {
        if (!ConfirmOperationPassword(platform_.OperatePasswordHash))
            return;
        exitApplication();
    } catch (...) {
        WriteErrorLog(QStringLiteral("退出 异常"));
    }
}

} // namespace doruvura
