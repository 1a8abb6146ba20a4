/*
 * Answers the network and player calls of the video camera libraries from maps of logins and
 * streams, with one worker thread for whatever happens later. The usual path is login, status
 * event, RealPlayEx, stream header, OpenStream and PlayByArea; from then on a tick sends data and
 * also draws a picture through SimWorld. RealPlayEx needs a login whose successful status event
 * has already been delivered. mutex_ guards the maps, the task queue and the status callback.
 * Console callbacks, drawing and journal entries run after it is released, because a callback may
 * call straight back into these methods.
 */
#include "devices/sim/SimVideoCameras.h"

#include "devices/VideoStreamHeader.h"
#include "devices/sim/SimVideoPicture.h"

#include <QJsonArray>
#include <QtEndian>

#include <atomic>
#include <future>

namespace doruvura::sim {

namespace {

constexpr qint32 kFailed = -1;
// Zero means failure for RealPlayEx, whereas the calls that return a status use 0 for success and
// kFailed for failure. Handles start at 1, so a new one is not mistaken for this value.
constexpr qint32 kNoHandle = 0;
constexpr int kStreamDataSize = 1024;
// Upper limit on how long a call waits for its callbacks, so that a blocked or stopping worker
// cannot hold the console for good.
constexpr int kInCallWaitMs = 5000;

// Handles are unique in the process, as a library's are, so that no two simulators hand out the same.
qint32 nextHandle()
{
    // Atomic because several threads may ask at once. Logins and streams draw from the same count,
    // so login 1 may be followed by stream 2.
    static std::atomic<qint32> next{1};
    return next++;
}

// The scenario's camera at an address; an unlisted camera is unreachable.
SimVideoCamera cameraAt(const SimScenario& scenario, const QString& address)
{
    for (const SimVideoCamera& camera : scenario.videoCameras) {
        // Spaces around either address are ignored, and the first match wins when an address is
        // listed twice.
        if (camera.address.trimmed() == address.trimmed())
            return camera;
    }
    // callbacksInCall keeps its default of false here, so an unlisted camera reports its failure
    // from the queue, after loginDelayMs.
    return {address, QStringLiteral("unreachable")};
}

// The status event a camera answers a login with; nothing for "silent".
std::optional<qint32> loginEvent(const SimScenario& scenario, const QString& address)
{
    const QString login = cameraAt(scenario, address).login;
    if (login == QLatin1String("ok"))
        return video::kEventLoggedIn;
    if (login == QLatin1String("refused"))
        return video::kEventLoginFailed;
    if (login == QLatin1String("silent"))
        return std::nullopt;
    // Any other login text, a misspelt one included, ends here and counts as unreachable.
    return video::kEventConnectFailed;
}

// A stream header announcing a video and a second stream, each with its descriptor.
QByteArray streamHeader()
{
    using H = VideoStreamHeader;
    // Sized to end exactly after the second descriptor; the fields not written below stay zero.
    QByteArray header(H::kSecondDescriptorAt + H::kDescriptorSize, '\0');
    header.replace(0, 8, "SIMVIDEO");
    auto* bytes = reinterpret_cast<uchar*>(header.data());
    qToLittleEndian<quint16>(1, bytes + H::kVideoCountAt);
    qToLittleEndian<quint16>(1, bytes + H::kSecondCountAt);
    for (int i = 0; i < H::kDescriptorSize; ++i) {
        // The two descriptors count in opposite directions, 0, 1, 2 against 255, 254, 253, so a
        // mix-up of the two shows in the bytes.
        bytes[H::kVideoDescriptorAt + i] = static_cast<uchar>(i);
        bytes[H::kSecondDescriptorAt + i] = static_cast<uchar>(255 - i);
    }
    return header;
}

// Width and height are limited separately, so the proportions can change: an area of 2000 x 600
// gives 1280 x 600, and one of 20 x 20 gives 64 x 48. A stream without an area yet gets 640 x 360.
QSize pictureSize(const QRect& area)
{
    if (area.isEmpty())
        return {640, 360};
    return {qBound(64, area.width(), 1280), qBound(48, area.height(), 720)};
}

} // namespace

// The world is held by reference and must outlive this object, since the worker uses it until the
// destructor has joined the thread.
SimVideoCameras::SimVideoCameras(SimWorld& world, SimVideoTiming timing)
    : world_(world), timing_(timing), thread_([this] { run(); })
{}

SimVideoCameras::~SimVideoCameras()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the worker cannot check the flag, miss the notification and
        // then sleep forever. The join waits for a task that is already running.
        quitting_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int SimVideoCameras::liveLogins() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(logins_.size());
}

