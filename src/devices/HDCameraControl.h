#pragma once

#include "devices/ClipSettings.h"
#include "devices/HDCamerasData.h"
#include "devices/PanelHandle.h"
#include "devices/PassageRecording.h"
#include "devices/VideoLibraries.h"
#include "foundation/Clock.h"

#include <QStringList>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace doruvura {

class RtspCameras;

// The lane a video channel films: channels 1 and 2 lane A, 3 and 4 lane B.
enum class VideoLane { A, B };

// The panel a channel's live picture is drawn into: its window and its bounds. A zero window
// means no panel.
struct HDCameraPanel {
    PanelHandle window = 0;
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;
};

// The four video cameras: logs in to them, starts their live streams when the login completes,
// draws them into their panels, saves scene snapshots and has the RTSP channels record clips of
// passages.
//
// Threading: the two library callbacks run on the libraries' threads, everything else on the UI
// thread. One mutex per controller guards the channel slots (handles, panels, the settings taken
// at login, the stream start parameters); it is never held across a library call, because a
// library may wait inside a call for its own callbacks. What a library reports before the call
// that hands out the handle has returned is kept and used once the handle is known: a login
// status that arrives inside IP_NET_DVR_Login, a stream header (and data) inside
// IP_NET_DVR_RealPlayEx.
// The callbacks find their controller through a process-wide list of live controllers, read-
// locked for the whole callback, so a controller is never destroyed under a running callback.
// The callbacks read the settings taken at login, never the settings record, which the UI thread
// may change meanwhile.
class THDCameraControl {
public:
    // The libraries and the settings record (may be null: nothing is logged in) must outlive the
    // controller. Calls IP_NET_DVR_Init.
    THDCameraControl(VideoNetLibrary& net, VideoPlayerLibrary& player, const THDCamerasData* settings,
                     const Clock& clock = systemClock());
    // IP_TPS_ReleaseAll, then IP_NET_DVR_LogoutAll.
    ~THDCameraControl();
    THDCameraControl(const THDCameraControl&) = delete;
    THDCameraControl& operator=(const THDCameraControl&) = delete;

    // Channel 1..4; other channels read as 0 / no panel and are not set.
    qint32 LoginHandle(int channel) const;
    qint32 PlayHandle(int channel) const;
    HDCameraPanel VideoPanel(int channel) const;
    // The console sets the panel right before InitHDCameraChannels for that channel; the picture
    // is placed when the stream header arrives.
    void setVideoPanel(int channel, const HDCameraPanel& panel);

    // The channels with an RTSP address play through these instead of the camera libraries (set
    // once, before the first InitHDCameraChannels; they must outlive the controller's use).
    void setRtspCameras(RtspCameras* rtsp) { rtsp_ = rtsp; }
    bool isRtspChannel(int channel) const;
    // The channel has no live stream: not logged in or not playing (an RTSP channel: no recent picture).
    bool channelDown(int channel) const;

    // Logs in the chosen channels (1..4, 0 = all) whose address is set and not used by a lower
    // channel; the stream starts when the login completes. An RTSP channel starts its stream
    // at once, also when the camera libraries are not there.
    void InitHDCameraChannels(int channel);
    // Stops the player and logs out the chosen channels (1..4, 0 = all); clears their panels.
    void StopChannels(int channel);
    // Saves a JPEG of the current frame of each chosen channel (1..4, 0 = all) that is playing,
    // into <program folder>/image/yyyy-MM/dd, named time + "-020N-" + plate + "-" + GUID + ".jpg"
    // (the plate made safe for a file name). `number` is not used. An empty address of channels
    // 1..3 ends the walk (an RTSP channel's address is its RtspUrl). Returns the saved files relative to the program
    // folder.
    // An RTSP channel gives the picture of `moment` (invalid: now), see RtspChannel::saveSnapshot.
    QStringList CaptureScene(int channel, const QString& plate, const QString& number = {},
                             const QDateTime& moment = {});

