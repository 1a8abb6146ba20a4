#include "devices/HDCameraControl.h"

#include "devices/RtspCameras.h"
#include "devices/VideoStreamHeader.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/SafeFileName.h"
#include "foundation/Utilities.h"

#include <QDir>

#include <algorithm>
#include <exception>
#include <shared_mutex>

namespace doruvura {

namespace {

// The live controllers, for the callbacks to find theirs. A callback holds the read lock for its
// whole run; creating and destroying a controller takes the write lock.
struct ControllerList {
    std::shared_mutex mutex;
    std::vector<THDCameraControl*> live;
};

ControllerList& controllers()
{
    static ControllerList list;
    return list;
}

// Read lock on the controller list for one callback. A library may call back from inside a call
// the console makes in a callback, on the same thread: the lock is then already held.
thread_local int callbackDepth = 0;

class CallbackScope {
public:
    CallbackScope()
    {
        if (callbackDepth++ == 0)
            controllers().mutex.lock_shared();
    }
    ~CallbackScope()
    {
        if (--callbackDepth == 0)
            controllers().mutex.unlock_shared();
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

bool chosen(int argument, int channel)
{
    return argument == 0 || argument == channel;
}

bool validChannel(int channel)
{
    return channel >= 1 && channel <= kHDCameraChannels;
}

// Name of the channel in its status texts.
QString cameraRole(int channel)
{
    return channel == 1 ? QStringLiteral("车头") : QStringLiteral("车身");
}

QString sceneCode(int channel)
{
    return QStringLiteral("-020%1-").arg(channel);
}

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Writes a line from a callback; nothing may leave the library's thread.
void logFromCallback(const QString& text) noexcept
{
    try {
        WriteVideoCameraLog(text);
    } catch (...) {
    }
}

} // namespace

THDCameraControl::THDCameraControl(VideoNetLibrary& net, VideoPlayerLibrary& player, const THDCamerasData* settings,
                                   const Clock& clock)
    : net_(net), player_(player), settings_(settings), clock_(clock)
{
    net_.IP_NET_DVR_Init();
    std::unique_lock lock(controllers().mutex);
    controllers().live.push_back(this);
}

THDCameraControl::~THDCameraControl()
{
    {
        std::unique_lock lock(controllers().mutex);
        std::erase(controllers().live, this);
    }
    player_.IP_TPS_ReleaseAll();
    net_.IP_NET_DVR_LogoutAll();
}

qint32 THDCameraControl::LoginHandle(int channel) const
{
    std::lock_guard lock(slotsMutex_);
    return validChannel(channel) ? slot(channel).LoginHandle : 0;
}

qint32 THDCameraControl::PlayHandle(int channel) const
{
    std::lock_guard lock(slotsMutex_);
    return validChannel(channel) ? slot(channel).PlayHandle : 0;
}

HDCameraPanel THDCameraControl::VideoPanel(int channel) const
{
    std::lock_guard lock(slotsMutex_);
    return validChannel(channel) ? slot(channel).VideoPanel : HDCameraPanel{};
}

void THDCameraControl::setVideoPanel(int channel, const HDCameraPanel& panel)
{
    std::lock_guard lock(slotsMutex_);
    if (validChannel(channel))
        slot(channel).VideoPanel = panel;
}

int THDCameraControl::streamParamsHeld() const
{
    std::lock_guard lock(slotsMutex_);
    int held = 0;
    for (const Slot& s : slots_)
        held += (s.params ? 1 : 0) + static_cast<int>(s.retired.size());
    return held;
}

bool THDCameraControl::isRtspChannel(int channel) const
{
    return rtsp_ && rtsp_->isRtspChannel(channel);
}

bool THDCameraControl::channelDown(int channel) const
{
    if (isRtspChannel(channel))
        return !rtsp_->playing(channel);
    const auto [login, play] = handlesOf(channel);
    return login < 1 || play < 1;
}

QString THDCameraControl::channelAddress(int channel) const
{
    return isRtspChannel(channel) ? settings_->rtspUrl(channel).trimmed() : settings_->address(channel).trimmed();
}

void THDCameraControl::InitHDCameraChannels(int channel)
{
    if (!settings_)
        return;
    std::array<QString, kHDCameraChannels> addresses;
    for (int ch = 1; ch <= kHDCameraChannels; ++ch)
        addresses[static_cast<size_t>(ch - 1)] = channelAddress(ch);
    std::array<bool, kHDCameraChannels> taken{};
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        const QString& address = addresses[static_cast<size_t>(ch - 1)];
        // A camera shown on a lower channel already is not logged in twice.
        const bool usedBelow =
            std::find(addresses.begin(), addresses.begin() + (ch - 1), address) != addresses.begin() + (ch - 1);
        taken[static_cast<size_t>(ch - 1)] = !address.isEmpty() && !usedBelow && chosen(channel, ch);
    }
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (taken[static_cast<size_t>(ch - 1)] && isRtspChannel(ch)) {
            const HDCameraPanel panel = VideoPanel(ch);
            rtsp_->start(ch, panel.window, QSize(panel.right - panel.left + 1, panel.bottom - panel.top + 1));
        }
    }
    if (net_.IP_NET_DVR_SetStatusEventCallBack(&THDCameraControl::StatusEventCallBack, this) != 0 ||
        net_.IP_NET_DVR_SetRealDataCallBack(nullptr, nullptr) != 0)
        return;
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (!taken[static_cast<size_t>(ch - 1)] || isRtspChannel(ch))
            continue;
        const QString& address = addresses[static_cast<size_t>(ch - 1)];
        try {
            loginChannel(ch, address);
        } catch (...) {
            WriteVideoCameraLog(
                QStringLiteral("[E]InitHDCameraChannels：%1-%2").arg(ch).arg(errorText(std::current_exception())));
        }
    }
}

