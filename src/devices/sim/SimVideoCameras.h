#pragma once

#include "devices/VideoLibraries.h"
#include "devices/sim/SimWorld.h"

#include <QJsonObject>
#include <QRect>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace doruvura::sim {

// Both video camera libraries as the scenario's video cameras would answer them. Logins are
// answered from the simulator's own thread by the camera's "login" value (a camera the scenario
// does not list is unreachable); a started stream sends a stream header, then stream data every
// frame (a camera with "callbacksInCall" sends its login status, and the header with the first
// data, before the call returns); a stream drawn by area shows a live test picture in its panel; a snapshot saves the
// current picture as a JPEG. Every call is written to the world's journal.
struct SimVideoTiming {
    int loginDelayMs = 50;     // from the login call to its status event
    int frameIntervalMs = 333; // stream data and live pictures, about 3 a second
};

class SimVideoCameras final : public VideoNetLibrary, public VideoPlayerLibrary {
public:
    explicit SimVideoCameras(SimWorld& world, SimVideoTiming timing = {});
    ~SimVideoCameras() override;
    SimVideoCameras(const SimVideoCameras&) = delete;
    SimVideoCameras& operator=(const SimVideoCameras&) = delete;

    // What the simulated libraries still hold, for tests.
    int liveLogins() const;
    int liveStreams() const;
    int pendingTasks() const;

    qint32 IP_NET_DVR_Init() override;
    qint32 IP_NET_DVR_SetStatusEventCallBack(StatusEventCallBackFn callback, void* context) override;
    qint32 IP_NET_DVR_SetRealDataCallBack(RealDataCallBackFn callback, void* context) override;
    qint32 IP_NET_DVR_Login(const QString& address, qint32 port, const QString& userName, const QString& password,
                            void* reserved) override;
    qint32 IP_NET_DVR_StopRealPlay(qint32 playHandle) override;
    qint32 IP_NET_DVR_RealPlayEx(qint32 loginHandle, const QString& address, const QString& userName,
                                 const QString& password, RealDataCallBackFn callback, TRealPlayParams* params,
                                 void* reserved) override;
    qint32 IP_NET_DVR_Logout(qint32 loginHandle) override;
    qint32 IP_NET_DVR_LogoutAll() override;

    qint32 IP_TPS_InputVideoData(qint32 playHandle, const uchar* data, qint32 length, quint32 value1,
                                 quint32 value2) override;
    qint32 IP_TPS_OpenStream(qint32 playHandle, const uchar* descriptor, qint32 descriptorSize, qint32 streamKind,
                             qint32 mode) override;
    qint32 IP_TPS_PlayByArea(qint32 playHandle, PanelHandle window, qint32 left, qint32 top, qint32 right,
                             qint32 bottom) override;
    qint32 IP_TPS_CatchPicByFileName(qint32 playHandle, const QString& path, qint32 format) override;
    qint32 IP_TPS_Stop(qint32 playHandle) override;
    qint32 IP_TPS_ReleaseAll() override;

private:
    using SteadyClock = std::chrono::steady_clock;
    struct Login {
        QString address;
        bool loggedIn = false;
    };
    struct Stream {
        qint32 login = 0;
        QString address;
        RealDataCallBackFn callback = nullptr;
        TRealPlayParams params;
        SteadyClock::time_point started;
        quint32 frames = 0;
        bool opened = false;  // the player has the stream header
        bool stopped = false; // the player was stopped
        PanelHandle window = 0;
        QRect area;
    };
    // What a picture of a stream is drawn from, copied out of the locked state.
    struct PictureSource {
        QString address;
        QString stream;
        qint64 runningMs = 0;
        QSize size;
    };

    void run();
    void schedule(int delayMs, std::function<void()> task); // call with mutex_ held
    void deliverLoginStatus(qint32 login, qint32 event);
    // Sends the stream's next header or data; `scheduleNext` queues the tick after it.
    void streamTick(qint32 play, bool scheduleNext = true);
    // Runs a task on the simulator's thread and waits for it (at once when called there), as a
    // library that calls back before its call returns.
    void runOnOwnThread(const std::function<void()>& task);
    PictureSource pictureSource(qint32 play, const Stream& stream) const;
    void record(const char* call, const QString& address, std::optional<qint32> result, QJsonObject extra = {});
    QString addressOfPlay(qint32 play) const; // call with mutex_ held

    SimWorld& world_;
    const SimVideoTiming timing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool quitting_ = false;
    StatusEventCallBackFn statusCallback_ = nullptr;
    void* statusContext_ = nullptr;
    std::map<qint32, Login> logins_;
    std::map<qint32, Stream> streams_;
    std::multimap<SteadyClock::time_point, std::function<void()>> tasks_;
    std::thread thread_; // last: starts when everything above exists
};

} // namespace doruvura::sim
