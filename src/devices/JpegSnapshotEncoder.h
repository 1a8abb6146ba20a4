#pragma once

#include <QByteArray>

#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;
typedef struct _GstCaps GstCaps;

namespace doruvura {

// Encodes decoded pictures as JPEG at their own size with one small GStreamer pipeline (appsrc,
// videoconvert, jpegenc, appsink) that is built for the first picture and kept for the next
// ones of the same format, so that a snapshot costs the encoding and not a pipeline's start.
// Thread-safe: one picture at a time.
class JpegSnapshotEncoder {
public:
    JpegSnapshotEncoder() = default;
    ~JpegSnapshotEncoder();
    JpegSnapshotEncoder(const JpegSnapshotEncoder&) = delete;
    JpegSnapshotEncoder& operator=(const JpegSnapshotEncoder&) = delete;

    // The JPEG bytes of the picture; empty when it cannot be encoded within timeoutMs.
    QByteArray encode(GstSample* picture, int timeoutMs);

private:
    bool prepare(GstCaps* caps);
    void release();

    std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* sink_ = nullptr;
    GstCaps* caps_ = nullptr; // of the pictures the pipeline is built for
};

} // namespace doruvura
