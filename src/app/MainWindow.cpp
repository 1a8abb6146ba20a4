/*
 * Builds the console's window, starts the camera, ledger and outlet machinery behind it, and then
 * lets timers and window events drive the work. The first tick of weightTimer_ runs
 * ReloadConfiguration, which connects the cameras, starts the login, site forwarding and outlets,
 * slows the clock and starts the camera timer; later ticks do upkeep and login retries. The clock
 * and the refresh button share reloadDone_, so whichever comes first does the initial reload.
 * Operator messages pass through AddMemoLine, which needs the memo made by buildForm. Close
 * requests end in sendAway until exiting_ is set, and resizeEvent places the panels.
 */
#include "app/MainWindow.h"

#include "app/CameraBackends.h"
#include "app/CameraSupervisor.h"
#include "app/ConsoleIcon.h"
#include "app/MemoView.h"
#include "app/PictureUpkeep.h"
#include "app/PlateResultHandler.h"
#include "app/ScreenLayout.h"
#include "app/ScreenPanel.h"
#include "app/SerialWorker.h"
#include "app/VehicleRecorder.h"
#include "devices/HDCameraControl.h"
#include "devices/PlateCamera.h"
#include "devices/RtspCameras.h"
#include "dialogs/DocumentOpener.h"
#include "foundation/Clock.h"
#include "foundation/ClockJumpWatch.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/Utilities.h"
#include "ledger/LedgerReader.h"
#include "ledger/SiteForwarder.h"
#include "outlets/HttpPushOutlet.h"
#include "outlets/MqttOutlet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHash>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace doruvura {
namespace {
constexpr QSize kDesignedSize(1712, 902);
constexpr int kBottomBarHeight = 55;
// Measured from the right edge of edt_msg to the button's left edge: with a button 120 wide, 20
// pixels stay free beside it.
constexpr int kExitButtonFromRight = 140;
constexpr int kMinTopHeight = 300;
constexpr int kClockAfterReloadMs = 60000;
constexpr int kCameraTimerMs = 300000;

// The first installed family in the list is used. Sizes are in pixels, like the fixed widths and
// heights of the status bar, so the text does not outgrow them when the screen's DPI changes.
QFont consoleFont(int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFrame* makePanel(const QString& name, QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    return panel;
}
} // namespace

// The steps depend on each other: buildForm makes the memo that the start-up lines go to, the
// settings must be loaded before the device number is copied, and the clock starts near the end
// because its tick uses clockWatch_ and pictureUpkeep_ without a null check. A null backends is
// allowed and replaced by a default set.
TFrmMain_dozeriVuvezi::TFrmMain_dozeriVuvezi(ConsoleOptions options, std::unique_ptr<CameraBackends> backends,
                                             QWidget* parent)
    : QWidget(parent), options_(std::move(options)), backends_(std::move(backends)), opener_(&desktopOpener())
{
    setObjectName(QStringLiteral("FrmMain_dozeriVuvezi"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setFont(consoleFont(20));
    // The designed size when the window is not maximised, as far as the screen allows.
    if (const QScreen* screen = this->screen())
        resize(kDesignedSize.boundedTo(screen->availableGeometry().size()));
    else
        resize(kDesignedSize);
    // A widget that is not shown yet gets its resizeEvent only when it is shown, so the resize
    // above does not reach the layout code before the panels exist.
    buildForm();

    // Creation order of the console: logs, plate cameras, settings and device number, start-up
    // lines, speech test, notification icon, video cameras, then the clock.
    logs().setDebugEnabled(true);
    if (!backends_)
        backends_ = std::make_unique<CameraBackends>();
    plateCameras_ = CreatePlateCameras(backends_->plateLibrary(), this);
    LoadMainSettings(settings_, platform_, QString::fromLatin1(kApplicationName));
    // A copy, as are the device numbers given to the ledger and the recorder in createLedger; a
    // later change of settings_.machineCode does not reach this one by itself.
    deviceArchive_.code = settings_.machineCode;

    const QString appName = QString::fromLatin1(kApplicationName);
    WriteLog(appName + QStringLiteral(" 开始启动"));
    AddMemoLine(appName + QStringLiteral(" 开始启动") + QString::fromLatin1(kVersionText));
    reportUnreadablePasswords();

    // The outcome is only reported; start-up goes on without speech.
    if (Speak(QStringLiteral("正在启动抓拍服务请稍等")))
        AddMemoLine(QStringLiteral("成功启动 语音播报提醒"));
    else
        AddMemoLine(QStringLiteral("启动失败 语音播报提醒"));

    // The icon after the start-up lines: reading its pictures looks up Qt's image plugins, which
    // the first line need not wait for. The window, its dialogs and the tray share it.
    QApplication::setWindowIcon(consoleIcon());
    // The tray takes its picture from windowIcon(), which falls back to the application icon, so
    // that icon has to be set first.
    buildTray();
    // Must precede createCameras, which hands the recorder made here to the video controller's
    // clip sink and to the plate result handler.
    createLedger();
    createCameras();
    // Sets up a timer only when the back-ends have a simulated world whose scenario names a quit
    // time; otherwise it does nothing.
    quitWhenScenarioEnds();
    pictureUpkeep_ = std::make_unique<PictureUpkeep>(
        programFolder(), [this](const QString& text) { AddMemoLine(text); }, systemClock(),
        [](int days) { return LedgerReader().oldestOfRecentDays(days); }, PictureUpkeep::Limits{});
    clockWatch_ = std::make_unique<ClockJumpWatch>(systemClock(), [this](const QString& text) { AddMemoLine(text); });

    showDeviceNumber();
    connect(&weightTimer_, &QTimer::timeout, this, &TFrmMain_dozeriVuvezi::onClockTick);
    // This interval counts only up to the first reload, which restarts the timer with
    // kClockAfterReloadMs.
    weightTimer_.start(options_.firstTickMs);
    qApp->installEventFilter(this); // the settings shortcuts
}

void TFrmMain_dozeriVuvezi::reportUnreadablePasswords()
{
    // The error log has the keys and the reason; the memo tells the operator what to do.
    static const QHash<QString, QString> names = {{QStringLiteral("PW_LoginPwd"), QStringLiteral("后台登录密码")},
                                                  {QStringLiteral("EmissionPassword"), QStringLiteral("排放查询密码")}};
    QStringList unreadable;
    // A key without an entry in names is shown as it stands, so a secret added to the settings
    // later is still reported.
    for (const QString& key : settings_.unreadableSecretKeys())
        unreadable << names.value(key, key);
    if (!unreadable.isEmpty())
        AddMemoLine(QStringLiteral("读取失败 保存的密码(%1) 请重新输入").arg(unreadable.join(QStringLiteral("、"))));
}

TFrmMain_dozeriVuvezi::~TFrmMain_dozeriVuvezi()
{
    if (trayIcon_)
        trayIcon_->hide();
    // Users go before what they use: the plate handler and the clip sink in the video controller
    // hold the recorder, and the recorder holds the ledger. Resetting the recorder or ledger
    // earlier would leave them with dangling pointers.
    releaseCameras();
    recorder_.reset();
    ledger_.reset(); // writes what is still queued
}

// Only creates and connects the widgets; their places come from resizeEvent. Each widget has a Qt
// parent that deletes it, so the raw pointers in the class own nothing.
void TFrmMain_dozeriVuvezi::buildForm()
{
    RzPanel_Top = makePanel(QStringLiteral("RzPanel_Top"), this);
    // Palettes rather than style sheets: a style sheet puts every widget of the window through
    // Qt's style-sheet style, a good part of the start-up.
    RzPanel_Top->setAutoFillBackground(true);
    QPalette topPalette = RzPanel_Top->palette();
    topPalette.setColor(QPalette::Window, Qt::white);
    RzPanel_Top->setPalette(topPalette);
    const QStringList columnNames = {QStringLiteral("RzPanel_TopLeft"), QStringLiteral("RzPanel_TopMidLeft"),
                                     QStringLiteral("RzPanel_TopMidRight"), QStringLiteral("RzPanel_TopRight")};
    // Each column holds a video panel and a plate panel with the same index. The handlers capture
    // i by value, since the loop variable is gone when a double-click comes; for i = 0 they write
    // "JKmonitorPanel1" and "CPcarPanel1" to the memo.
    for (int i = 0; i < 4; ++i) {
        columns_[i] = makePanel(columnNames[i], RzPanel_Top);
        columns_[i]->setFrameShape(QFrame::StyledPanel);
        monitorPanels_[i] = new ScreenPanel(QStringLiteral("monitorPanel%1").arg(i + 1), columns_[i]);
        carPanels_[i] = new ScreenPanel(QStringLiteral("carPanel%1").arg(i + 1), columns_[i]);
        connect(monitorPanels_[i], &ScreenPanel::doubleClicked, this,
                [this, i] { insertUnstampedMemoLine(QStringLiteral("JK") + monitorPanels_[i]->objectName()); });
        connect(carPanels_[i], &ScreenPanel::doubleClicked, this,
                [this, i] { insertUnstampedMemoLine(QStringLiteral("CP") + carPanels_[i]->objectName()); });
    }

    RzPanel_List = makePanel(QStringLiteral("RzPanel_List"), this);
    edt_memo = new MemoView(RzPanel_List);
    edt_memo->setObjectName(QStringLiteral("edt_memo"));
    edt_memo->setFont(consoleFont(20, true));

    RzPanel_Close = makePanel(QStringLiteral("RzPanel_Close"), this);
    edt_msg = makePanel(QStringLiteral("edt_msg"), RzPanel_Close);
    edt_msg->setFont(consoleFont(30));
    QPalette messagePalette = edt_msg->palette();
    messagePalette.setColor(QPalette::WindowText, Qt::red);
    edt_msg->setPalette(messagePalette);
    const auto makeButton = [this](const QString& name, const QString& caption) {
        auto* button = new QPushButton(caption, edt_msg);
        button->setObjectName(name);
        // Set explicitly, because a child of edt_msg would otherwise inherit its 30-pixel font.
        button->setFont(consoleFont(20));
        button->resize(120, 45);
        return button;
    };
    BtnRefresh = makeButton(QStringLiteral("BtnRefresh"), QStringLiteral("刷新"));
    BtnPicture = makeButton(QStringLiteral("BtnPicture"), QStringLiteral("打开图片"));
    BtnRecords = makeButton(QStringLiteral("BtnRecords"), QStringLiteral("车辆记录"));
    BtnClose = makeButton(QStringLiteral("BtnClose"), QStringLiteral("退出"));
    edt_MachineCode = new ClickableLabel(QStringLiteral("edt_MachineCode"), RzPanel_Close);
    edt_time = new ClickableLabel(QStringLiteral("edt_time"), RzPanel_Close);
    edt_time->setFont(consoleFont(30));

    connect(BtnRefresh, &QPushButton::clicked, this, &TFrmMain_dozeriVuvezi::onRefreshClicked);
    connect(BtnPicture, &QPushButton::clicked, this, &TFrmMain_dozeriVuvezi::onPictureClicked);
    connect(BtnRecords, &QPushButton::clicked, this, &TFrmMain_dozeriVuvezi::OpenVehicleRecords);
    connect(BtnClose, &QPushButton::clicked, this, &TFrmMain_dozeriVuvezi::onExitClicked);
    connect(edt_MachineCode, &ClickableLabel::doubleClicked, this, &TFrmMain_dozeriVuvezi::openVersionDialog);
}

void TFrmMain_dozeriVuvezi::buildTray()
{
    TrayPopMenu = new QMenu(this);
    TrayPopMenu->setObjectName(QStringLiteral("TrayPopMenu"));
    QAction* showItem = TrayPopMenu->addAction(QStringLiteral("显示主界面"));
    showItem->setObjectName(QStringLiteral("N1"));
    QAction* hideItem = TrayPopMenu->addAction(QStringLiteral("隐藏主界面"));
    hideItem->setObjectName(QStringLiteral("N2"));
    QAction* exitItem = TrayPopMenu->addAction(QStringLiteral("退出"));
    exitItem->setObjectName(QStringLiteral("N3"));
    connect(showItem, &QAction::triggered, this, &TFrmMain_dozeriVuvezi::surface);
    connect(hideItem, &QAction::triggered, this, &TFrmMain_dozeriVuvezi::sendAway);
    connect(exitItem, &QAction::triggered, this, &TFrmMain_dozeriVuvezi::exitApplication);

    trayIcon_ = new QSystemTrayIcon(windowIcon(), this);
    trayIcon_->setToolTip(QStringLiteral("【抓拍服务】"));
    // The tray icon does not take ownership of the menu; the window does, as its parent.
    trayIcon_->setContextMenu(TrayPopMenu);
    // A single click toggles: a visible window is sent away, a hidden or minimised one comes back.
    // Where a tray sends Trigger before DoubleClick, the second event still leaves the window
    // shown.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Some trays send only clicks, others only double-clicks: either brings the window back.
        if (reason == QSystemTrayIcon::DoubleClick || !isVisible() || isMinimized())
            surface();
        else if (reason == QSystemTrayIcon::Trigger)
            sendAway();
    });
    // Offscreen, Xvfb and some desktops have no notification area: the icon stays unshown there.
    if (QSystemTrayIcon::isSystemTrayAvailable() && !trayIcon_->icon().isNull())
        trayIcon_->show();
}

// The icon's isVisible() only says that it was shown, so the notification area itself is asked
// again each time: a desktop can lose it while the console runs, and a window hidden then could
// not be brought back.
bool TFrmMain_dozeriVuvezi::trayInUse() const
{
    return trayIcon_ && trayIcon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

// Touches a widget, so it must run on the window's thread; the login worker queues a call to the
// window for that reason. A flag other than 0 skips the memo, the console output and the signal,
// and leaves just the log entry, which gets the text without the stamp.
void TFrmMain_dozeriVuvezi::AddMemoLine(const QString& text, int flag)
{
    if (flag == 0) {
        const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd HH:mm ")) + text;
        edt_memo->insertTopLine(stamped);
        if (options_.headless) {
            std::fputs(stamped.toUtf8().append('\n').constData(), stdout);
            // Output to a pipe or file is buffered, so without the flush a reading program would
            // see the lines late.
            std::fflush(stdout);
        }
        emit memoLineAdded(stamped);
    }
    WriteNamedLogIf(text, QString::fromLatin1(kApplicationName) + QStringLiteral("_memo"), true);
}

void TFrmMain_dozeriVuvezi::showDeviceNumber()
{
    edt_MachineCode->setText(settings_.machineCode);
    edt_MachineCode->setToolTip(QStringLiteral("设备号 %1 (双击: 版本)").arg(settings_.machineCode));
}

// Goes to the memo alone: no stamp, no log entry, no standard output and no memoLineAdded.
void TFrmMain_dozeriVuvezi::insertUnstampedMemoLine(const QString& text)
{
    edt_memo->insertTopLine(text);
}

void TFrmMain_dozeriVuvezi::onClockTick()
{
    edt_time->setText(QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd HH:mm")));
    clockWatch_->check();
    if (reloadDone_) {
        pictureUpkeep_->onTick(IntegerOr(settings_.pictureKeepDays, 0), IntegerOr(settings_.logKeepDays, 0),
                               IntegerOr(settings_.clipKeepDays, 0));
        retryEmissionLogin();
        return;
    }
    // Set before the attempt, so a reload that throws is logged once and not repeated by the next
    // tick, which goes on to the upkeep instead.
    reloadDone_ = true;
    try {
        ReloadConfiguration();
    } catch (...) {
        WriteErrorLog(QStringLiteral("重新加载配置 异常"));
    }
}

void TFrmMain_dozeriVuvezi::ReloadConfiguration()
{
    AddMemoLine(QStringLiteral("重新加载配置"));
    WriteLog(QStringLiteral("重新加载配置 --- 动态数据"));
    // The third pair of plate cameras is not part of either lane.
    plateCameras_->PlateCamCLeft().Close();
    plateCameras_->PlateCamCRight().Close();
    columns_[0]->update();
    columns_[3]->update();
    ConnectCameras(0);
    // The cameras count as configured only when their libraries are there.
    const QStringList libraryProblems = backends_->libraryProblems();
    if (libraryProblems.isEmpty())
        AddMemoLine(QStringLiteral("配置摄相机完成"));
    for (const QString& problem : libraryProblems)
        AddMemoLine(problem);
    // Returns at once; the login runs on its worker, and its memo line may appear after those of
    // the steps below.
    openEmissionSession();
    startSiteForwarding();
    startOutlets();
    // Starting a running timer replaces its interval, so this ends the first-tick delay. The
    // camera timer starts here as well, after the first connection, so the automatic reconnect
    // does not run ahead of it.
    weightTimer_.start(kClockAfterReloadMs);
    cameraTimer_.start(kCameraTimerMs);
}

// Before the initial reload the button does that reload itself and the clock then skips it;
// afterwards it takes a snapshot and reconnects in mode 1.
void TFrmMain_dozeriVuvezi::onRefreshClicked()
{
    if (!reloadDone_) {
        reloadDone_ = true;
        try {
            ReloadConfiguration();
        } catch (...) {
            WriteErrorLog(QStringLiteral("重新加载配置 异常"));
        }
        return;
    }
    BtnRefresh->hide();
    BtnRefresh->repaint();
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    AddMemoLine(QStringLiteral("刷新时间 ") + now + QStringLiteral(" - ") + now);
    // Null when createCameras could not set up the video side; the console then runs without it.
    if (videoControl_)
        videoControl_->CaptureScene(0, QStringLiteral("cs12345"), QStringLiteral("12345"));
    // Catching here lets the button be shown again below even when the reconnect throws.
    try {
        ConnectCameras(1);
    } catch (...) {
        WriteErrorLog(QStringLiteral("刷新 重连摄像头 异常"));
    }
    BtnRefresh->show();
    BtnRefresh->repaint();
}

void TFrmMain_dozeriVuvezi::onPictureClicked()
{
    const QString folder = programPath(QStringLiteral("image"));
    // Before the first snapshot the folder may not exist, and the desktop could not open it.
    ensureFolder(folder);
    opener_->open(QUrl::fromLocalFile(folder));
}

void TFrmMain_dozeriVuvezi::surface()
{
    showMaximized();
    raise();
    activateWindow();
}

void TFrmMain_dozeriVuvezi::sendAway()
{
    // Hidden only where the notification icon shows, so the window can always be brought back.
    if (trayInUse())
        hide();
    else
        showMinimized();
}

// The flag must be set before close(), because closeEvent runs inside that call and would
// otherwise refuse. quit() is called as well, since closing a window that is already hidden need
// not end the event loop.
void TFrmMain_dozeriVuvezi::exitApplication()
{
    if (trayIcon_)
        trayIcon_->hide();
    exiting_ = true;
    close();
    QApplication::quit();
}

void TFrmMain_dozeriVuvezi::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    throttleVideoWhenUnseen();
    if (firstShowDone_)
        return;
    // The first show sends the window away again, so the console starts in the notification area
    // or minimised. The call is queued to let the show in progress finish before the window is
    // hidden.
    firstShowDone_ = true;
    edt_memo->setFocus();
    QTimer::singleShot(0, this, &TFrmMain_dozeriVuvezi::sendAway);
}

void TFrmMain_dozeriVuvezi::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    throttleVideoWhenUnseen();
}

void TFrmMain_dozeriVuvezi::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        throttleVideoWhenUnseen();
    // Minimising from the title bar therefore ends in the notification area too, once the state
    // change is complete. It does not clash with sendAway, which minimises only when trayInUse()
    // is false.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayInUse())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void TFrmMain_dozeriVuvezi::closeEvent(QCloseEvent* event)
{
    if (exiting_) {
        event->accept();
        return;
    }
    // Closing by the system only sends the console away: the cameras keep running, so every
    // vehicle still gets its snapshots.
    event->ignore();
    sendAway();
}

void TFrmMain_dozeriVuvezi::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The top takes half the window but at least 300 pixels, and the memo gets what the bar
    // leaves. A height of 902 gives 451 for the top, 396 for the memo and 55 for the bar; at 340
    // the memo would get -15 and is held at 0, while the bar, at y = 285, overlaps the top panel.
    const int topHeight = std::max(kMinTopHeight, int(std::lround(height() / 2.0)));
    RzPanel_Top->setGeometry(0, 0, width(), topHeight);
    RzPanel_Close->setGeometry(0, height() - kBottomBarHeight, width(), kBottomBarHeight);
    RzPanel_List->setGeometry(0, topHeight, width(), std::max(0, height() - topHeight - kBottomBarHeight));
    edt_memo->setGeometry(RzPanel_List->rect());
    // Both layouts read the sizes of the panels placed above, so they come last.
    layoutStatusBar();
    layoutTop();
}

