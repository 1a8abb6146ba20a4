/*
 * Saves a time span of a channel's compressed stream as a file, first from the frames the ring
 * already holds and then from live ones. The ring's side only queues frames and end reasons under
 * the mutex; the recorder's thread, in run(), takes them out through nextFrame() and feeds the
 * Muxer. The Muxer has to be opened, fed and closed in that order, and only the closed file is
 * measured and hashed. Every path through run() detaches from the ring, reports once and then sets
 * finished_.
 */
#include "devices/PassageClipRecorder.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace doruvura {

namespace {

constexpr qint64 kNsPerSecond = 1000000000;
constexpr qint64 kNsPerMs = 1000000;
constexpr guint kFragmentMs = 1000; // what a killed console loses at most
constexpr int kCloseTimeoutMs = 5000;
// A camera sends a picture some 100-300 ms after it took it: the clip runs on by this much, so
// that its last picture was taken after the span's end.
constexpr qint64 kCameraLatencyNs = 500 * kNsPerMs;

struct Container {
    const char* parser; // null: none
    const char* muxer;
    const char* extension;
};

// Null or empty caps give an empty name and so end in the last case: Matroska without a parser.
Container containerFor(const GstCaps* caps)
{
    const gchar* name =
        caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
    if (g_str_equal(name, "video/x-h264"))
        return {"h264parse", "mp4mux", ".mp4"};
    if (g_str_equal(name, "video/x-h265"))
        return {"h265parse", "mp4mux", ".mp4"};
    if (g_str_equal(name, "image/jpeg"))
        return {"jpegparse", "matroskamux", ".mkv"};
    return {nullptr, "matroskamux", ".mkv"};
}

// Reads the file through the hash piece by piece, so the clip is not loaded whole. Empty when it
// cannot be opened or read.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace

// appsrc → parser → muxer → file, fed with the ring's frames re-stamped from 0.
struct PassageClipRecorder::Muxer {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    // Ring time of the first pushed frame, which becomes 0 in the file; -1 until there is one.
    qint64 originNs = -1;