void THDCameraControl::loginChannel(int channel, const QString& address)
{
    LoginSettings login;
    login.address = address;
    login.userName = settings_->UserName;
    login.password = settings_->Password;
    login.streamPort = settings_->cameraPort(channel);
    login.bIsTcp = settings_->bIsTcp;
    login.streamChoice = settings_->IfShowMainCode ? 0 : 1;
    std::lock_guard lock(slotsMutex_);
    Slot& s = slot(channel);
    s.login = login;
    s.LoginHandle =
        net_.IP_NET_DVR_Login(address, settings_->theadPort(channel), login.userName, login.password, nullptr);
}

std::pair<qint32, qint32> THDCameraControl::handlesOf(int channel) const
{
    std::lock_guard lock(slotsMutex_);
    return {slot(channel).LoginHandle, slot(channel).PlayHandle};
}

void THDCameraControl::StopChannels(int channel)
{
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (!chosen(channel, ch))
            continue;
        if (rtsp_)
            rtsp_->stop(ch);
        const auto [login, play] = handlesOf(ch);
        if (play != 0 && player_.IP_TPS_Stop(play) == 0) {
            std::lock_guard lock(slotsMutex_);
            if (slot(ch).PlayHandle == play)
                slot(ch).PlayHandle = 0;
        }
        // After the logout no stream of this login runs, so its start parameters can go.
        const bool loggedOut = login != 0 && net_.IP_NET_DVR_Logout(login) == 0;
        std::lock_guard lock(slotsMutex_);
        Slot& s = slot(ch);
        if (loggedOut) {
            if (s.LoginHandle == login)
                s.LoginHandle = 0;
            s.params.reset();
            s.retired.clear();
        }
        s.VideoPanel = {};
    }
}

QStringList THDCameraControl::CaptureScene(int channel, const QString& plate, const QString& number)
{
    Q_UNUSED(number);
    QStringList saved;
    if (!settings_)
        return saved;
    const QDateTime now = clock_.now();
    const QString relativeFolder = QStringLiteral("image/") + now.toString(QStringLiteral("yyyy-MM/dd"));
    const QString folder = programPath(relativeFolder);
    if (!ensureFolder(folder)) {
        WriteVideoCameraLog(QStringLiteral("[E]CaptureScene：cannot create %1").arg(QDir::toNativeSeparators(folder)));
        return saved;
    }
    const QString stamp = now.toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString platePart = SafeFileName(plate.trimmed());
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (!chosen(channel, ch))
            continue;
        if (channelAddress(ch).isEmpty()) {
            if (ch < kHDCameraChannels)
                break;
            continue;
        }
        const QString name =
            stamp + sceneCode(ch) + platePart + QLatin1Char('-') + NewGuidHex() + QStringLiteral(".jpg");
        if (isRtspChannel(ch)) {
            // The newest decoded picture of the running stream: no new connection.
            if (rtsp_->saveSnapshot(ch, folder + QLatin1Char('/') + name))
                saved << relativeFolder + QLatin1Char('/') + name;
            else
                WriteVideoCameraLog(QStringLiteral("[E]CaptureScene：%1-snapshot failed").arg(ch));
            continue;
        }
        const auto [login, play] = handlesOf(ch);
        if (login <= 0 || play <= 0)
            continue;
        try {
            if (player_.IP_TPS_CatchPicByFileName(play, folder + QLatin1Char('/') + name, video::kCaptureJpeg) == 0)
                saved << relativeFolder + QLatin1Char('/') + name;
            else
                WriteVideoCameraLog(QStringLiteral("[E]CaptureScene：%1-snapshot failed").arg(ch));
        } catch (...) {
            // A failed snapshot leaves no file and never stops the plate's handling.
        }
    }
    return saved;
}

void THDCameraControl::StatusEventCallBack(qint32 loginHandle, qint32 eventCode, void* response, void* context)
{
    Q_UNUSED(response);
    try {
        CallbackScope scope;
        auto* control = static_cast<THDCameraControl*>(context);
        const auto& live = controllers().live;
        if (std::find(live.begin(), live.end(), control) != live.end())
            control->handleStatusEvent(loginHandle, eventCode);
    } catch (...) {
        logFromCallback(QStringLiteral("[E]StatusEventCallBack[lUserID：%1]%2")
                            .arg(loginHandle)
                            .arg(errorText(std::current_exception())));
    }
}

