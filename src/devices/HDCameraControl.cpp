/*
 * Runs the camera channels of the console: RTSP channels through rtsp_, the others through net_,
 * which logs in and delivers the stream, and player_, which shows it and takes snapshots. For the
 * latter, InitHDCameraChannels logs in, the status event starts the stream, and the data callback
 * passes header and packets to the player. Handles, panels and start parameters sit in one slot
 * per channel under slotsMutex_. As callbacks may arrive before the call that yields their handle
 * returns, early events and headers are kept until that handle is published.
 */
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
#include <future>
#include <map>
#include <shared_mutex>

namespace doruvura {

namespace {

// The live controllers, for the callbacks to find theirs. A callback holds the read lock for its
// whole run; creating and destroying a controller takes the write lock.
// The stream data callback carries no context: what arrives for a play handle no channel knows
// while some stream start is under way is kept here until that start has its handle. Lock order:
// earlyMutex, then a controller's slots.
struct ControllerList {
    std::shared_mutex mutex;
    std::vector<THDCameraControl*> live;
    std::mutex earlyMutex;
    int startsInProgress = 0;
    std::map<qint32, QByteArray> earlyHeaders;
    std::map<qint32, int> earlyData;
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
        // Only the outermost callback on a thread locks: a nested one raises the depth from 1 to 2
        // and goes on. Locking a shared_mutex again on the same thread is undefined and could
        // block behind a waiting writer.
        if (callbackDepth++ == 0)
            controllers().mutex.lock_shared();
    }
    ~CallbackScope()
    {
        // Mirrors the constructor: leaving a nested callback lowers the depth from 2 to 1 and
        // keeps the lock for the outer one.
        if (--callbackDepth == 0)
            controllers().mutex.unlock_shared();
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// Marks a stream start under way for as long as it lives.
class StartInProgress {
public:
    StartInProgress()
    {
        // Has to be counted before the library is asked for the stream, or keepEarly would discard
        // what arrives during that call.
        std::lock_guard lock(controllers().earlyMutex);
        ++controllers().startsInProgress;
    }
    ~StartInProgress()
    {
        std::lock_guard lock(controllers().earlyMutex);
        // While another start is still running the kept data stays, since some of it may belong to
        // that one.
        if (--controllers().startsInProgress == 0) {
            // Whatever no start claimed belongs to streams that were never handed out.
            controllers().earlyHeaders.clear();
            controllers().earlyData.clear();
        }
    }
    StartInProgress(const StartInProgress&) = delete;
    StartInProgress& operator=(const StartInProgress&) = delete;
};

// Keeps what arrives for an unknown play handle while a start is under way; call with the early
// streams locked.
void keepEarly(qint32 playHandle, qint32 dataType, const uchar* data, qint32 length)
{
    ControllerList& list = controllers();
    if (list.startsInProgress == 0 || playHandle == 0)
        return; // a stream no channel plays any more: its data ends with it
    // The header is copied because the start reads it after this callback has returned. Stream
    // packets are merely counted, for the line startStream logs about dropped data.
    if (dataType == video::kDataHeader)
        list.earlyHeaders[playHandle] =
            data && length > 0 ? QByteArray(reinterpret_cast<const char*>(data), length) : QByteArray();
    else if (dataType == video::kDataStream)
        ++list.earlyData[playHandle];
}

bool chosen(int argument, int channel)
{
    // Argument 0 stands for all channels, any other value for that channel alone.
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

// The ring keeps this much beyond a clip's lead, for the time from the recognition to its request.
constexpr int kClipMarginSeconds = 2;

QString sceneCode(int channel)
{
    // Channel 3 gives "-0203-", which sits between the time stamp and the plate in file names.
    return QStringLiteral("-020%1-").arg(channel);
}

QString errorText(const std::exception_ptr& error)
{
    // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be
    // null, so call this with the exception currently being handled.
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
    // The object is listed only after the library is initialised; from here on callbacks can find
    // it.
    std::unique_lock lock(controllers().mutex);
    controllers().live.push_back(this);
}

THDCameraControl::~THDCameraControl()
{
    {
        // The write lock waits for running callbacks to leave, and later ones no longer find this
        // controller. For the same reason a controller must not be destroyed from within a
        // callback, which holds the read lock itself.
        std::unique_lock lock(controllers().mutex);
        std::erase(controllers().live, this);
    }
    // Called without the list lock, so that a callback arriving during these calls can enter, find
    // nothing and return. The slots with the start parameters are destroyed after this body, hence
    // after the logout.
    player_.IP_TPS_ReleaseAll();
    net_.IP_NET_DVR_LogoutAll();
}

qint32 THDCameraControl::LoginHandle(int channel) const
{
    std::lock_guard lock(slotsMutex_);
    // A channel number out of range yields 0, the same as a channel that is not logged in.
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
    // Counts the parameters of the current stream and those retired but not yet released by a
    // logout.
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
    // An RTSP channel is judged by its player alone. Another channel is up only with both handles
    // at 1 or more, so zero and negative handles count as down.
    if (isRtspChannel(channel))
        return !rtsp_->playing(channel);
    const auto [login, play] = handlesOf(channel);
    return login < 1 || play < 1;
}

QString THDCameraControl::channelAddress(int channel) const
{
    // Reads settings_ without a check: callers must have returned already when it is null.
    return isRtspChannel(channel) ? settings_->rtspUrl(channel).trimmed() : settings_->address(channel).trimmed();
}

void THDCameraControl::InitHDCameraChannels(int channel)
{
    if (!settings_)
        return;
    // The addresses of all channels are gathered even when one channel is asked for, because
    // duplicates are judged against the lower ones. If channels 1 and 3 share an address, 3 is
    // left out, also when it is the only one requested.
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
    // RTSP channels start before the library's callbacks are set, so a refusal there, which ends
    // this method, does not keep them from running.
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (taken[static_cast<size_t>(ch - 1)] && isRtspChannel(ch)) {
            const HDCameraPanel panel = VideoPanel(ch);
            // The panel's right and bottom edges are inclusive: left 0 and right 639 make a width
            // of 640.
            rtsp_->start(ch, panel.window, QSize(panel.right - panel.left + 1, panel.bottom - panel.top + 1));
        }
    }
    // The status callback must be in place before the first login, as the answer to a login
    // arrives through it. Both calls return 0 on success. No general data callback is set, because
    // each stream gets its own in startStream.
    if (net_.IP_NET_DVR_SetStatusEventCallBack(&THDCameraControl::StatusEventCallBack, this) != 0 ||
        net_.IP_NET_DVR_SetRealDataCallBack(nullptr, nullptr) != 0)
        return;
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (!taken[static_cast<size_t>(ch - 1)] || isRtspChannel(ch))
            continue;
        const QString& address = addresses[static_cast<size_t>(ch - 1)];
        // An exception from one camera is logged and the next channel is still tried.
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
    // The slot keeps its own copy of the login data: startStream needs it later, possibly on a
    // library thread, and does not go back to settings_ for it.
    LoginSettings login;
    login.address = address;
    login.userName = settings_->UserName;
    login.password = settings_->Password;
    login.streamPort = settings_->cameraPort(channel);
    login.bIsTcp = settings_->bIsTcp;
    login.streamChoice = settings_->IfShowMainCode ? 0 : 1;
    {
        std::lock_guard lock(slotsMutex_);
        slot(channel).login = login;
        // Counted before the login call, so that handleStatusEvent keeps an event whose handle no
        // slot knows yet.
        ++loginsInProgress_;
    }
    std::optional<qint32> earlyEvent;
    // Storing the handle and looking for an early event happen under one lock: an event either
    // finds the handle in its slot or is found here. The kept events are cleared only when the
    // last login under way has finished, since they may belong to another one.
    const auto publish = [&](qint32 handle) {
        std::lock_guard lock(slotsMutex_);
        slot(channel).LoginHandle = handle;
        if (const auto it = earlyStatus_.find(handle); it != earlyStatus_.end() && handle != 0)
            earlyEvent = it->second;
        if (--loginsInProgress_ == 0)
            earlyStatus_.clear();
    };
    qint32 handle = 0;
    try {
        handle = net_.IP_NET_DVR_Login(address, settings_->theadPort(channel), login.userName, login.password, nullptr);
    } catch (...) {
        // Lowers the count of logins under way on this path too; the exception then goes on to
        // InitHDCameraChannels, which logs it.
        publish(0);
        throw;
    }
    // The lock is released again when this returns, which the call below needs because
    // handleStatusEvent takes slotsMutex_ itself.
    publish(handle);
    // The camera answered before the login call returned.
    if (earlyEvent)
        handleStatusEvent(handle, *earlyEvent);
}

std::pair<qint32, qint32> THDCameraControl::handlesOf(int channel) const
{
    // Both handles are read under one lock so that they fit together. The channel must be valid;
    // there is no range check here.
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
        // The library is called with copies of the handles and without slotsMutex_, because its
        // callbacks lock that mutex. A slot is therefore compared again before it is cleared: if 5
        // was stopped and the slot holds 8 by now, 8 stays.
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
        // The panel is dropped even if stopping or logging out failed, so it has to be set again
        // before the channel is next started.
        s.VideoPanel = {};
    }
}

QStringList THDCameraControl::CaptureScene(int channel, const QString& plate, const QString& number,
                                           const QDateTime& moment)
{
    Q_UNUSED(number);
    QStringList saved;
    if (!settings_)
        return saved;
    const QDateTime now = clock_.now();
    // Fixed once for all channels, so that the RTSP snapshots aim at the same instant. It selects
    // the picture only; folder and file name follow the clock's present time.
    const qint64 momentNs = moment.isValid() ? ringTimeOf(moment) : ringClockNs();
    const QString relativeFolder = QStringLiteral("image/") + now.toString(QStringLiteral("yyyy-MM/dd"));
    const QString folder = programPath(relativeFolder);
    if (!ensureFolder(folder)) {
        WriteVideoCameraLog(QStringLiteral("[E]CaptureScene：cannot create %1").arg(QDir::toNativeSeparators(folder)));
        return saved;
    }
    const QString stamp = now.toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString platePart = SafeFileName(plate.trimmed());
    // The RTSP channels' snapshots may each decode from a key frame: they are taken side by side.
    struct Snapshot {
        int channel;
        QString name;
        std::future<bool> rtsp; // invalid: taken by the camera library
        bool written = false;
    };
    std::vector<Snapshot> snapshots;
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (!chosen(channel, ch))
            continue;
        // The walk ends at the first chosen channel without an address: for a request for all with
        // channel 2 empty, channel 3 is not reached. Channels not asked for are skipped before
        // this test, so a request for 3 alone still gets there.
        if (channelAddress(ch).isEmpty()) {
            if (ch < kHDCameraChannels)
                break;
            continue;
        }
        // The random part keeps two snapshots of the same plate within one second apart.
        const QString name =
            stamp + sceneCode(ch) + platePart + QLatin1Char('-') + NewGuidHex() + QStringLiteral(".jpg");
        const QString path = folder + QLatin1Char('/') + name;
        if (isRtspChannel(ch)) {
            // From the running stream: no new connection.
            snapshots.push_back({ch, name, std::async(std::launch::async, [this, ch, path, momentNs] {
                                     return rtsp_->saveSnapshot(ch, path, momentNs);
                                 })});
            continue;
        }
        // A channel without a running login and stream is passed over without a log line.
        const auto [login, play] = handlesOf(ch);
        if (login <= 0 || play <= 0)
            continue;
        try {
            const bool written = player_.IP_TPS_CatchPicByFileName(play, path, video::kCaptureJpeg) == 0;
            if (!written)
                WriteVideoCameraLog(QStringLiteral("[E]CaptureScene：%1-snapshot failed").arg(ch));
            snapshots.push_back({ch, name, {}, written});
        } catch (...) {
            // A failed snapshot leaves no file and never stops the plate's handling.
        }
    }
    // Waits for each RTSP snapshot in turn. The result is therefore in channel order whichever
    // finishes first, and holds only files that were written.
    for (Snapshot& snapshot : snapshots) {
        if (snapshot.rtsp.valid()) {
            snapshot.written = snapshot.rtsp.get();
            if (!snapshot.written)
                WriteVideoCameraLog(QStringLiteral("[E]CaptureScene：%1-snapshot failed").arg(snapshot.channel));
        }
        if (snapshot.written)
            saved << relativeFolder + QLatin1Char('/') + snapshot.name;
    }
    return saved;
}

void THDCameraControl::setClipSettings(const ClipSettings& clips)
{
    clips_ = clips;
    // The ring must reach back over the clip's lead plus the margin: with 5 s before the passage
    // it keeps 5 + 2 = 7 s.
    if (rtsp_)
        rtsp_->setKeepSeconds(clips.preSeconds + kClipMarginSeconds);
}

void THDCameraControl::RecordPassage(VideoLane lane, const QDateTime& moment, const QString& plate, const QString& tag)
{
    if (!rtsp_ || !clips_.enabled)
        return;
    // Folder and name come from the moment of the passage, not from the present time as in
    // CaptureScene.
    const QString relativeFolder = QStringLiteral("video/") + moment.toString(QStringLiteral("yyyy-MM/dd"));
    const QString namePrefix = moment.toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString platePart = SafeFileName(plate.trimmed());
    // Lane A is filmed by channels 1 and 2, the other lane by 3 and 4.
    const int first = lane == VideoLane::A ? 1 : 3;
    for (int ch = first; ch <= first + 1; ++ch) {
        if (!isRtspChannel(ch))
            continue;
        ClipRequest request;
        request.tag = tag;
        request.channel = ch;
        // A base without an extension, relative to the program's folders; each channel gets its
        // own random part.
        request.relativeBase = relativeFolder + QLatin1Char('/') + namePrefix + sceneCode(ch) + platePart +
                               QLatin1Char('-') + NewGuidHex();
        request.momentNs = ringTimeOf(moment);
        request.preSeconds = clips_.preSeconds;
        request.postSeconds = clips_.postSeconds;
        rtsp_->recordPassage(ch, std::move(request), recordingSink_);
    }
}

// Lists the channels CaptureScene would visit when asked for all, so the two walks must be changed
// together. A listed channel can still yield no file, for example when it is not connected.
QList<int> THDCameraControl::sceneChannels() const
{
    QList<int> channels;
    if (!settings_)
        return channels;
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        if (!channelAddress(ch).isEmpty())
            channels << ch;
        else if (ch < kHDCameraChannels)
            break; // as CaptureScene walks them
    }
    return channels;
}