    ~Muxer()
    {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    bool open(const CapsRef& caps, const Container& container, const QString& path)
    {
        pipeline = gst_pipeline_new(nullptr);
        source = gst_element_factory_make("appsrc", nullptr);
        GstElement* parser = container.parser ? gst_element_factory_make(container.parser, nullptr) : nullptr;
        GstElement* muxer = gst_element_factory_make(container.muxer, nullptr);
        GstElement* file = gst_element_factory_make("filesink", nullptr);
        // Whatever was made is handed to the pipeline before the check below, so that the
        // destructor frees it after an early return.
        for (GstElement* element : {source, parser, muxer, file})
            if (element)
                gst_bin_add(GST_BIN(pipeline), element);
        if (!source || !muxer || !file || (container.parser && !parser))
            return false;
        // A max-bytes of 0 lifts appsrc's queue limit, as the stored frames are pushed in one
        // burst.
        g_object_set(source, "caps", caps.get(), "format", GST_FORMAT_TIME, "max-bytes", guint64(0), nullptr);
        if (g_str_equal(container.muxer, "mp4mux"))
            g_object_set(muxer, "fragment-duration", kFragmentMs, nullptr);
        // Unbuffered: each fragment is on disk once muxed, whatever becomes of the process.
        g_object_set(file, "location", path.toLocal8Bit().constData(), "sync", FALSE, "buffer-mode", 2, nullptr);
        // Without a parser the call needs its own form: a null in the argument list would end the
        // list at that point.
        const bool linked = parser ? gst_element_link_many(source, parser, muxer, file, nullptr)
                                   : gst_element_link_many(source, muxer, file, nullptr);
        return linked && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    // Times come from the ring clock; the camera's own stamps only supply the distance between
    // showing and decoding. With an origin of 95 s, a frame at 96 s gets PTS 1000 ms; if its
    // camera stamps were PTS 200 ms and DTS 120 ms, its DTS becomes 920 ms. The first frame would
    // get -80 ms, which is raised to 0 because GstClockTime is unsigned and would wrap.
    bool push(const RingFrame& frame)
    {
        GstBuffer* original = frame.buffer.get();
        if (originNs < 0)
            originNs = frame.timeNs;
        GstBuffer* copy = gst_buffer_copy(original); // shares the compressed bytes
        const qint64 pts = frame.timeNs - originNs;
        const bool reordered = GST_BUFFER_PTS_IS_VALID(original) && GST_BUFFER_DTS_IS_VALID(original);
        const qint64 decodeAhead = reordered ? qint64(GST_BUFFER_PTS(original)) - qint64(GST_BUFFER_DTS(original)) : 0;
        GST_BUFFER_PTS(copy) = GstClockTime(pts);
        GST_BUFFER_DTS(copy) = GstClockTime(std::max<qint64>(0, pts - decodeAhead));
        return gst_app_src_push_buffer(GST_APP_SRC(source), copy) == GST_FLOW_OK;
    }

    // Ends the stream and waits until the muxer has written its last part.
    QString close()
    {
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        GstBus* bus = gst_element_get_bus(pipeline);
        // Waits at most kCloseTimeoutMs for either message; no message means the file was not
        // finished in time. An empty return value means success.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, GstClockTime(kCloseTimeoutMs) * GST_MSECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        QString error;
        if (!message) {
            error = QStringLiteral("文件未能按时写完");
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* gerror = nullptr;
            gst_message_parse_error(message, &gerror, nullptr);
            error = QString::fromUtf8(gerror ? gerror->message : "write error");
            g_clear_error(&gerror);
        }
        if (message)
            gst_message_unref(message);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        return error;
    }
};

PassageClipRecorder::PassageClipRecorder(CompressedRing& ring, ClipRequest request, PassageRecordingSink sink)
    : ring_(ring), request_(std::move(request)), sink_(std::move(sink)), thread_([this] { run(); })
{}

// The flag is set under the mutex so that nextFrame() cannot miss it between its test and its
// sleep. The join also waits for run() to close, hash and report the clip. The ring is held by
// reference and used here, so it has to outlive the recorder.
PassageClipRecorder::~PassageClipRecorder()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ring_.detach(this);
}

// Only queues the frame, so the thread that delivers it does not wait for the muxer. The
// notification comes after the unlock, so the woken thread finds the mutex free.
void PassageClipRecorder::frameArrived(const RingFrame& frame)
{
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(frame);
    }
    wake_.notify_one();
}

// The reason must not be empty: nextFrame() recognises the end of the stream by ended_ having
// text.
void PassageClipRecorder::streamEnded(const QString& why)
{
    {
        std::lock_guard lock(mutex_);
        ended_ = why;
    }
    wake_.notify_one();
}

bool PassageClipRecorder::nextFrame(RingFrame* frame, QString* why)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(request_.stallMs),
                   [this] { return !pending_.empty() || !ended_.isEmpty() || stopping_; });
    // Queued frames go out before a stop or a stream end is looked at, so what had already arrived
    // still gets into the clip.
    if (!pending_.empty()) {
        *frame = std::move(pending_.front());
        pending_.pop_front();
        return true;
    }
    if (stopping_)
        *why = QStringLiteral("通道已停止");
    else if (!ended_.isEmpty())
        *why = ended_;
    else
        *why = QStringLiteral("%1 秒无视频数据").arg(request_.stallMs / 1000.0);
    return false;
}

