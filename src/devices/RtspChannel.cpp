#include "devices/RtspChannel.h"

#include "devices/RtspAddress.h"
#include "foundation/LogFiles.h"
#include "foundation/WholeFile.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

namespace doruvura {

namespace {

// rtspsrc's lower transports (GstRTSPLowerTrans).
constexpr guint kTransportUdp = 1;
constexpr guint kTransportTcp = 4;
constexpr guint kJitterBufferMs = 200; // live view: a short jitter buffer
constexpr int kWatchStepMs = 100;
// Encoding takes some 10 ms; the bound only keeps a stuck encoder from holding the window.
constexpr int kSnapshotEncodeTimeoutMs = 2000;

qint64 steadyMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// GStreamer is set up once per process; false (logged once) when it cannot be.
bool gstreamerReady()
{
    static const bool ready = [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error))
            return true;
        WriteVideoCameraLog(QStringLiteral("[E]RTSP unavailable: %1")
                                .arg(QString::fromUtf8(error ? error->message : "gst_init failed")));
        g_clear_error(&error);
        return false;
    }();
    return ready;
}

GstElement* makeElement(const char* factory, QString* missing)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element && missing->isEmpty())
        *missing = QString::fromLatin1(factory);
    return element;
}

// A queue that holds one frame and drops the older one: its consumer never holds up the decoder.
void makeLeaky(GstElement* queue)
{
    g_object_set(queue, "leaky", 2 /* downstream: drop the oldest */, "max-size-buffers", guint(1), "max-size-bytes",
                 guint(0), "max-size-time", guint64(0), nullptr);
}

void configureSink(GstElement* sink)
{
    g_object_set(sink, "sync", FALSE, "max-buffers", guint(1), "drop", TRUE, "enable-last-sample", FALSE, "qos", FALSE,
                 nullptr);
}

bool capsNameStartsWith(GstPad* pad, const char* prefix)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool match = caps && gst_caps_get_size(caps) > 0 &&
                       g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), prefix);
    if (caps)
        gst_caps_unref(caps);
    return match;
}

void linkToSinkPad(GstPad* pad, GstElement* target)
{
    GstPad* sinkPad = gst_element_get_static_pad(target, "sink");
    if (sinkPad && !gst_pad_is_linked(sinkPad))
        gst_pad_link(pad, sinkPad);
    if (sinkPad)
        gst_object_unref(sinkPad);
}

// A live picture mapped for reading while the window holds it.
struct MappedFrame {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    bool mapped = false;

    explicit MappedFrame(GstSample* taken) : sample(taken)
    {
        GstVideoInfo info;
        mapped = gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
                 gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ);
    }
    ~MappedFrame()
    {
        if (mapped)
            gst_video_frame_unmap(&frame);
        gst_sample_unref(sample);
    }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;
};

} // namespace

struct RtspChannel::Pipeline {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstElement* decoder = nullptr;
    GstElement* tee = nullptr;
    GstBus* bus = nullptr;

    ~Pipeline()
    {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL); // joins the streaming threads
            gst_object_unref(pipeline);
        }
        if (bus)
            gst_object_unref(bus);
    }
};

RtspChannel::RtspChannel(RtspChannelSettings settings, VideoFrameSink* sink, RtspTiming timing)
    : settings_(std::move(settings)), sink_(sink), timing_(timing), maskedUrl_(maskedRtspUrl(settings_.url)),
      thread_([this] { run(); })
{}

RtspChannel::~RtspChannel()
{
    {
        std::lock_guard lock(runMutex_);
        stopping_ = true;
        if (bus_)
            gst_bus_post(bus_, gst_message_new_application(nullptr, gst_structure_new_empty("doruvura-stop")));
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(newestMutex_);
    if (newest_)
        gst_sample_unref(newest_);
}

qint64 RtspChannel::msSinceLastFrame() const
{
    const qint64 last = lastFrameMs_.load();
    return last < 0 ? -1 : steadyMs() - last;
}

bool RtspChannel::hasFreshFrame() const
{
    const qint64 age = msSinceLastFrame();
    return age >= 0 && age < kFreshFrameMs;
}

void RtspChannel::setThrottled(bool throttled)
{
    throttled_.store(throttled);
}

void RtspChannel::run()
{
    if (!gstreamerReady())
        return;
    int pauseMs = timing_.firstPauseMs;
    QString lastBuildError;
    while (true) {
        RtspState outcome = RtspState::Unreachable;
        {
            Pipeline pipeline;
            QString error;
            if (build(pipeline, &error)) {
                {
                    std::lock_guard lock(runMutex_);
                    if (stopping_)
                        return;
                    bus_ = pipeline.bus;
                }
                outcome = watch(pipeline);
                std::lock_guard lock(runMutex_);
                bus_ = nullptr;
            } else if (error != lastBuildError) {
                WriteVideoCameraLog(QStringLiteral("[E]RTSP %1: %2").arg(maskedUrl_, error));
                lastBuildError = error;
            }
        } // the pipeline stops here, before the pause
        {
            std::lock_guard lock(runMutex_);
            if (stopping_)
                return;
        }
        const bool hadPlayed = state_.load() == RtspState::Playing;
        report(outcome);
        if (hadPlayed)
            pauseMs = timing_.firstPauseMs;
        waitPause(pauseMs);
        pauseMs = std::min(pauseMs * 2, timing_.maxPauseMs);
    }
}

void RtspChannel::waitPause(int pauseMs)
{
    std::unique_lock lock(runMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return stopping_; });
}