void THDCameraControl::handleStatusEvent(qint32 loginHandle, qint32 eventCode)
{
    if (eventCode == video::kEventLoggedIn) {
        startStream(loginHandle);
        return;
    }
    QString opening;
    QString ending = QStringLiteral(" 失败");
    switch (eventCode) {
    case video::kEventConnectFailed:
        opening = QStringLiteral("连接 ");
        break;
    case video::kEventSocketFailed:
        opening = QStringLiteral("连接 ");
        ending = QStringLiteral(" sock失败");
        break;
    case video::kEventLoginFailed:
        opening = QStringLiteral("登陆 ");
        break;
    default:
        return;
    }
    int channel = 0;
    QString address;
    {
        std::lock_guard lock(slotsMutex_);
        channel = channelOfLogin(loginHandle);
        if (channel == 0)
            return;
        address = slot(channel).login.address;
    }
    WriteVideoCameraLog(opening + cameraRole(channel) + QStringLiteral("IP：") + address + ending);
}

void THDCameraControl::startStream(qint32 loginHandle)
{
    int channel = 0;
    LoginSettings login;
    qint32 oldPlay = 0;
    {
        std::lock_guard lock(slotsMutex_);
        channel = channelOfLogin(loginHandle);
        if (channel == 0)
            return;
        login = slot(channel).login;
        oldPlay = slot(channel).PlayHandle;
    }
    const bool oldStopped = oldPlay > 0 && net_.IP_NET_DVR_StopRealPlay(oldPlay) == 0;
    auto params =
        std::make_unique<TRealPlayParams>(TRealPlayParams{login.streamPort, login.bIsTcp, login.streamChoice, 0});
    const qint32 play = net_.IP_NET_DVR_RealPlayEx(loginHandle, login.address, login.userName, login.password,
                                                   &THDCameraControl::RealDataCallBack, params.get(), nullptr);
    std::lock_guard lock(slotsMutex_);
    Slot& s = slot(channel);
    if (s.LoginHandle != loginHandle) {
        // Logged out meanwhile: the library may still hold the parameters until the next logout.
        s.retired.push_back(std::move(params));
        return;
    }
    if (s.params && !oldStopped)
        s.retired.push_back(std::move(s.params));
    s.params = std::move(params);
    s.PlayHandle = play;
}

void THDCameraControl::RealDataCallBack(qint32 playHandle, qint32 dataType, const uchar* data, qint32 length,
                                        const quint32* values)
{
    try {
        CallbackScope scope;
        for (THDCameraControl* control : controllers().live) {
            if (control->handleRealData(playHandle, dataType, data, length, values))
                return;
        }
    } catch (...) {
        logFromCallback(QStringLiteral("[E]RealDataCallBack[lRealHandle：%1]%2")
                            .arg(playHandle)
                            .arg(errorText(std::current_exception())));
    }
}

bool THDCameraControl::handleRealData(qint32 playHandle, qint32 dataType, const uchar* data, qint32 length,
                                      const quint32* values)
{
    HDCameraPanel panel;
    {
        std::lock_guard lock(slotsMutex_);
        const int channel = channelOfPlay(playHandle);
        if (channel == 0)
            return false;
        panel = slot(channel).VideoPanel;
    }
    if (dataType == video::kDataStream) {
        player_.IP_TPS_InputVideoData(playHandle, data, length, values ? values[0] : 0, values ? values[1] : 0);
        return true;
    }
    if (dataType != video::kDataHeader)
        return true;
    QString error;
    const auto header = VideoStreamHeader::read(data, length, &error);
    if (!header) {
        logFromCallback(QStringLiteral("[E]RealDataCallBack[lRealHandle：%1]%2").arg(playHandle).arg(error));
        return true;
    }
    if (header->videoDescriptor)
        player_.IP_TPS_OpenStream(playHandle, header->videoDescriptor, video::kStreamDescriptorSize, 0,
                                  video::kOpenStreamMode);
    if (header->secondDescriptor)
        player_.IP_TPS_OpenStream(playHandle, header->secondDescriptor, video::kStreamDescriptorSize, 1,
                                  video::kOpenStreamMode);
    if (panel.window != 0)
        player_.IP_TPS_PlayByArea(playHandle, panel.window, panel.left, panel.top, panel.right, panel.bottom);
    return true;
}

int THDCameraControl::channelOfLogin(qint32 loginHandle) const
{
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (slot(ch).LoginHandle == loginHandle && loginHandle != 0)
            return ch;
    }
    return 0;
}

int THDCameraControl::channelOfPlay(qint32 playHandle) const
{
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (slot(ch).PlayHandle == playHandle && playHandle != 0)
            return ch;
    }
    return 0;
}

} // namespace doruvura
