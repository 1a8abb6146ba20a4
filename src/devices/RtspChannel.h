#pragma once

#include "devices/CompressedRing.h"
#include "devices/JpegSnapshotEncoder.h"
#include "devices/PassageClipRecorder.h"
#include "devices/VideoFrameSink.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GstBus GstBus;
typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;
typedef struct _GstAppSink GstAppSink;
typedef struct _GstPad GstPad;
typedef struct _GstCaps GstCaps;
typedef struct _GstMessage GstMessage;
typedef struct _GstPadProbeInfo GstPadProbeInfo;

namespace doruvura {

// How an RTSP channel stands; each failure state has its own line in the video camera log.
enum class RtspState {
    Connecting,     // opening the stream, no picture yet
    Playing,        // pictures arrive
    BadAddress,     // the address cannot be opened (tried no more), or the camera has no such path
    Refused,        // the camera refused the account
    Unreachable,    // no connection, or no answer within the connect time-out
    NotRtsp,        // the peer answered, but not in RTSP
    BadDescription, // the camera's description (SDP) offers no stream that can be set up
    MissingCodec,   // this machine has no decoder for the camera's stream
    Lost,           // the stream stopped after it had played
};

struct RtspChannelSettings {
    QString url;        // as stored: may carry user and password
    QString userName;   // when the url names none
    QString password;   // when the url has none
    bool tcp = false;   // RTP over the RTSP connection (bIsTcp), else over UDP
    QString statusName; // "车头" or "车身" in the status texts
    PanelHandle panel = 0;
    QSize panelSize; // live pictures are scaled to it
};

struct RtspTiming {
    int connectTimeoutMs = 5000; // TCP connect and each RTSP answer; also the wait for the first picture
    int stallMs = 5000;          // no picture for this long: the stream counts as lost
    int firstPauseMs = 1000;     // pause before a reconnect, doubled after each failure...
    int maxPauseMs = 30000;      // ...up to this
};

// One video channel that plays an RTSP stream with GStreamer on threads of its own: connects,
// decodes, hands live pictures scaled to the panel to the sink, keeps the newest decoded picture
// at the stream's size for snapshots, and reconnects with a growing pause whenever the stream
// fails. The password is handed to the source element apart from the address and appears in no
// log line (the address, and GStreamer's error texts, are logged masked).
//
// Each (re)connect starts a session whose decoder gets nothing before the first key frame: a
// picture decoded without it is grey or half drawn, and is neither shown nor snapshot.
//
// Frames: the decoder feeds two leaky one-frame queues (live picture, snapshot picture), so
// neither the window nor a snapshot ever holds up decoding. Before the decoder, every compressed
// frame goes into the channel's ring (kept whatever is decoded), which serves the clips of
// passages and the snapshots of a moment while only key frames are decoded. The stream counts as
// lost when no data arrives, not when nothing is decoded.
class RtspChannel {
public:
    static constexpr int kFreshFrameMs = 2000;  // a snapshot needs a picture (or data) at most this old
    static constexpr int kThrottledKeyMs = 500; // while throttled, at most one picture per this time
    static constexpr int kMomentWaitMs = 1000;  // a snapshot of a moment waits this long for its frame
    static constexpr int kDefaultKeepSeconds = 7;

    RtspChannel(RtspChannelSettings settings, VideoFrameSink* sink, RtspTiming timing = {});
    // Stops the stream and waits for its threads.
    ~RtspChannel();
    RtspChannel(const RtspChannel&) = delete;
    RtspChannel& operator=(const RtspChannel&) = delete;

    RtspState state() const { return state_.load(); }
    // Pictures decoded since the channel started.
    int decodedPictures() const { return decoded_.load(); }
    // A picture younger than kFreshFrameMs was decoded.
    bool hasFreshFrame() const;
    // Stream data younger than kFreshFrameMs arrived (decoded or not).
    bool receiving() const;
    // Writes the picture of a moment (on the ring clock; by default now), at the stream's size, as
    // a JPEG file: the newest decoded picture while every frame is decoded, else the frame at or
    // right after the moment, decoded from the ring's key frame before it. False (and no file) when
    // there is no such picture or it cannot be encoded or written.
    bool saveSnapshot(const QString& path, qint64 momentNs = -1) const;
    // How much of the compressed stream is kept back (beyond the key frame before it).
    void setKeepSeconds(int seconds);
    // Records a passage's clip from the ring on a recorder thread of its own; returns at once.
    void recordPassage(ClipRequest request, PassageRecordingSink sink);
    // Clips being written.
    int recordingsUnderWay() const;
    // While the window cannot be seen: key frames only (at most one per kThrottledKeyMs) are
    // decoded and no live pictures are made.
    void setThrottled(bool throttled);

private:
    struct Pipeline;
    // How a session ended, with GStreamer's reason (address masked) where it gave one.
    struct Outcome {
        RtspState state;
        QString reason = {};
    };
    void run();
    bool build(Pipeline& pipeline, QString* error);
    Outcome watch(Pipeline& pipeline);
    Outcome outcomeOfError(GstMessage* error, const Pipeline& pipeline, bool played) const;
    void report(const Outcome& outcome);
    void waitPause(int pauseMs);
    void waitUntilStopping();
    // A new session: no picture yet, and none before the first key frame.
    void startSession();
    bool passToDecoder(bool keyFrame);
    void onSnapshotSample(GstAppSink* sink);
    void onLiveSample(GstAppSink* sink);
    qint64 msSinceLastFrame() const;
    qint64 msSinceLastData() const;
    void keepInRing(GstPadProbeInfo* info);
    bool saveDecodedFrom(const CompressedRing::Span& span, const QString& path) const;

    // GStreamer signal handlers; `self` is the channel.
    static int onSelectStream(GstElement* source, unsigned int number, GstCaps* caps, void* self);
    static void onSourcePad(GstElement* source, GstPad* pad, void* self);
    static void onDecodedPad(GstElement* decoder, GstPad* pad, void* self);
    static void onDecoderElement(GstElement* bin, GstElement* subBin, GstElement* element, void* self);

    const RtspChannelSettings settings_;
    VideoFrameSink* const sink_;
    const RtspTiming timing_;
    const QString maskedUrl_;

    std::atomic<RtspState> state_{RtspState::Connecting};
    std::atomic<bool> throttled_{false};
    std::atomic<qint64> lastFrameMs_{-1}; // steady ms of the newest decoded picture
    std::atomic<qint64> lastDataMs_{-1};  // steady ms of the newest compressed frame
    std::atomic<int> decoded_{0};
    // Touched by the decoder's input thread only (and before it starts).
    bool waitForKeyFrame_ = true;
    qint64 lastThrottledKeyMs_ = -1;

    mutable std::mutex newestMutex_;
    GstSample* newest_ = nullptr; // the newest decoded picture at the stream's size
    mutable JpegSnapshotEncoder encoder_;

    CompressedRing ring_;
    mutable std::mutex recordersMutex_;
    std::vector<std::unique_ptr<PassageClipRecorder>> recorders_;

    std::mutex runMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    GstBus* bus_ = nullptr; // of the running pipeline, to wake its watch

    std::thread thread_; // last: starts when everything above exists
};

} // namespace doruvura