bool RtspChannel::build(Pipeline& p, QString* error)
{
    QString missing;
    p.pipeline = gst_pipeline_new(nullptr);
    p.source = makeElement("rtspsrc", &missing);
    p.decoder = makeElement("decodebin", &missing);
    p.tee = makeElement("tee", &missing);
    GstElement* stillQueue = makeElement("queue", &missing);
    GstElement* stillSink = makeElement("appsink", &missing);
    const bool live = settings_.panel != 0;
    GstElement* liveQueue = live ? makeElement("queue", &missing) : nullptr;
    GstElement* scale = live ? makeElement("videoconvertscale", &missing) : nullptr;
    GstElement* liveCaps = live ? makeElement("capsfilter", &missing) : nullptr;
    GstElement* liveSink = live ? makeElement("appsink", &missing) : nullptr;
    for (GstElement* element :
         {p.source, p.decoder, p.tee, stillQueue, stillSink, liveQueue, scale, liveCaps, liveSink})
        if (element)
            gst_bin_add(GST_BIN(p.pipeline), element);
    if (!missing.isEmpty()) {
        *error = QStringLiteral("GStreamer element %1 missing").arg(missing);
        return false;
    }

    const RtspLogin login = rtspLoginOf(settings_.url, settings_.userName, settings_.password);
    g_object_set(p.source, "location", login.location.toUtf8().constData(), "user-id",
                 login.userName.toUtf8().constData(), "user-pw", login.password.toUtf8().constData(), "protocols",
                 settings_.tcp ? kTransportTcp : kTransportUdp, "latency", kJitterBufferMs, "tcp-timeout",
                 guint64(timing_.connectTimeoutMs) * 1000, "timeout", guint64(timing_.stallMs) * 1000, nullptr);
    g_signal_connect(p.source, "select-stream", G_CALLBACK(&RtspChannel::onSelectStream), this);
    g_signal_connect(p.source, "pad-added", G_CALLBACK(&RtspChannel::onSourcePad), p.decoder);
    g_signal_connect(p.decoder, "pad-added", G_CALLBACK(&RtspChannel::onDecodedPad), p.tee);
    g_signal_connect(p.decoder, "deep-element-added", G_CALLBACK(&RtspChannel::onDecoderElement), this);

    makeLeaky(stillQueue);
    configureSink(stillSink);
    GstAppSinkCallbacks stillCallbacks{};
    stillCallbacks.new_sample = [](GstAppSink* sink, gpointer self) {
        static_cast<RtspChannel*>(self)->onSnapshotSample(sink);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(stillSink), &stillCallbacks, this, nullptr);
    bool linked = gst_element_link_many(p.tee, stillQueue, stillSink, nullptr);
    if (live) {
        makeLeaky(liveQueue);
        configureSink(liveSink);
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                            std::max(settings_.panelSize.width(), 16), "height", G_TYPE_INT,
                                            std::max(settings_.panelSize.height(), 16), nullptr);
        g_object_set(liveCaps, "caps", caps, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks liveCallbacks{};
        liveCallbacks.new_sample = [](GstAppSink* sink, gpointer self) {
            static_cast<RtspChannel*>(self)->onLiveSample(sink);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(liveSink), &liveCallbacks, this, nullptr);
        linked = linked && gst_element_link_many(p.tee, liveQueue, scale, liveCaps, liveSink, nullptr);
    }
    if (!linked) {
        *error = QStringLiteral("GStreamer elements cannot be linked");
        return false;
    }
    p.bus = gst_element_get_bus(p.pipeline);
    lastFrameMs_.store(-1);
    if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the stream cannot be started");
        return false;
    }
    return true;
}