int SimVideoCameras::liveStreams() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(streams_.size());
}

// Counts queued tasks but not the one being run. A task whose login or stream has ended still
// counts until it falls due and finds nothing to do.
int SimVideoCameras::pendingTasks() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(tasks_.size());
}

void SimVideoCameras::run()
{
    std::unique_lock lock(mutex_);
    // The queue is sorted by due time, so its first entry decides how long to sleep. After each
    // wake the loop looks again from the top, which covers spurious wake-ups, an earlier task
    // queued meanwhile and shutdown. Tasks still queued when quitting_ is set are not run.
    while (!quitting_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = tasks_.begin()->first;
        if (SteadyClock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // Taken out of the queue before the lock is released, because the task itself may add
        // entries and other threads may too.
        std::function<void()> task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        // Callbacks run without the lock: the console calls back into the libraries from them.
        lock.unlock();
        task();
        lock.lock();
    }
}

void SimVideoCameras::schedule(int delayMs, std::function<void()> task)
{
    // Tasks with the same due time keep the order in which they were queued. The notification
    // makes the worker recompute its wait in case this task is now the first.
    tasks_.emplace(SteadyClock::now() + std::chrono::milliseconds(delayMs), std::move(task));
    wake_.notify_all();
}

void SimVideoCameras::runOnOwnThread(const std::function<void()>& task)
{
    // A console callback may log in or start a stream from the worker itself. Queueing and waiting
    // there would make the thread wait for itself, so the task runs at once.
    if (std::this_thread::get_id() == thread_.get_id()) {
        task();
        return;
    }
    // Shared with the queued task, because the wait below can time out and leave this function
    // while the task has yet to run. The task is copied into the lambda for the same reason.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        // The caller must not hold mutex_: it is locked here, and the tasks passed in lock it
        // again on the worker.
        std::lock_guard lock(mutex_);
        schedule(0, [task, done] {
            task();
            done->set_value();
        });
    }
    // A simulator that is shutting down runs no more tasks: the call returns anyway.
    finished.wait_for(std::chrono::milliseconds(kInCallWaitMs));
}

// Touches no guarded state, so it is called without mutex_. A missing result leaves the key out,
// which is how callback entries differ from calls in the journal.
void SimVideoCameras::record(const char* call, const QString& address, std::optional<qint32> result, QJsonObject extra)
{
    extra.insert(QStringLiteral("call"), QString::fromLatin1(call));
    extra.insert(QStringLiteral("address"), address);
    if (result)
        extra.insert(QStringLiteral("result"), *result);
    world_.journal().record(std::move(extra));
}

QString SimVideoCameras::addressOfPlay(qint32 play) const
{
    // An unknown handle gives an empty address, so a failed call can still be journalled.
    const auto it = streams_.find(play);
    return it == streams_.end() ? QString() : it->second.address;
}

qint32 SimVideoCameras::IP_NET_DVR_Init()
{
    record(__func__, {}, 0);
    return 0;
}

qint32 SimVideoCameras::IP_NET_DVR_SetStatusEventCallBack(StatusEventCallBackFn callback, void* context)
{
    {
        std::lock_guard lock(mutex_);
        statusCallback_ = callback;
        statusContext_ = context;
    }
    record(__func__, {}, 0);
    return 0;
}

