#pragma once

#include "app/CameraBackends.h"
#include "app/ConsoleOptions.h"
#include "backoffice/EmissionClient.h"
#include "backoffice/PlatformClient.h"
#include "backoffice/SharedEmissionSession.h"
#include "dialogs/SettingsSaver.h"
#include "foundation/Settings.h"
#include "ledger/LedgerRecord.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QFrame;

namespace doruvura {

class DocumentOpener;
class LedgerWriter;
class MemoView;
class ScreenPanel;
class ClickableLabel;
class CameraSupervisor;
class PlateCameraSet;
class PlateResultHandler;
class PictureUpkeep;
class ClockJumpWatch;
class LedgerWriter;
class VehicleRecorder;
class SiteForwarder;
class HttpPushOutlet;
class MqttOutlet;
class SerialWorker;
class THDCameraControl;
class RtspCameras;
struct THDCamerasData;

// The console's single window: screens of the cameras on top, the message memo in the middle,
// the status bar at the bottom. Lives in the notification area; closing only hides it.
class TFrmMain_dozeriVuvezi : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kVersionText = "21.12.23.109";
    static constexpr auto kApplicationName = "quorImageCamera";
    static constexpr auto kCaption = "抓拍服务";

    // Without camera back-ends the vendor libraries are loaded; --simulate passes the simulator's.
    explicit TFrmMain_dozeriVuvezi(ConsoleOptions options, std::unique_ptr<CameraBackends> backends = nullptr,
                                   QWidget* parent = nullptr);
    ~TFrmMain_dozeriVuvezi() override;

    // flag 0: the stamped line goes on top of the memo; every flag: the text goes to the memo log.
    void AddMemoLine(const QString& text, int flag = 0);
    void ReloadConfiguration();
    // Mode 0: every configured camera; 1: refresh button; 2: the five-minute timer.
    void ConnectCameras(int mode);

    // Operation password and settings dialogs (MainWindowSettings.cpp).
    bool AskOperationPassword();
    bool ConfirmOperationPassword(const QString& expectedHash);
    bool AskYesNo(const QString& question);
    // Kind 1: lanes and cameras; 2: platform; 4: weighing-server address. Asks the password first.
    void OpenSettingsDialog(int kind);
    // "车辆记录", after the operation password (status bar button, Ctrl+F3 / Ctrl+E).
    void OpenVehicleRecords();

    // "人工放行" of a refused or unchecked record: keypad, reason, the manual record committed to the
    // ledger, then the lane's barriers (MainWindowManual.cpp). The manual record, or nothing when
    // not admitted (the operator is told why).
    std::optional<LedgerRecord> AdmitManually(const LedgerRecord& vehicle);

    // Brings the window back from the notification area (second start, tray double-click, menu).
    void surface();