RtspState RtspChannel::watch(Pipeline& p)
{
    const qint64 started = steadyMs();
    while (true) {
        GstMessage* message =
            gst_bus_timed_pop_filtered(p.bus, kWatchStepMs * GST_MSECOND,
                                       GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION));
        const bool played = lastFrameMs_.load() >= 0;
        if (message) {
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            bool refused = false;
            if (type == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                refused =
                    error && error->domain == GST_RESOURCE_ERROR &&
                    (error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED || error->code == GST_RESOURCE_ERROR_NOT_FOUND);
                g_clear_error(&error);
            }
            gst_message_unref(message);
            if (type != GST_MESSAGE_APPLICATION)
                return refused ? RtspState::Refused : played ? RtspState::Lost : RtspState::Unreachable;
        }
        {
            std::lock_guard lock(runMutex_);
            if (stopping_)
                return RtspState::Connecting;
        }
        if (played && msSinceLastFrame() > timing_.stallMs)
            return RtspState::Lost;
        if (!played && steadyMs() - started > timing_.connectTimeoutMs + timing_.stallMs)
            return RtspState::Unreachable;
    }
}

void RtspChannel::report(RtspState outcome)
{
    const RtspState previous = state_.exchange(outcome);
    if (previous == outcome)
        return; // a camera that stays down is logged once, not at every attempt
    const QString opening = outcome == RtspState::Refused ? QStringLiteral("登陆 ") : QStringLiteral("连接 ");
    const QString ending = outcome == RtspState::Lost ? QStringLiteral(" sock失败") : QStringLiteral(" 失败");
    WriteVideoCameraLog(opening + settings_.statusName + QStringLiteral("IP：") + maskedUrl_ + ending);
    if (sink_ && settings_.panel != 0)
        sink_->showOffline(settings_.panel);
}

bool RtspChannel::passToDecoder(bool keyFrame)
{
    if (throttled_.load()) {
        const qint64 now = steadyMs();
        if (keyFrame && (lastThrottledKeyMs_ < 0 || now - lastThrottledKeyMs_ >= kThrottledKeyMs)) {
            lastThrottledKeyMs_ = now;
            return true;
        }
        waitForKeyFrame_ = true;
        return false;
    }
    if (!keyFrame && waitForKeyFrame_)
        return false; // it would refer to a picture the decoder never saw
    waitForKeyFrame_ = false;
    return true;
}

void RtspChannel::onSnapshotSample(GstAppSink* sink)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return;
    {
        std::lock_guard lock(newestMutex_);
        std::swap(newest_, sample);
    }
    if (sample)
        gst_sample_unref(sample);
    lastFrameMs_.store(steadyMs());
    ++decoded_;
    state_.store(RtspState::Playing);
}

void RtspChannel::onLiveSample(GstAppSink* sink)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return;
    if (throttled_.load() || !sink_) {
        gst_sample_unref(sample);
        return;
    }
    auto mapped = std::make_shared<MappedFrame>(sample);
    if (!mapped->mapped)
        return;
    VideoFrame frame;
    frame.bits = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    frame.width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    frame.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    frame.owner = std::move(mapped);
    sink_->showFrame(settings_.panel, std::move(frame));
}

bool RtspChannel::saveSnapshot(const QString& path) const
{
    GstSample* sample = nullptr;
    {
        std::lock_guard lock(newestMutex_);
        if (newest_ && hasFreshFrame())
            sample = gst_sample_ref(newest_);
    }
    if (!sample)
        return false;
    const QByteArray jpeg = encoder_.encode(sample, kSnapshotEncodeTimeoutMs);
    gst_sample_unref(sample);
    const bool written = !jpeg.isEmpty() && WriteWholeFile(path, jpeg);
    return written;
}

int RtspChannel::onSelectStream(GstElement*, unsigned int, GstCaps* caps, void*)
{
    // Only the picture is set up; a camera's sound stream is not fetched at all.
    const GstStructure* stream = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    return stream && g_strcmp0(gst_structure_get_string(stream, "media"), "video") == 0;
}

void RtspChannel::onSourcePad(GstElement*, GstPad* pad, void* decoder)
{
    linkToSinkPad(pad, static_cast<GstElement*>(decoder));
}

void RtspChannel::onDecodedPad(GstElement*, GstPad* pad, void* tee)
{
    if (capsNameStartsWith(pad, "video/x-raw"))
        linkToSinkPad(pad, static_cast<GstElement*>(tee));
}

void RtspChannel::onDecoderElement(GstElement*, GstElement*, GstElement* element, void* self)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    // Inside decodebin only the decoder is one ("Codec/Decoder/Video", jpegdec's "Codec/Decoder/Image").
    if (!klass || !strstr(klass, "Decoder"))
        return;
    GstPad* input = gst_element_get_static_pad(element, "sink");
    if (!input)
        return;
    gst_pad_add_probe(
        input, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer channel) {
            const bool key = !GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT);
            return static_cast<RtspChannel*>(channel)->passToDecoder(key) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
        },
        self, nullptr);
    gst_object_unref(input);
}

} // namespace doruvura
