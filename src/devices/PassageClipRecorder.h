#pragma once

#include "devices/CompressedRing.h"
#include "devices/PassageRecording.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace doruvura {

// What one channel records of one passage.
struct ClipRequest {
    QString tag;
    int channel = 0;
    QString relativeBase; // the file's path under the program folder, without its extension
    qint64 momentNs = 0;  // the recognition, on the ring clock
    int preSeconds = 5;
    int postSeconds = 10;
    int stallMs = 5000; // the stream counts as down after this long without a frame
};

// Writes one passage's clip from a channel's ring on a thread of its own, without re-encoding:
// from the key frame at or before the recognition - preSeconds to the first frame at or after
// the recognition + postSeconds (and the camera's latency). H.264 and H.265 go into fragmented MP4 (each second is
// playable as soon as it is written), MJPEG and anything else into Matroska. Reports the closed file (or why there is
// none, or why it is short) to the sink once, from its own thread, and in the video log. Nothing here waits on the
// caller.
class PassageClipRecorder final : RingReader {
public:
    PassageClipRecorder(CompressedRing& ring, ClipRequest request, PassageRecordingSink sink);
    // A clip still being written is closed with what it holds.
    ~PassageClipRecorder();
    PassageClipRecorder(const PassageClipRecorder&) = delete;
    PassageClipRecorder& operator=(const PassageClipRecorder&) = delete;

    bool finished() const { return finished_.load(); }

private:
    struct Muxer;
    void run();
    // Waits for the next frame; false (with the reason) when the stream ended or the clip must stop.
    bool nextFrame(RingFrame* frame, QString* why);
    void report(PassageRecording recording) const;
    void frameArrived(const RingFrame& frame) override;
    void streamEnded(const QString& why) override;

    CompressedRing& ring_;
    const ClipRequest request_;
    const PassageRecordingSink sink_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<RingFrame> pending_;
    QString ended_; // why the stream ended
    bool stopping_ = false;
    std::atomic<bool> finished_{false};

    std::thread thread_; // last: starts when everything above exists
};

} // namespace doruvura