    // Applies at the next passage; the channels keep that much of their stream from now on.
    void setClipSettings(const ClipSettings& clips);
    // Where each clip's result goes: once per channel and passage, from the recorder's thread
    // (at once, on the caller's thread, for a channel that does not run). Every result is also in
    // the video log.
    void setPassageRecordingSink(PassageRecordingSink sink) { recordingSink_ = std::move(sink); }
    // Starts a clip of the passage recognised at `moment` on each RTSP channel of the lane, into
    // <program folder>/video/yyyy-MM/dd, named time + "-020N-" + plate + "-" + GUID + ".mp4" (or
    // ".mkv"). Returns at once; `tag` comes back in each result. Nothing while clips are off.
    void RecordPassage(VideoLane lane, const QDateTime& moment, const QString& plate, const QString& tag);
    // The channels CaptureScene(0, …) asks for a snapshot, and those RecordPassage asks for a clip:
    // what a vehicle's evidence should hold.
    QList<int> sceneChannels() const;
    QList<int> passageChannels(VideoLane lane) const;

    // Stream start parameters still held for the libraries (current and superseded streams).
    int streamParamsHeld() const;

    // The library callbacks, in the form the libraries declare.
    static void StatusEventCallBack(qint32 loginHandle, qint32 eventCode, void* response, void* context);
    static void RealDataCallBack(qint32 playHandle, qint32 dataType, const uchar* data, qint32 length,
                                 const quint32* values);

private:
    // What a channel's stream is started with, taken from the settings when it logs in.
    struct LoginSettings {
        QString address;
        QString userName;
        QString password;
        qint32 streamPort = 0;
        qint32 bIsTcp = 0;
        qint32 streamChoice = 0;
    };
    struct Slot {
        qint32 LoginHandle = 0;
        qint32 PlayHandle = 0;
        HDCameraPanel VideoPanel;
        LoginSettings login;
        std::unique_ptr<TRealPlayParams> params;               // of the current stream
        std::vector<std::unique_ptr<TRealPlayParams>> retired; // of streams that may still run
    };

    void loginChannel(int channel, const QString& address);
    // The address a channel is known by: its RTSP address, else its trimmed camera address.
    QString channelAddress(int channel) const;
    void handleStatusEvent(qint32 loginHandle, qint32 eventCode);
    void startStream(int channel, qint32 loginHandle);
    // Publishes a started stream's play handle (when its login is still the channel's) and hands
    // back what the library sent for it before; call with the early streams locked.
    struct EarlyStream {
        std::optional<QByteArray> header; // the last stream header
        int droppedData = 0;
    };
    EarlyStream publishStream(int channel, qint32 loginHandle, qint32 play, std::unique_ptr<TRealPlayParams> params,
                              bool oldStopped);
    // What arrived for a play handle before it was known; call with the early streams locked.
    static EarlyStream takeEarly(qint32 playHandle);
    // The channel and panel of a play handle (channel 0 = none).
    std::pair<int, HDCameraPanel> streamOf(qint32 playHandle) const;
    void feedStream(qint32 playHandle, const HDCameraPanel& panel, qint32 dataType, const uchar* data, qint32 length,
                    const quint32* values);
    void openStream(qint32 playHandle, const HDCameraPanel& panel, const uchar* header, qint32 length);
    // Login and play handle of a channel (1..4), read together.
    std::pair<qint32, qint32> handlesOf(int channel) const;
    // Channel whose handle matches (0 = none); call with the slots locked.
    int channelOfLogin(qint32 loginHandle) const;
    int channelOfPlay(qint32 playHandle) const;
    Slot& slot(int channel) { return slots_[static_cast<size_t>(channel - 1)]; }
    const Slot& slot(int channel) const { return slots_[static_cast<size_t>(channel - 1)]; }

    VideoNetLibrary& net_;
    VideoPlayerLibrary& player_;
    const THDCamerasData* settings_;
    const Clock& clock_;
    RtspCameras* rtsp_ = nullptr;
    ClipSettings clips_;
    PassageRecordingSink recordingSink_;
    mutable std::mutex slotsMutex_;
    std::array<Slot, kHDCameraChannels> slots_;
    int loginsInProgress_ = 0;
    std::map<qint32, qint32> earlyStatus_; // login handle -> status event that came before it
};

} // namespace doruvura