qint32 SimVideoCameras::IP_NET_DVR_SetRealDataCallBack(RealDataCallBackFn callback, void* context)
{
    // Stream data goes to the callback given to RealPlayEx, so this one is accepted and not kept.
    Q_UNUSED(callback);
    Q_UNUSED(context);
    record(__func__, {}, 0);
    return 0;
}

qint32 SimVideoCameras::IP_NET_DVR_Login(const QString& address, qint32 port, const QString& userName,
                                         const QString& password, void* reserved)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    Q_UNUSED(reserved);
    const qint32 handle = nextHandle();
    // No event means a silent camera: the login gets a handle and stays listed, but loggedIn
    // remains false and no stream can start on it.
    const auto event = loginEvent(world_.scenario(), address);
    const bool inCall = cameraAt(world_.scenario(), address).callbacksInCall;
    {
        std::lock_guard lock(mutex_);
        // Stored before the answer is queued or run, since deliverLoginStatus looks the handle up.
        // A login that will be refused is stored too and stays until logout.
        logins_[handle] = Login{address, false};
        if (event && !inCall)
            schedule(timing_.loginDelayMs, [this, handle, event] { deliverLoginStatus(handle, *event); });
    }
    // Outside the lock, as runOnOwnThread requires. The status event normally reaches the journal
    // before the login call's own entry, because that is written after the wait.
    if (event && inCall)
        runOnOwnThread([this, handle, event] { deliverLoginStatus(handle, *event); });
    record(__func__, address, handle, {{QStringLiteral("port"), port}});
    return handle;
}

void SimVideoCameras::deliverLoginStatus(qint32 login, qint32 event)
{
    StatusEventCallBackFn callback = nullptr;
    void* context = nullptr;
    QString address;
    {
        std::lock_guard lock(mutex_);
        const auto it = logins_.find(login);
        if (it == logins_.end())
            return; // logged out before the camera answered
        // Updated before the callback runs, so that the console can start a stream from inside it.
        // Callback and context are copied as a pair under the lock, then used without it.
        it->second.loggedIn = event == video::kEventLoggedIn;
        address = it->second.address;
        callback = statusCallback_;
        context = statusContext_;
    }
    record("StatusEventCallBack", address, std::nullopt, {{QStringLiteral("event"), event}});
    if (callback)
        callback(login, event, nullptr, context);
}

qint32 SimVideoCameras::IP_NET_DVR_RealPlayEx(qint32 loginHandle, const QString& address, const QString& userName,
                                              const QString& password, RealDataCallBackFn callback,
                                              TRealPlayParams* params, void* reserved)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    Q_UNUSED(reserved);
    qint32 play = kNoHandle;
    const bool inCall = cameraAt(world_.scenario(), address).callbacksInCall;
    {
        std::lock_guard lock(mutex_);
        const auto login = logins_.find(loginHandle);
        // Without a delivered login, a callback and parameters no stream is created, and the call
        // returns kNoHandle.
        if (login != logins_.end() && login->second.loggedIn && callback && params) {
            play = nextHandle();
            Stream stream;
            stream.login = loginHandle;
            stream.address = address;
            stream.callback = callback;
            // A copy, so the stream does not depend on the caller's parameters after the call.
            stream.params = *params;
            stream.started = SteadyClock::now();
            streams_.emplace(play, std::move(stream));
            if (!inCall)
                schedule(0, [this, play] { streamTick(play); });
        }
    }
    if (play != kNoHandle && inCall) {
        // The header and the first data, then the ticks go on as usual.
        runOnOwnThread([this, play] {
            // This first tick sends the header and queues nothing; the second sends data frame 1
            // and queues the next, so a single chain of ticks continues from here.
            streamTick(play, false);
            streamTick(play);
        });
    }
    QJsonObject extra;
    if (params) {
        extra.insert(QStringLiteral("streamPort"), params->streamPort);
        extra.insert(QStringLiteral("stream"), params->streamChoice);
    }
    record(__func__, address, play, extra);
    return play;
}

