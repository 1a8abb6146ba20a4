/*
 * Buffers one compressed stream so that readers can go back in time and still start decoding at a
 * key frame. push() hands a frame to the attached readers, stores it, trims the old end and wakes
 * waiters, all under one mutex. The first frame held is a key frame at all times, which both the
 * trimming and the spans rely on.
 */
#include "devices/CompressedRing.h"

#include <gst/gst.h>

#include <algorithm>

namespace doruvura {

qint64 ringClockNs()
{
    static GstClock* const clock = gst_system_clock_obtain(); // kept for the process
    return qint64(gst_clock_get_time(clock));
}

qint64 ringTimeOf(const QDateTime& wall)
{
    // A wall time 3 s ago gives msecsTo = -3000, hence the ring's present time minus 3,000,000,000
    // ns.
    return ringClockNs() + QDateTime::currentDateTime().msecsTo(wall) * 1000000;
}

QDateTime wallTimeOf(qint64 ringNs)
{
    return QDateTime::currentDateTime().addMSecs(-(ringClockNs() - ringNs) / 1000000);
}

BufferRef adoptBuffer(GstBuffer* buffer)
{
    // A shared_ptr made from a null pointer with a deleter still runs that deleter, hence the
    // check.
    return BufferRef(buffer, [](GstBuffer* held) {
        if (held)
            gst_buffer_unref(held);
    });
}

CapsRef adoptCaps(GstCaps* caps)
{
    return CapsRef(caps, [](GstCaps* held) {
        if (held)
            gst_caps_unref(held);
    });
}

void CompressedRing::restart(const QString& why)
{
    std::lock_guard lock(mutex_);
    frames_.clear();
    caps_.reset();
    // The list is emptied first, so a reader hears of the end once and is then no longer attached.
    // It must not call detach() from there, as the mutex is already held.
    for (RingReader* reader : std::exchange(readers_, {}))
        reader->streamEnded(why);
    arrived_.notify_all();
}

void CompressedRing::setCaps(CapsRef caps)
{
    std::lock_guard lock(mutex_);
    caps_ = std::move(caps);
}

void CompressedRing::push(RingFrame frame)
{
    std::lock_guard lock(mutex_);
    if (frames_.empty() && !frame.key)
        return; // nothing can be decoded before the first key frame
    // Readers come before the move below, which would leave them a frame without its buffer.
    for (RingReader* reader : readers_)
        reader->frameArrived(frame);
    frames_.push_back(std::move(frame));
    trim();
    arrived_.notify_all();
}

void CompressedRing::trim()
{
    // With 7 s to keep and the newest frame at 20 s, the limit is 13 s: of key frames at 10, 12
    // and 14 s the one at 12 s becomes the start. If none is old enough, nothing is erased.
    const qint64 oldestKept = frames_.back().timeNs - keepNs_.load();
    // The newest key frame that is old enough starts the ring.
    auto start = frames_.begin();
    for (auto it = frames_.begin(); it != frames_.end() && it->timeNs <= oldestKept; ++it) {
        if (it->key)
            start = it;
    }
    frames_.erase(frames_.begin(), start);
}

CompressedRing::Span CompressedRing::spanSince(qint64 fromNs) const
{
    Span span{caps_, {}};
    auto start = frames_.begin();
    for (auto it = frames_.begin(); it != frames_.end() && it->timeNs <= fromNs; ++it) {
        if (it->key)
            start = it;
    }
    span.frames.assign(start, frames_.end());
    return span;
}

CompressedRing::Span CompressedRing::since(qint64 fromNs) const
{
    std::lock_guard lock(mutex_);
    return spanSince(fromNs);
}

CompressedRing::Span CompressedRing::attach(RingReader* reader, qint64 fromNs)
{
    // Registering and copying under one lock means that no frame is missed or delivered twice
    // between the span and the first frameArrived(). The ring does not own the reader, which must
    // detach before it is destroyed unless its stream has ended.
    std::lock_guard lock(mutex_);
    readers_.push_back(reader);
    return spanSince(fromNs);
}

void CompressedRing::detach(RingReader* reader)
{
    // Once the lock is obtained no callback to this reader is running, and none follows after the
    // removal.
    std::lock_guard lock(mutex_);
    readers_.erase(std::remove(readers_.begin(), readers_.end(), reader), readers_.end());
}

bool CompressedRing::waitFor(qint64 timeNs, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // A restart wakes the waiters too, but an empty ring does not satisfy them: they go on waiting
    // for the new session until the time-out.
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return !frames_.empty() && frames_.back().timeNs >= timeNs; });
}

int CompressedRing::size() const
{
    std::lock_guard lock(mutex_);
    return int(frames_.size());
}

} // namespace doruvura
