#pragma once

#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;

namespace doruvura {

using BufferRef = std::shared_ptr<GstBuffer>;
using CapsRef = std::shared_ptr<GstCaps>;
// Take over one reference (null stays null).
BufferRef adoptBuffer(GstBuffer* buffer);
CapsRef adoptCaps(GstCaps* caps);

// The clock frames are placed on: GStreamer's monotonic system clock, in ns.
qint64 ringClockNs();
// A wall time on that clock, and back (as the two clocks stand now).
qint64 ringTimeOf(const QDateTime& wall);
QDateTime wallTimeOf(qint64 ringNs);

// A compressed frame as it arrived: when it shows, on the ring clock, and whether it can be decoded on its own.
struct RingFrame {
    BufferRef buffer;
    qint64 timeNs = 0;
    bool key = false;
};

// Gets a ring's frames as they arrive, and the end of the stream they belong to. Both are called
// on the stream's thread with the ring locked: they must only hand the frame on.
class RingReader {
public:
    virtual void frameArrived(const RingFrame& frame) = 0;
    virtual void streamEnded(const QString& why) = 0;

protected:
    ~RingReader() = default;
};

// One channel's stream kept compressed, as it arrived: from the last key frame at least `keepNs`
// older than the newest frame, up to the newest. Clips and on-demand snapshots read from it.
// Thread-safe.
class CompressedRing {
public:
    explicit CompressedRing(qint64 keepNs) : keepNs_(keepNs) {}

    // The frames from the last key frame at or before `fromNs` (the oldest key frame when none is
    // that old) up to the newest, with the stream's caps.
    struct Span {
        CapsRef caps;
        std::vector<RingFrame> frames;
    };

    // A new session starts (or the channel stops): its frames are dropped, readers hear why.
    void restart(const QString& why);
    void setKeepNs(qint64 keepNs) { keepNs_.store(keepNs); }
    void setCaps(CapsRef caps);
    void push(RingFrame frame);

    Span since(qint64 fromNs) const;
    // As since(), and from then on the reader gets every new frame until it is detached.
    Span attach(RingReader* reader, qint64 fromNs);
    void detach(RingReader* reader);
    // Waits at most timeoutMs for a frame at or after timeNs; true when there is one.
    bool waitFor(qint64 timeNs, int timeoutMs) const;
    int size() const;

private:
    Span spanSince(qint64 fromNs) const; // call locked
    void trim();                         // call locked

    std::atomic<qint64> keepNs_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<RingFrame> frames_;
    CapsRef caps_;
    std::vector<RingReader*> readers_;
};

} // namespace doruvura