void PassageClipRecorder::run()
{
    PassageRecording recording;
    recording.tag = request_.tag;
    recording.channel = request_.channel;
    // With the moment at 100 s, 5 s before and 10 s after, the span runs from 95 s to 110.5 s, the
    // last half second being the camera latency.
    const qint64 fromNs = request_.momentNs - request_.preSeconds * kNsPerSecond;
    const qint64 untilNs = request_.momentNs + request_.postSeconds * kNsPerSecond + kCameraLatencyNs;
    CompressedRing::Span span = ring_.attach(this, fromNs);
    // The stream counts as flowing when its newest stored frame is no older than stallMs: with
    // 5000, one 4.2 s old passes and one 6 s old does not.
    const bool flowing =
        !span.frames.empty() && ringClockNs() - span.frames.back().timeNs <= request_.stallMs * kNsPerMs;
    if (!flowing || !span.caps) {
        ring_.detach(this);
        recording.failure = QStringLiteral("通道无视频流, 未录制");
        report(recording);
        finished_.store(true);
        return;
    }

    const Container container = containerFor(span.caps.get());
    recording.path = request_.relativeBase + QString::fromLatin1(container.extension);
    const QString path = programPath(recording.path);
    Muxer muxer;
    if (!ensureFolder(QFileInfo(path).path()) || !muxer.open(span.caps, container, path)) {
        ring_.detach(this);
        recording.failure = QStringLiteral("无法写入录像文件");
        // report() takes an empty path to mean that there is no file.
        recording.path.clear();
        report(recording);
        finished_.store(true);
        return;
    }
    // Normally the first frame is at or before fromNs. If the ring reaches back only to 97.3 s for
    // a start at 95 s, the clip is still made and the text says 2.3 s.
    if (span.frames.front().timeNs > fromNs)
        recording.failure = QStringLiteral("缓存不足, 录像开头晚 %1 秒")
                                .arg(double(span.frames.front().timeNs - fromNs) / kNsPerSecond, 0, 'f', 1);
    const qint64 firstNs = span.frames.front().timeNs;
    qint64 lastNs = firstNs;
    bool complete = false;
    for (const RingFrame& frame : span.frames) {
        muxer.push(frame);
        lastNs = frame.timeNs;
        // The frame that reaches untilNs is written too; stored frames after it are left out.
        complete = frame.timeNs >= untilNs;
        if (complete)
            break;
    }
    // Drops the references to the stored buffers before the wait for live frames.
    span.frames.clear();
    QString cut;
    RingFrame frame;
    while (!complete && nextFrame(&frame, &cut)) {
        muxer.push(frame);
        lastNs = frame.timeNs;
        complete = frame.timeNs >= untilNs;
    }
    // Detached before the slow closing, so that no more frames pile up in pending_.
    ring_.detach(this);
    if (!complete)
        recording.failure = QStringLiteral("%1, 录像不完整").arg(cut);
    // A failure to finish the file replaces an earlier reason for a short clip.
    if (const QString error = muxer.close(); !error.isEmpty())
        recording.failure = error;

    // Size and hash are taken after close(), when the file no longer changes. The duration runs
    // from the first frame's time to the last one's: 94 s to 110.6 s gives 16600 ms.
    recording.start = wallTimeOf(firstNs);
    recording.durationMs = (lastNs - firstNs) / kNsPerMs;
    recording.bytes = QFileInfo(path).size();
    recording.sha256 = sha256Of(path);
    report(recording);
    // Set after the report, so whoever sees finished() true knows that the sink has returned.
    finished_.store(true);
}

// Logs an error line with the reason alone when there is no file, the path and the reason when the
// clip has a failure, and the plain path otherwise. The sink is called last and may be empty.
void PassageClipRecorder::report(PassageRecording recording) const
{
    QString line = QStringLiteral("录像：%1-%2").arg(request_.channel).arg(recording.path);
    if (recording.path.isEmpty())
        line = QStringLiteral("[E]录像：%1-%2").arg(request_.channel).arg(recording.failure);
    else if (!recording.failure.isEmpty())
        line = QStringLiteral("[E]") + line + QLatin1Char(' ') + recording.failure;
    WriteVideoCameraLog(line);
    if (sink_)
        sink_(recording);
}

} // namespace doruvura