QList<int> THDCameraControl::passageChannels(VideoLane lane) const
{
    QList<int> channels;
    // The same conditions and channel pairs as in RecordPassage; a change to one has to be made in
    // the other.
    if (!rtsp_ || !clips_.enabled)
        return channels;
    const int first = lane == VideoLane::A ? 1 : 3;
    for (int ch = first; ch <= first + 1; ++ch) {
        if (isRtspChannel(ch))
            channels << ch;
    }
    return channels;
}

void THDCameraControl::StatusEventCallBack(qint32 loginHandle, qint32 eventCode, void* response, void* context)
{
    Q_UNUSED(response);
    try {
        CallbackScope scope;
        auto* control = static_cast<THDCameraControl*>(context);
        const auto& live = controllers().live;
        // The context is only compared as an address until it is found in the list, so an event
        // for a controller already destroyed is dropped without touching it. The read lock then
        // keeps the controller alive for the whole call.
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
    // The two parts enclose role and address: a socket failure on channel 1 reads "连接 车头IP：", the
    // address, then " sock失败".
    QString opening;
    QString ending = QStringLiteral(" 失败");
    switch (eventCode) {
    case video::kEventLoggedIn:
        break;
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
        // Channel and address are taken under the lock, but the stream start and the logging come
        // after its release: startStream locks slotsMutex_ itself and calls into the library.
        channel = channelOfLogin(loginHandle);
        if (channel == 0) {
            // Perhaps the answer to a login whose call has not returned yet: kept for it.
            if (loginsInProgress_ > 0 && loginHandle != 0)
                earlyStatus_[loginHandle] = eventCode;
            return;
        }
        address = slot(channel).login.address;
    }
    if (eventCode == video::kEventLoggedIn)
        startStream(channel, loginHandle);
    else
        WriteVideoCameraLog(opening + cameraRole(channel) + QStringLiteral("IP：") + address + ending);
}

void THDCameraControl::startStream(int channel, qint32 loginHandle)
{
    LoginSettings login;
    qint32 oldPlay = 0;
    HDCameraPanel panel;
    {
        std::lock_guard lock(slotsMutex_);
        login = slot(channel).login;
        oldPlay = slot(channel).PlayHandle;
        panel = slot(channel).VideoPanel;
    }
    // After a repeated login the previous stream is stopped first. Whether that worked decides in
    // publishStream if its parameters may be freed at once.
    const bool oldStopped = oldPlay > 0 && net_.IP_NET_DVR_StopRealPlay(oldPlay) == 0;
    // Allocated on the heap because the library gets a pointer to it: handing the ownership to the
    // slot later does not change the address.
    auto params =
        std::make_unique<TRealPlayParams>(TRealPlayParams{login.streamPort, login.bIsTcp, login.streamChoice, 0});
    TRealPlayParams* const libraryParams = params.get();
    // Must exist before the call below and last to the end of the method, so that data for the
    // still unknown handle is kept until the second take.
    StartInProgress starting;
    const qint32 play = net_.IP_NET_DVR_RealPlayEx(loginHandle, login.address, login.userName, login.password,
                                                   &THDCameraControl::RealDataCallBack, libraryParams, nullptr);
    // A header the library sent before the call returned is opened before any later data is fed:
    // the handle is published only afterwards, and what arrives meanwhile is kept as well.
    EarlyStream early;
    {
        std::lock_guard lock(controllers().earlyMutex);
        early = takeEarly(play);
    }
    if (early.header)
        openStream(play, panel, reinterpret_cast<const uchar*>(early.header->constData()),
                   static_cast<qint32>(early.header->size()));
    EarlyStream late;
    {
        // publishStream stores the handle and takes the remaining early data under the mutex
        // RealDataCallBack holds for its lookup. Each callback thus either finds the handle in a
        // slot or has left its data to be taken here.
        std::lock_guard lock(controllers().earlyMutex);
        late = publishStream(channel, loginHandle, play, std::move(params), oldStopped);
    }
    if (late.header)
        openStream(play, panel, reinterpret_cast<const uchar*>(late.header->constData()),
                   static_cast<qint32>(late.header->size()));
    if (const int dropped = early.droppedData + late.droppedData; dropped > 0)
        logFromCallback(QStringLiteral("[W]RealDataCallBack[lRealHandle：%1]%2 个数据包在播放句柄返回前到达, 已丢弃")
                            .arg(play)
                            .arg(dropped));
}

THDCameraControl::EarlyStream THDCameraControl::takeEarly(qint32 playHandle)
{
    // Call with earlyMutex locked. Entries are removed as they are taken, so a second call for the
    // same handle returns only what arrived in between.
    ControllerList& list = controllers();
    EarlyStream early;
    if (const auto it = list.earlyHeaders.find(playHandle); it != list.earlyHeaders.end()) {
        early.header = std::move(it->second);
        list.earlyHeaders.erase(it);
    }
    if (const auto it = list.earlyData.find(playHandle); it != list.earlyData.end()) {
        early.droppedData = it->second;
        list.earlyData.erase(it);
    }
    return early;
}

THDCameraControl::EarlyStream THDCameraControl::publishStream(int channel, qint32 loginHandle, qint32 play,
                                                              std::unique_ptr<TRealPlayParams> params, bool oldStopped)
{
    // The caller already holds earlyMutex, which keeps to the lock order: earlyMutex, then
    // slotsMutex_.
    std::lock_guard lock(slotsMutex_);
    Slot& s = slot(channel);
    if (s.LoginHandle != loginHandle) {
        // Logged out meanwhile: the library may still hold the parameters until the next logout.
        s.retired.push_back(std::move(params));
        return takeEarly(play);
    }
    // If the old stream could not be stopped, the library may still use its parameters, so they
    // are set aside until a logout. Otherwise the assignment below frees them.
    if (s.params && !oldStopped)
        s.retired.push_back(std::move(s.params));
    s.params = std::move(params);
    s.PlayHandle = play;
    return takeEarly(play);
}

void THDCameraControl::RealDataCallBack(qint32 playHandle, qint32 dataType, const uchar* data, qint32 length,
                                        const quint32* values)
{
    try {
        CallbackScope scope;
        THDCameraControl* owner = nullptr;
        HDCameraPanel panel;
        {
            // Held over both the search and keepEarly: otherwise the handle could be published in
            // between, and the data would be kept with nobody left to take it.
            std::lock_guard lock(controllers().earlyMutex);
            for (THDCameraControl* control : controllers().live) {
                int channel = 0;
                std::tie(channel, panel) = control->streamOf(playHandle);
                if (channel != 0) {
                    owner = control;
                    break;
                }
            }
            if (!owner) {
                keepEarly(playHandle, dataType, data, length);
                return;
            }
        }
        // Feeding happens after earlyMutex is released, so a slow player does not hold up other
        // streams' lookups. The callback scope still prevents the owner from being destroyed.
        owner->feedStream(playHandle, panel, dataType, data, length, values);
    } catch (...) {
        logFromCallback(QStringLiteral("[E]RealDataCallBack[lRealHandle：%1]%2")
                            .arg(playHandle)
                            .arg(errorText(std::current_exception())));
    }
}

std::pair<int, HDCameraPanel> THDCameraControl::streamOf(qint32 playHandle) const
{
    std::lock_guard lock(slotsMutex_);
    const int channel = channelOfPlay(playHandle);
    // Channel 0 tells the caller that the stream is not this controller's. The panel is returned
    // as a copy, for use without the lock.
    return {channel, channel != 0 ? slot(channel).VideoPanel : HDCameraPanel{}};
}

void THDCameraControl::feedStream(qint32 playHandle, const HDCameraPanel& panel, qint32 dataType, const uchar* data,
                                  qint32 length, const quint32* values)
{
    // Without values both extra arguments are 0; otherwise at least two must be present. Data
    // types other than stream and header are ignored.
    if (dataType == video::kDataStream)
        player_.IP_TPS_InputVideoData(playHandle, data, length, values ? values[0] : 0, values ? values[1] : 0);
    else if (dataType == video::kDataHeader)
        openStream(playHandle, panel, data, length);
}

void THDCameraControl::openStream(qint32 playHandle, const HDCameraPanel& panel, const uchar* data, qint32 length)
{
    QString error;
    const auto header = VideoStreamHeader::read(data, length, &error);
    if (!header) {
        logFromCallback(QStringLiteral("[E]RealDataCallBack[lRealHandle：%1]%2").arg(playHandle).arg(error));
        return;
    }
    // A header may carry either descriptor or both; they are opened under the numbers 0 and 1
    // before the picture is placed in its area. A panel without a window leaves the stream opened
    // but not shown.
    if (header->videoDescriptor)
        player_.IP_TPS_OpenStream(playHandle, header->videoDescriptor, video::kStreamDescriptorSize, 0,
                                  video::kOpenStreamMode);
    if (header->secondDescriptor)
        player_.IP_TPS_OpenStream(playHandle, header->secondDescriptor, video::kStreamDescriptorSize, 1,
                                  video::kOpenStreamMode);
    if (panel.window != 0)
        player_.IP_TPS_PlayByArea(playHandle, panel.window, panel.left, panel.top, panel.right, panel.bottom);
}

int THDCameraControl::channelOfLogin(qint32 loginHandle) const
{
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        // Call with slotsMutex_ locked. Handle 0 is excluded because slots without a login hold 0
        // and would match it.
        if (slot(ch).LoginHandle == loginHandle && loginHandle != 0)
            return ch;
    }
    return 0;
}

int THDCameraControl::channelOfPlay(qint32 playHandle) const
{
    for (int ch = 1; ch <= kHDCameraChannels; ++ch) {
        // As for logins, 0 marks a slot without a stream and must not match; the result 0 means
        // that no channel plays this handle.
        if (slot(ch).PlayHandle == playHandle && playHandle != 0)
            return ch;
    }
    return 0;
}

} // namespace doruvura
