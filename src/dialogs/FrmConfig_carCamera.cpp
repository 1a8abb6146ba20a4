/*
 * Edits the settings of the weighing service, cameras, light barriers, printers and clips in one
 * form. loadSettings() and setRtspUrls() fill the widgets, and storeSettings() and rtspUrls() read
 * them back; the stream addresses travel apart from MainSettings because the form shows them
 * masked. BtnYes leads to confirm(), which corrects and checks the fields, runs the saver and
 * closes the dialog only when both succeed. The camera rows, input lists and stream fields sit in
 * arrays whose order ties widgets to settings, so loading, storing and checking can loop over
 * them.
 */
#include "dialogs/FrmConfig_carCamera.h"

#include "devices/PlcXinJe.h"
#include "devices/RtspAddress.h"
#include "dialogs/FrmLocalPrinter.h"
#include "dialogs/NumericKeyFilter.h"
#include "dialogs/OperatorMessage.h"
#include "foundation/Utilities.h"
#include "ui_FrmConfig_carCamera.h"

#include <QMouseEvent>
#include <QTcpSocket>

namespace doruvura {
namespace {
constexpr int kWholeNumbers = 2;

// The settings hold the index of the item, not its text, so the order must stay as it is: moving
// an item would change what saved settings mean. Index 0 also stands for "no screen" in
// checkAndCorrect().
const QStringList& screenChoices()
{
    static const QStringList items = {QStringLiteral("不显示"), QStringLiteral("屏幕1"), QStringLiteral("屏幕2"),
                                      QStringLiteral("屏幕3"), QStringLiteral("屏幕4")};
    return items;
}
// Used for the plate cameras. The choice is saved by index in the same setting that holds the
// upload choice of a video camera.
const QStringList& plateModeChoices()
{
    static const QStringList items = {QStringLiteral("不识别"), QStringLiteral("双向口"), QStringLiteral("入口"),
                                      QStringLiteral("出口"), QStringLiteral("出口向内")};
    return items;
}
const QStringList& uploadChoices()
{
    static const QStringList items = {QStringLiteral("不上传"), QStringLiteral("上传"), QStringLiteral("上传忽略")};
    return items;
}
const QStringList& refreshChoices()
{
    static const QStringList items = {QStringLiteral("不刷新"), QStringLiteral("手工刷新"), QStringLiteral("自动刷新")};
    return items;
}
// The numbers are octal, so X7 is followed by X10 and the list holds twelve inputs, X0 to X13.
// These are saved by name, not by index; the empty first item means no input is assigned.
const QStringList& inputChoices()
{
    static const QStringList items = {QString(),
                                      QStringLiteral("X0"),
                                      QStringLiteral("X1"),
                                      QStringLiteral("X2"),
                                      QStringLiteral("X3"),
                                      QStringLiteral("X4"),
                                      QStringLiteral("X5"),
                                      QStringLiteral("X6"),
                                      QStringLiteral("X7"),
                                      QStringLiteral("X10"),
                                      QStringLiteral("X11"),
                                      QStringLiteral("X12"),
                                      QStringLiteral("X13")};
    return items;
}
const QStringList& portChoices()
{
    static const QStringList items = {QString(), QStringLiteral("comm"), QStringLiteral("comm2"),
                                      QStringLiteral("comm3"), QStringLiteral("demo")};
    return items;
}

// A stored item index; anything that is not an index of the list selects the first item.
void selectIndex(QComboBox* list, const QString& stored)
{
    bool ok = false;
    const int index = stored.trimmed().toInt(&ok);
    // In a list of five, "4" selects the last item, while "5", "-1" and an empty setting all
    // select item 0.
    list->setCurrentIndex(ok && index >= 0 && index < list->count() ? index : 0);
}

void raiseToAtLeast(QLineEdit* field, int minimum)
{
    // With a minimum of 300, "299" becomes "300" and "450" stays as typed. The fallback 0 lies
    // below every minimum passed in this code.
    if (IntegerOr(field->text(), 0) < minimum)
        field->setText(QString::number(minimum));
}

void setTextColour(QComboBox* list, const QColor& colour)
{
    // Both roles are set because it depends on the style, and on whether the list is editable,
    // which of them colours the shown item.
    QPalette palette = list->palette();
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    list->setPalette(palette);
}

// Names of the plate and the video cameras in the duplicate-screen messages, by slot.
QString duplicateName(CameraSlot slot)
{
    // BRight and BMid2 have no name here because the check names the earlier camera of a clashing
    // pair, and these two come last in their groups.
    switch (slot) {
    case CameraSlot::ALeft:
        return QStringLiteral("地磅A 左车牌");
    case CameraSlot::ARight:
        return QStringLiteral("地磅A 右车牌");
    case CameraSlot::BLeft:
        return QStringLiteral("地磅B 左车牌");
    case CameraSlot::AMid:
        return QStringLiteral("地磅A 左监控");
    case CameraSlot::AMid2:
        return QStringLiteral("地磅A 右监控");
    case CameraSlot::BMid:
        return QStringLiteral("地磅B 左监控");
    default:
        return {};
    }
}
} // namespace

TFrmConfig_carCamera::TFrmConfig_carCamera(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmConfig_carCamera>())
{
    // Creates the widgets, so it has to come before any use of the ui_ pointers below.
    ui_->setupUi(this);
    plc_ = new TPLC_XinJe(this);
    IdTCPClient1 = new QTcpSocket(this);
    IdTCPClient1->setObjectName(QStringLiteral("IdTCPClient1"));

    using S = CameraSlot;
    const auto row = [](QLineEdit* ip, QComboBox* screen, QComboBox* use, QComboBox* refresh, bool video) {
        return CameraRow{ip, screen, use, refresh, video};
    };
    Ui::TFrmConfig_carCamera& u = *ui_;
    // The slot's number is the position in the array. MainSettings::cameras is read and written
    // with the same position, so a row stored under another slot would swap the settings of two
    // cameras.
    cameras_[size_t(S::ALeft)] = row(u.edt_weight_aleftIp, u.cmbb_weight_aleftScreen, u.cmbb_weight_aleftEnabled,
                                     u.cmbb_weight_aLeftRefresh, false);
    cameras_[size_t(S::ARight)] = row(u.edt_weight_arightIp, u.cmbb_weight_aRightScreen, u.cmbb_weight_arightEnabled,
                                      u.cmbb_weight_aRightRefresh, false);
    cameras_[size_t(S::AMid)] =
        row(u.edt_weight_amidIp, u.cmbb_weight_aMidScreen, u.cmbb_weight_aMidEnabled, u.cmbb_weight_aMidRefresh, true);
    cameras_[size_t(S::AMid2)] = row(u.edt_weight_amidIp2, u.cmbb_weight_aMidScreen2, u.cmbb_weight_aMidEnabled2,
                                     u.cmbb_weight_aMidRefresh2, true);
    cameras_[size_t(S::BLeft)] = row(u.edt_weight_bleftIp, u.cmbb_weight_bLeftScreen, u.cmbb_weight_bLeftEnabled,
                                     u.cmbb_weight_bLeftRefresh, false);
    cameras_[size_t(S::BRight)] = row(u.edt_weight_bRightIp, u.cmbb_weight_bRightScreen, u.cmbb_weight_bRightEnabled,
                                      u.cmbb_weight_bRightRefresh, false);
    cameras_[size_t(S::BMid)] =
        row(u.edt_weight_bMidIp, u.cmbb_weight_bMidScreen, u.cmbb_weight_bMidEnabled, u.cmbb_weight_bMidRefresh, true);
    cameras_[size_t(S::BMid2)] = row(u.edt_weight_bMidIp2, u.cmbb_weight_bMidScreen2, u.cmbb_weight_bMidEnabled2,
                                     u.cmbb_weight_bMidRefresh2, true);
    // The order matters: the first two lists belong to lane A and the last two to lane B, as
    // checkAndCorrect() works out from the position.
    inputLists_ = {u.edt_raster1, u.edt_raster2, u.edt_raster3, u.edt_raster4};
    rtspFields_ = {u.edt_rtspUrl1, u.edt_rtspUrl2, u.edt_rtspUrl3, u.edt_rtspUrl4};
    const std::array<QLabel*, 4> rtspLabels = {u.label_rtspUrl1, u.label_rtspUrl2, u.label_rtspUrl3, u.label_rtspUrl4};
    // Stream fields 1 to 4 go to these slots in this order. The plate cameras get no field, which
    // is why checkAndCorrect() tests the rtsp pointer before using it.
    const std::array<S, 4> videoSlots = {S::AMid, S::AMid2, S::BMid, S::BMid2};
    for (size_t i = 0; i < videoSlots.size(); ++i) {
        cameras_[size_t(videoSlots[i])].rtsp = rtspFields_[i];
        cameras_[size_t(videoSlots[i])].rtspLabel = rtspLabels[i];
    }
    // Needs the camera rows and input lists assigned above, as it fills the lists through them.
    fillLists();

    for (QLineEdit* number : {u.edt_weightIPRate, u.edt_rasterIPRate, u.edt_weight_aInterval, u.edt_weight_aMaxLike,
                              u.edt_weight_bInterval, u.edt_weight_bMaxLike})
        NumericKeyFilter::install(number, kWholeNumbers);
    // Sends double-clicks on the two printer fields through eventFilter(), which opens the printer
    // choice. Only the output printer has a button connected for it as well.
    u.edt_inputPrinter->installEventFilter(this);
    u.edt_outputPrinter->installEventFilter(this);

    connect(u.BtnYes, &QPushButton::clicked, this, &TFrmConfig_carCamera::confirm);
    connect(u.BtnCancle, &QPushButton::clicked, this, &QDialog::reject);
    connect(u.BtnDefault, &QPushButton::clicked, this, &TFrmConfig_carCamera::restoreDefaults);
    connect(u.BtnSpVoice, &QPushButton::clicked, this, &TFrmConfig_carCamera::testVoice);
    connect(u.BtnRasterTest, &QPushButton::clicked, this, &TFrmConfig_carCamera::testLightBarriers);
    connect(u.BtnOutputPrinter, &QPushButton::clicked, this, [this] { pickPrinter(ui_->edt_outputPrinter); });
}

TFrmConfig_carCamera::~TFrmConfig_carCamera() = default;

void TFrmConfig_carCamera::fillLists()
{
    for (const CameraRow& camera : cameras_) {
        camera.screen->addItems(screenChoices());
        // The video flag decides what the use list offers, so it must be right in the row before
        // the lists are filled.
        camera.use->addItems(camera.video ? uploadChoices() : plateModeChoices());
        camera.refresh->addItems(refreshChoices());
    }
    for (QComboBox* list : inputLists_)
        list->addItems(inputChoices());
    for (QComboBox* port : {ui_->cmbb_weight_aCaption, ui_->cmbb_weight_bCaption}) {
        port->addItems(portChoices());
        // A selection to start from. In a list that is not editable, setCurrentText() ignores a
        // text that is not among the items, so an unknown stored name leaves the selection as it
        // was.
        port->setCurrentText(QStringLiteral("comm"));
    }
}

void TFrmConfig_carCamera::setPrintExcel(bool on)
{
    ui_->ckb_printExcel->setChecked(on);
}

bool TFrmConfig_carCamera::printExcel() const
{
    return ui_->ckb_printExcel->isChecked();
}

QString TFrmConfig_carCamera::rasterTestText() const
{
    return ui_->lbl_rasterTest->text();
}

void TFrmConfig_carCamera::loadSettings(const MainSettings& s)
{
    Ui::TFrmConfig_carCamera& u = *ui_;
    u.edt_printCompany->setText(s.printCompany);
    u.edt_inputPrinter->setText(s.inputPrinter);
    u.edt_outputPrinter->setText(s.outputPrinter);
    // Only "1" ticks this box, whereas the clip box below is ticked by anything but "0", an empty
    // setting included.
    u.ckb_outputOpenGate->setChecked(s.outputOpenGate == QLatin1String("1"));
    u.edt_weightIp->setText(s.weightIP);
    u.edt_weightIPRate->setText(s.weightIPRate);
    u.ckb_weight_aEnabled->setChecked(s.aEnabled);
    u.cmbb_weight_aCaption->setCurrentText(s.aCaption);
    u.edt_weight_aInterval->setText(s.aInterval);
    u.edt_weight_aMaxLike->setText(s.aMaxLike);
    u.ckb_weight_bEnabled->setChecked(s.bEnabled);
    u.cmbb_weight_bCaption->setCurrentText(s.bCaption);
    u.edt_weight_bInterval->setText(s.bInterval);
    u.edt_weight_bMaxLike->setText(s.bMaxLike);
    for (size_t i = 0; i < cameras_.size(); ++i) {
        cameras_[i].ip->setText(s.cameras[i].ip);
        selectIndex(cameras_[i].screen, s.cameras[i].screen);
        selectIndex(cameras_[i].use, s.cameras[i].enabled);
        selectIndex(cameras_[i].refresh, s.cameras[i].refresh);
    }
    u.edt_rasterIp->setText(s.rasterIP);
    u.edt_rasterIPRate->setText(s.rasterIPRate);
    u.ckb_raster_aenabled->setChecked(s.rasterAEnabled);
    u.ckb_raster_bEnabled->setChecked(s.rasterBEnabled);
    // The captions are paired with the input lists by position; storeSettings() uses the same
    // order.
    const std::array inputNames = {&s.raster1Caption, &s.raster2Caption, &s.raster3Caption, &s.raster4Caption};
    // MatchFixedString ignores case, so a stored "x3" selects "X3". A name not in the list gives
    // -1, which max() turns into 0, the empty item.
    for (size_t i = 0; i < inputLists_.size(); ++i)
        inputLists_[i]->setCurrentIndex(
            std::max(0, inputLists_[i]->findText(inputNames[i]->trimmed(), Qt::MatchFixedString)));
    u.ckb_clipEnabled->setChecked(s.clipEnabled != QLatin1String("0"));
    // The second arguments are the seconds to use in place of a missing number; setValue() also
    // keeps the result within the range of the box.
    u.spb_clipPreSeconds->setValue(IntegerOr(s.clipPreSeconds, 5));
    u.spb_clipPostSeconds->setValue(IntegerOr(s.clipPostSeconds, 10));
}

// Copies the fields as they stand and checks nothing; minimums and addresses are dealt with by
// checkAndCorrect(), which confirm() runs before the saver. The stream addresses are not included
// and come from rtspUrls().
void TFrmConfig_carCamera::storeSettings(MainSettings& s) const
{
    const Ui::TFrmConfig_carCamera& u = *ui_;
    s.printCompany = u.edt_printCompany->text().trimmed();
    s.inputPrinter = u.edt_inputPrinter->text();
    s.outputPrinter = u.edt_outputPrinter->text();
    s.outputOpenGate = u.ckb_outputOpenGate->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    s.weightIP = u.edt_weightIp->text();
    s.weightIPRate = u.edt_weightIPRate->text();
    s.aEnabled = u.ckb_weight_aEnabled->isChecked();
    s.aCaption = u.cmbb_weight_aCaption->currentText();
    s.aInterval = u.edt_weight_aInterval->text();
    s.aMaxLike = u.edt_weight_aMaxLike->text();
    s.bEnabled = u.ckb_weight_bEnabled->isChecked();
    s.bCaption = u.cmbb_weight_bCaption->currentText();
    s.bInterval = u.edt_weight_bInterval->text();
    s.bMaxLike = u.edt_weight_bMaxLike->text();
    for (size_t i = 0; i < cameras_.size(); ++i) {
        s.cameras[i].ip = cameras_[i].ip->text();
        // Writes the index that selectIndex() reads back in loadSettings().
        s.cameras[i].screen = QString::number(cameras_[i].screen->currentIndex());
        s.cameras[i].enabled = QString::number(cameras_[i].use->currentIndex());
        s.cameras[i].refresh = QString::number(cameras_[i].refresh->currentIndex());
    }
    s.rasterIP = u.edt_rasterIp->text().trimmed();
    s.rasterIPRate = QString::number(IntegerOr(u.edt_rasterIPRate->text(), 0));
    s.rasterAEnabled = u.ckb_raster_aenabled->isChecked();
    s.rasterBEnabled = u.ckb_raster_bEnabled->isChecked();
    // Holds pointers into s, so the assignment in the loop changes the caller's settings.
    const std::array inputNames = {&s.raster1Caption, &s.raster2Caption, &s.raster3Caption, &s.raster4Caption};
    for (size_t i = 0; i < inputLists_.size(); ++i)
        *inputNames[i] = inputLists_[i]->currentText().trimmed();
    s.clipEnabled = u.ckb_clipEnabled->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    s.clipPreSeconds = QString::number(u.spb_clipPreSeconds->value());
    s.clipPostSeconds = QString::number(u.spb_clipPostSeconds->value());
}

void TFrmConfig_carCamera::setRtspUrls(const std::array<QString, 4>& urls)
{
    // The full addresses are kept because the fields show them masked; rtspUrls() needs both to
    // rebuild an address.
    storedRtspUrls_ = urls;
    for (size_t i = 0; i < rtspFields_.size(); ++i)
        rtspFields_[i]->setText(urls[i].trimmed().isEmpty() ? QString() : maskedRtspUrl(urls[i]));
}

std::array<QString, 4> TFrmConfig_carCamera::rtspUrls() const
{
    std::array<QString, 4> urls;
    for (size_t i = 0; i < rtspFields_.size(); ++i) {
        const QString typed = rtspFields_[i]->text().trimmed();
        // A cleared field yields an empty address and does not fall back to the stored one, so an
        // operator can remove a stream.
        urls[i] = typed.isEmpty() ? QString() : unmaskedRtspUrl(typed, storedRtspUrls_[i]);
    }
    return urls;
}

void TFrmConfig_carCamera::showEvent(QShowEvent* event)
{
    // The dialog can be shown again after a confirmed run; without the reset, cancelling the
    // second time would still count as confirmed.
    confirmed_ = false;
    ui_->lbl_rasterTest->clear();
    QDialog::showEvent(event);
}

bool TFrmConfig_carCamera::eventFilter(QObject* watched, QEvent* event)
{
    // The cast below relies on this comparison: watched is then one of the two line edits.
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == ui_->edt_inputPrinter || watched == ui_->edt_outputPrinter)) {
        pickPrinter(static_cast<QLineEdit*>(watched));
        // Ends the event here, so the line edit does not also select the word under the pointer.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmConfig_carCamera::confirm()
{
    // The order matters: the saver runs only after the fields have passed. If either step fails,
    // the dialog stays open with its contents and confirmed_ stays false.
    if (!checkAndCorrect() || !SaveOnConfirm(this, saver_))
        return;
    confirmed_ = true;
    accept();
}

// Works from top to bottom, mending some fields silently and stopping at the first one it has to
// refuse. Corrections made before a refusal stay in the form.
bool TFrmConfig_carCamera::checkAndCorrect()
{
    Ui::TFrmConfig_carCamera& u = *ui_;
    // Returns false so that a check can refuse and leave in one statement. The focus is set before
    // the message, so the operator comes back to the field at fault.
    const auto refuse = [this](const QString& message, QWidget* focus) {
        focus->setFocus();
        ShowOperatorMessage(this, message);
        return false;
    };

    raiseToAtLeast(u.edt_weightIPRate, 300);
    raiseToAtLeast(u.edt_rasterIPRate, 800);
    raiseToAtLeast(u.edt_weight_aInterval, 5000);
    raiseToAtLeast(u.edt_weight_aMaxLike, 30);
    raiseToAtLeast(u.edt_weight_bInterval, 5000);
    raiseToAtLeast(u.edt_weight_bMaxLike, 30);

    const QString weightIp = u.edt_weightIp->text().trimmed();
    // Without a weighing address neither scale can be used, so both are switched off and the form
    // is not refused.
    if (weightIp.isEmpty()) {
        u.ckb_weight_aEnabled->setChecked(false);
        u.ckb_weight_bEnabled->setChecked(false);
    } else if (!IsSiteNetworkAddress(weightIp)) {
        return refuse(QStringLiteral("过磅服务 必须是局域网ip eg: 127.0.0.1"), u.edt_weightIp);
    }

    for (size_t i = 0; i < cameras_.size(); ++i) {
        const CameraRow& camera = cameras_[i];
        const QString rtsp = camera.rtsp ? camera.rtsp->text().trimmed() : QString();
        // The field keeps what was typed: the operator mends it, nothing replaces it.
        if (const RtspAddressProblem problem = rtsp.isEmpty() ? RtspAddressProblem::None : rtspAddressProblem(rtsp);
            problem != RtspAddressProblem::None)
            return refuse(camera.rtspLabel->text() + QLatin1Char(' ') + rtspAddressProblemText(problem), camera.rtsp);
        // A video camera may have an IP address, a stream address or both; a plate camera counts
        // by its IP address alone.
        const bool hasAddress = !camera.ip->text().trimmed().isEmpty() || !rtsp.isEmpty();
        // Resetting the screen to 0 also takes a camera without an address out of the duplicate
        // check below, which is why this loop has to finish first.
        if (!hasAddress) {
            camera.screen->setCurrentIndex(0);
            camera.use->setCurrentIndex(0);
            camera.refresh->setCurrentIndex(0);
        } else if (camera.video && camera.screen->currentIndex() == 0) {
            // Only the wording differs for the last video slot. Plate cameras never get here and
            // may keep screen 0, not shown.
            const bool last = CameraSlot(i) == CameraSlot::BMid2;
            return refuse(last ? QStringLiteral("必选显示屏幕(不重复)") : QStringLiteral("必选显示屏幕"),
                          camera.screen);
        }
    }

    // Each chosen screen shows one plate camera and one video camera at most.
    using S = CameraSlot;
    // The groups are compared separately, so a plate camera and a video camera may share a screen.
    // If ALeft and BLeft both have index 2, the pair i = 0, j = 2 is refused under the name of
    // ALeft.
    for (const std::array<S, 4>& group :
         {std::array{S::ALeft, S::ARight, S::BLeft, S::BRight}, std::array{S::AMid, S::AMid2, S::BMid, S::BMid2}}) {
        for (size_t i = 0; i + 1 < group.size(); ++i) {
            QComboBox* screen = cameras_[size_t(group[i])].screen;
            for (size_t j = i + 1; j < group.size(); ++j) {
                // Index 0 means not shown and may occur any number of times.
                if (screen->currentIndex() > 0 &&
                    screen->currentIndex() == cameras_[size_t(group[j])].screen->currentIndex())
                    return refuse(duplicateName(group[i]) + QStringLiteral(" 屏幕重复！请核对"), screen);
            }
        }
    }

    const QString rasterIp = u.edt_rasterIp->text().trimmed();
    // Clearing both boxes also lifts the demand for input names in the last check, which looks at
    // ticked lanes.
    if (rasterIp.isEmpty()) {
        u.ckb_raster_aenabled->setChecked(false);
        u.ckb_raster_bEnabled->setChecked(false);
    } else if (!IsSiteNetworkAddress(rasterIp)) {
        return refuse(QStringLiteral("光栅服务 必须是局域网ip eg: 192.168.0.1"), u.edt_rasterIp);
    }

    const std::array<QCheckBox*, 2> laneGuards = {u.ckb_raster_aenabled, u.ckb_raster_bEnabled};
    for (size_t input = 0; input < inputLists_.size(); ++input) {
        // Dividing by 2 maps inputs 0 and 1 to lane A, and 2 and 3 to lane B. With lane B ticked
        // and the third list empty, input is 2, the guard is 2 / 2 = 1, and the message names
        // barrier 2 + 1 = 3.
        if (laneGuards[input / 2]->isChecked() && inputLists_[input]->currentText().trimmed().isEmpty())
            return refuse(QStringLiteral("光栅%1不能为空！").arg(input + 1), inputLists_[input]);
    }
    return true;
}

// Changes three fields of the form and leaves the others alone; nothing is saved until the
// operator confirms.
void TFrmConfig_carCamera::restoreDefaults()
{
    ui_->edt_weightIp->setText(QStringLiteral("127.0.0.1"));
    ui_->ckb_weight_aEnabled->setChecked(false);
    ui_->ckb_weight_bEnabled->setChecked(false);
}

void TFrmConfig_carCamera::testVoice()
{
    if (!Speak(QStringLiteral("正在测试文字转语音，请稍等")))
        ShowOperatorMessage(this, QStringLiteral("文字转语音 播放失败"));
}

void TFrmConfig_carCamera::testLightBarriers()
{
    // Takes the address and inputs from the form, so a change can be tried before it is saved.
    const QString address = ui_->edt_rasterIp->text().trimmed();
    if (address.isEmpty())
        return;
    // A web address is not a controller; an address without a dot is no site address either.
    if (address.contains(QLatin1String("http"), Qt::CaseInsensitive) || !address.contains(QLatin1Char('.')))
        return;
    if (!plc_->Connect(IdTCPClient1, address, 0)) {
        ui_->lbl_rasterTest->setText(QStringLiteral("连上不网口PLC地址: ") + address);
        return;
    }
    // An entry stays empty when its list has no input chosen or the read fails, and an empty entry
    // is drawn black.
    std::array<QString, 4> results;
    // Twelve points reach from X0 to X13 in octal numbering, the same span that inputChoices()
    // offers.
    if (plc_->ReadArea(QStringLiteral("X"), 12)) {
        ui_->lbl_rasterTest->setText(plc_->CoilValue());
        for (size_t i = 0; i < inputLists_.size(); ++i) {
            const QString name = inputLists_[i]->currentText().trimmed();
            if (!name.isEmpty())
                results[i] = plc_->BitOf(name);
        }
    } else {
        // The caption can still say "在线" (online) after a failed read; that explains nothing to
        // the operator, so it is left out of the message.
        const QString error = plc_->AppCaption();
        ui_->lbl_rasterTest->setText(QStringLiteral("光栅读取失败 ") +
                                     (error == QStringLiteral("在线") ? QString() : error));
    }
    // Runs after a failed read too, so colours from an earlier test do not remain: "1" is red, "0"
    // is blue and anything else is black.
    for (size_t i = 0; i < inputLists_.size(); ++i) {
        const QColor colour = results[i] == QLatin1String("1")   ? QColor(Qt::red)
                              : results[i] == QLatin1String("0") ? QColor(Qt::blue)
                                                                 : QColor(Qt::black);
        setTextColour(inputLists_[i], colour);
    }
}

void TFrmConfig_carCamera::pickPrinter(QLineEdit* field)
{
    // printerSource_ may be unset, and the dialog then starts with an empty list.
    TFrmLocalPrinter dialog(printerSource_ ? printerSource_() : QStringList(), this);
    dialog.setCurrentPrinter(field->text().trimmed());
    dialog.exec();
    // A cancelled choice leaves the field as it was.
    if (dialog.Confirmed())
        field->setText(dialog.CurrentPrinter().trimmed());
}

} // namespace doruvura