void SimVideoCameras::streamTick(qint32 play, bool scheduleNext)
{
    RealDataCallBackFn callback = nullptr;
    QByteArray data;
    qint32 dataType = video::kDataStream;
    std::array<quint32, 2> values{};
    std::optional<PictureSource> picture;
    PanelHandle window = 0;
    QString address;
    {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(play);
        // Stopping a stream does not search the queue for its tick. The tick still comes due,
        // finds the handle gone and ends the chain.
        if (it == streams_.end())
            return; // stopped: no further ticks
        Stream& stream = it->second;
        callback = stream.callback;
        address = stream.address;
        if (stream.frames == 0) {
            dataType = video::kDataHeader;
            data = streamHeader();
        } else {
            // Frame 0 was the header, so data starts at 1. The fill byte is the low byte of the
            // frame number, which makes frame 256 all zeros again. With a 333 ms interval, frame 3
            // carries the values 3 and 999.
            data = QByteArray(kStreamDataSize, static_cast<char>(stream.frames & 0xff));
            values = {stream.frames, static_cast<quint32>(stream.frames * timing_.frameIntervalMs)};
        }
        ++stream.frames;
        // Needs both OpenStream and PlayByArea. This is decided before the callback below, so a
        // console that opens the stream on receiving the header sees its first picture on the next
        // tick.
        if (stream.opened && !stream.stopped && stream.window != 0) {
            window = stream.window;
            picture = pictureSource(play, stream);
        }
        // Queued before the callback runs, with the delay counted from now; a late tick moves the
        // later ones instead of being caught up.
        if (scheduleNext)
            schedule(timing_.frameIntervalMs, [this, play] { streamTick(play); });
    }
    // Only the header is journalled, which keeps the journal from growing with every frame.
    if (dataType == video::kDataHeader)
        record("RealDataCallBack", address, std::nullopt, {{QStringLiteral("dataType"), dataType}});
    // The data and values are locals of this tick, so the pointers are valid only until the
    // callback returns.
    callback(play, dataType, reinterpret_cast<const uchar*>(data.constData()), static_cast<qint32>(data.size()),
             values.data());
    if (picture)
        world_.showFrame(window,
                         renderVideoTestPicture(picture->size, picture->address, picture->stream, picture->runningMs));
}

// Reads the stream, so the callers hold mutex_; the result is a copy that can be drawn after the
// lock is released.
SimVideoCameras::PictureSource SimVideoCameras::pictureSource(qint32 play, const Stream& stream) const
{
    PictureSource source;
    source.address = stream.address;
    source.stream = QStringLiteral("通道 %1 %2")
                        .arg(play)
                        .arg(stream.params.streamChoice == 0 ? QStringLiteral("主码流") : QStringLiteral("子码流"));
    source.runningMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - stream.started).count();
    source.size = pictureSize(stream.area);
    return source;
}

qint32 SimVideoCameras::IP_NET_DVR_StopRealPlay(qint32 playHandle)
{
    QString address;
    qint32 result = kFailed;
    {
        std::lock_guard lock(mutex_);
        address = addressOfPlay(playHandle);
        // Erasing the entry also ends the ticks. A second stop of the same handle finds nothing
        // and returns kFailed.
        if (streams_.erase(playHandle) > 0)
            result = 0;
    }
    record(__func__, address, result);
    return result;
}

qint32 SimVideoCameras::IP_NET_DVR_Logout(qint32 loginHandle)
{
    QString address;
    qint32 result = kFailed;
    {
        std::lock_guard lock(mutex_);
        const auto it = logins_.find(loginHandle);
        if (it != logins_.end()) {
            address = it->second.address;
            logins_.erase(it);
            // Streams belong to their login and end with it, so a later StopRealPlay for one of
            // them fails.
            std::erase_if(streams_, [loginHandle](const auto& entry) { return entry.second.login == loginHandle; });
            result = 0;
        }
    }
    record(__func__, address, result);
    return result;
}

qint32 SimVideoCameras::IP_NET_DVR_LogoutAll()
{
    {
        std::lock_guard lock(mutex_);
        // The status callback stays registered, and tasks already queued find their handles gone.
        logins_.clear();
        streams_.clear();
    }
    record(__func__, {}, 0);
    return 0;
}