    MainSettings& settings() { return settings_; }
    PlatformSession& platformSession() { return platform_; }
    // The console's device archive on the platform; its code is the device number.
    TPWBaseLoadometer& deviceArchive() { return deviceArchive_; }
    // Where documents, folders and web addresses go (the desktop unless a test replaces it).
    void setDocumentOpener(DocumentOpener& opener) { opener_ = &opener; }
    bool reloadDone() const { return reloadDone_; }
    QTimer& weightTimer() { return weightTimer_; }
    QTimer& cameraTimer() { return cameraTimer_; }
    EmissionSession emissionSession() const { return emission_->snapshot(); }
    // Recognised vehicles whose emission check has not come back yet.
    int checksUnderWay() const;
    // A login at the vehicle service (reload or retry) has not answered yet.
    bool emissionLoginPending() const { return emissionLoginPending_; }
    PlateCameraSet& plateCameras() { return *plateCameras_; }
    THDCameraControl* videoControl() { return videoControl_.get(); }
    PictureUpkeep& pictureUpkeep() { return *pictureUpkeep_; }
    LedgerWriter& ledger() { return *ledger_; }
    THDCamerasData* videoSettings() { return videoSettings_.get(); }

signals:
    // Emitted for every memo line, with the stamp, for --headless output.
    void memoLineAdded(const QString& stampedLine);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Sees every key of the window first: the settings shortcuts.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void reportUnreadablePasswords();
    void buildTray();
    void onClockTick();
    void onRefreshClicked();
    void onPictureClicked();
    void onExitClicked();
    // Every hide of the window: into the notification area when its icon shows, else minimised.
    void sendAway();
    bool trayInUse() const;
    void exitApplication();
    void layoutStatusBar();
    void layoutTop();
    void insertUnstampedMemoLine(const QString& text);
    // The status bar names this console by its device number.
    void showDeviceNumber();
    void openLaneSettings();
    void applyClockIntervalFromSettings();
    void createLedger();
    void createCameras();
    void releaseCameras();
    // The vehicle-service login runs on a worker; its outcome comes back to the window thread.
    void openEmissionSession();
    void retryEmissionLogin();
    void quitWhenScenarioEnds();
    // The RTSP channels decode key frames only while the window cannot be seen.
    void throttleVideoWhenUnseen();
    void startSiteForwarding();
    void startOutlets();
    void startHttpPush();
    void startMqtt();
    // The MQTT outlet's lane and camera states follow the plate cameras.
    void reportCamerasToOutlets();
    // Platform wizard, address switch and version dialog (MainWindowPlatform.cpp).
    // Writes the whole settings section, for the dialogs that store only the platform session.
    SettingsSaver settingsSaver();
    void openPlatformSettings();
    void openAddressSwitch();
    void openVersionDialog();

    ConsoleOptions options_;
    MainSettings settings_;
    PlatformSession platform_;
    TPWBaseLoadometer deviceArchive_;
    bool firstShowDone_ = false;
    bool reloadDone_ = false;
    bool exiting_ = false;
    bool printExcel_ = false; // temporary spreadsheet export, kept for the run only

    QTimer weightTimer_;
    QTimer cameraTimer_;
    QTimer scenarioEndTimer_;

    std::unique_ptr<CameraBackends> backends_;
    DocumentOpener* opener_ = nullptr;
    std::unique_ptr<PlateCameraSet> plateCameras_;
    std::unique_ptr<THDCamerasData> videoSettings_;
    std::unique_ptr<RtspCameras> rtspCameras_;
    std::unique_ptr<THDCameraControl> videoControl_;
    std::unique_ptr<CameraSupervisor> supervisor_;
    std::unique_ptr<LedgerWriter> ledger_;
    std::unique_ptr<VehicleRecorder> recorder_;
    std::unique_ptr<SharedEmissionSession> emission_;
    std::unique_ptr<SerialWorker> emissionLogins_;
    bool emissionLoginPending_ = false;
    std::unique_ptr<PlateResultHandler> plateResults_;
    std::unique_ptr<PictureUpkeep> pictureUpkeep_;
    std::unique_ptr<ClockJumpWatch> clockWatch_;
    std::unique_ptr<SiteForwarder> siteForwarder_;
    std::unique_ptr<HttpPushOutlet> httpPush_;
    std::unique_ptr<MqttOutlet> mqtt_;

    QFrame* RzPanel_Top = nullptr;
    std::array<QFrame*, 4> columns_{};
    std::array<ScreenPanel*, 4> carPanels_{};
    std::array<ScreenPanel*, 4> monitorPanels_{};
    QFrame* RzPanel_List = nullptr;
    MemoView* edt_memo = nullptr;
    QFrame* RzPanel_Close = nullptr;
    QFrame* edt_msg = nullptr;
    QPushButton* BtnRefresh = nullptr;
    QPushButton* BtnPicture = nullptr;
    QPushButton* BtnRecords = nullptr;
    QPushButton* BtnClose = nullptr;
    ClickableLabel* edt_MachineCode = nullptr;
    ClickableLabel* edt_time = nullptr;

    QPointer<QSystemTrayIcon> trayIcon_;
    QMenu* TrayPopMenu = nullptr;
};

} // namespace doruvura