// The time and device number keep fixed widths at the right, 677 pixels together, and edt_msg
// takes the rest: in a bar 1712 wide it gets 1035, which puts the exit button at x = 895. In a bar
// narrower than 677 both values are held at 0.
void TFrmMain_dozeriVuvezi::layoutStatusBar()
{
    const int barWidth = RzPanel_Close->width();
    const int timeWidth = 250;
    const int codeWidth = 427;
    edt_time->setGeometry(barWidth - timeWidth, 0, timeWidth, kBottomBarHeight);
    edt_MachineCode->setGeometry(barWidth - timeWidth - codeWidth, 0, codeWidth, kBottomBarHeight);
    edt_msg->setGeometry(0, 0, std::max(0, barWidth - timeWidth - codeWidth), kBottomBarHeight);
    BtnRefresh->move(10, 5);
    BtnPicture->move(140, 5);
    BtnRecords->move(270, 5);
    BtnClose->move(std::max(0, edt_msg->width() - kExitButtonFromRight), 5);
}

// Runs on each resize and also after the cameras are connected or checked, since the widths follow
// the supervisor's screen use. A resize before the supervisor exists uses the default ScreenUse
// values.
void TFrmMain_dozeriVuvezi::layoutTop()
{
    const std::array<ScreenUse, 4> use = supervisor_ ? supervisor_->screenUse() : std::array<ScreenUse, 4>{};
    const auto geometry = LayoutScreens(use, RzPanel_Top->width(), RzPanel_Top->height());
    int x = 0;
    for (int i = 0; i < 4; ++i) {
        const int height = RzPanel_Top->height();
        columns_[i]->setGeometry(x, 0, geometry[i].width, height);
        x += geometry[i].width;
        // A negative plate height keeps the panel's present height, and a negative video height
        // fills what is left above it. In a column 451 high, a plate height of 200 and a video
        // height of -1 give the video 251 pixels and put the plate panel at y = 251.
        const int plateHeight = geometry[i].plateHeight >= 0 ? geometry[i].plateHeight : carPanels_[i]->height();
        const int videoHeight = geometry[i].videoHeight >= 0 ? geometry[i].videoHeight : height - plateHeight;
        monitorPanels_[i]->setGeometry(0, 0, geometry[i].width, videoHeight);
        carPanels_[i]->setGeometry(0, height - plateHeight, geometry[i].width, plateHeight);
    }
}

} // namespace doruvura