qint32 SimVideoCameras::IP_TPS_InputVideoData(qint32 playHandle, const uchar* data, qint32 length, quint32 value1,
                                              quint32 value2)
{
    Q_UNUSED(value1);
    Q_UNUSED(value2);
    QString address;
    qint32 result = kFailed;
    {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(playHandle);
        // The data is checked for plausibility but not decoded: an opened, running stream accepts
        // any non-null buffer, even of length 0.
        if (it != streams_.end() && it->second.opened && !it->second.stopped && data && length >= 0) {
            address = it->second.address;
            result = 0;
        }
    }
    record(__func__, address, result, {{QStringLiteral("length"), length}});
    return result;
}

qint32 SimVideoCameras::IP_TPS_OpenStream(qint32 playHandle, const uchar* descriptor, qint32 descriptorSize,
                                          qint32 streamKind, qint32 mode)
{
    QString address;
    qint32 result = kFailed;
    {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(playHandle);
        // The descriptor's size must match exactly, while its contents are not compared. Opening
        // is what allows input, snapshots and live pictures.
        if (it != streams_.end() && descriptor && descriptorSize == video::kStreamDescriptorSize) {
            address = it->second.address;
            it->second.opened = true;
            result = 0;
        }
    }
    record(__func__, address, result, {{QStringLiteral("kind"), streamKind}, {QStringLiteral("mode"), mode}});
    return result;
}

qint32 SimVideoCameras::IP_TPS_PlayByArea(qint32 playHandle, PanelHandle window, qint32 left, qint32 top, qint32 right,
                                          qint32 bottom)
{
    QString address;
    qint32 result = kFailed;
    {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(playHandle);
        if (it != streams_.end() && window != 0) {
            address = it->second.address;
            it->second.window = window;
            // QRect corners are inclusive while right and bottom lie just outside the area, hence
            // the minus one: 0, 0, 640, 360 gives a width of 640 and a height of 360.
            it->second.area = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
            result = 0;
        }
    }
    record(__func__, address, result,
           {{QStringLiteral("panel"), QString::number(window)},
            {QStringLiteral("area"), QJsonArray{left, top, right, bottom}}});
    return result;
}

qint32 SimVideoCameras::IP_TPS_CatchPicByFileName(qint32 playHandle, const QString& path, qint32 format)
{
    std::optional<PictureSource> picture;
    QString address;
    {
        std::lock_guard lock(mutex_);
        address = addressOfPlay(playHandle);
        const auto it = streams_.find(playHandle);
        // A snapshot needs an opened stream but no window; without an area it is saved at 640 x
        // 360. Drawing and saving follow outside the lock, so a slow disk does not hold up other
        // calls.
        if (it != streams_.end() && it->second.opened && !it->second.stopped && format == video::kCaptureJpeg)
            picture = pictureSource(playHandle, it->second);
    }
    const bool saved =
        picture &&
        renderVideoTestPicture(picture->size, picture->address, picture->stream, picture->runningMs).save(path, "JPG");
    const qint32 result = saved ? 0 : kFailed;
    record(__func__, address, result, {{QStringLiteral("path"), path}});
    return result;
}

qint32 SimVideoCameras::IP_TPS_Stop(qint32 playHandle)
{
    QString address;
    qint32 result = kFailed;
    {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(playHandle);
        if (it != streams_.end() && !it->second.stopped) {
            address = it->second.address;
            // Ends only the player side: pictures, input and snapshots cease, while the stream
            // keeps its entry and its ticks until StopRealPlay or a logout.
            it->second.stopped = true;
            result = 0;
        }
    }
    record(__func__, address, result);
    return result;
}

qint32 SimVideoCameras::IP_TPS_ReleaseAll()
{
    {
        std::lock_guard lock(mutex_);
        // Marks the streams instead of erasing them, because the network side still owns them.
        for (auto& entry : streams_)
            entry.second.stopped = true;
    }
    record(__func__, {}, 0);
    return 0;
}

} // namespace doruvura::sim
