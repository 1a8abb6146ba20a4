/*
 * Plays one RTSP camera on a thread of its own: run builds a pipeline, watch waits on its bus
 * until the session ends, report logs the outcome, and a growing pause precedes the next attempt.
 * GStreamer's streaming threads carry the data. A probe at the decoder's input stores the
 * compressed frames in ring_ and decides which are decoded; a tee hands the pictures to newest_
 * and, with a panel, to the window. Snapshots read newest_ or ring_, and clips are recorded from
 * ring_. A pipeline is torn down before the next session or the destructor clears what its
 * callbacks touch.
 */
#include "devices/RtspChannel.h"

#include "devices/RingFrameDecoder.h"
#include "devices/RtspAddress.h"
#include "foundation/LogFiles.h"
#include "foundation/WholeFile.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <utility>

namespace doruvura {

namespace {

// rtspsrc's lower transports (GstRTSPLowerTrans).
constexpr guint kTransportUdp = 1;
constexpr guint kTransportTcp = 4;
constexpr guint kJitterBufferMs = 200; // live view: a short jitter buffer
// The longest that watch sleeps on the bus before it looks at the stall and connect limits again.
constexpr int kWatchStepMs = 100;
// Encoding takes some 10 ms; the bound only keeps a stuck encoder from holding the window.
constexpr int kSnapshotEncodeTimeoutMs = 2000;
// Decoding from a key frame: some 5 ms a frame at 1280x720 here.
constexpr int kSnapshotDecodeTimeoutMs = 3000;
constexpr qint64 kNsPerSecond = 1000000000;

// Milliseconds since the first call, not the time of day. Readings start at 0, so -1 is free to
// mean "never" in the fields that store them.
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
    // Channel threads may arrive here together; the initialisation of a static lets one of them do
    // the work while the others wait for its result.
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

// Records only the first factory that fails, so the caller can create all its elements and check
// once. The new element's floating reference passes to the bin that it is added to.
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

// Pictures are handed over as they arrive instead of by the clock, and a newer one replaces one
// not yet taken. Without the last-sample store the sink keeps no extra reference to a picture.
void configureSink(GstElement* sink)
{
    g_object_set(sink, "sync", FALSE, "max-buffers", guint(1), "drop", TRUE, "enable-last-sample", FALSE, "qos", FALSE,
                 nullptr);
}

bool capsNameStartsWith(GstPad* pad, const char* prefix)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has not negotiated yet has no current caps, so what it could carry is asked
    // instead. Only the first structure is looked at.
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
    // The first pad to arrive gets the input; later ones are left unlinked.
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

    // Takes over the caller's reference to the sample. When mapping fails, mapped stays false and
    // the destructor still releases the sample.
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
    // A copy would unmap and release the same sample twice.
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;
};

// GStreamer's error text for the log: the message and what the debug text adds after its first
// line (source file and element path), on one line.
QString errorDetail(const gchar* message, const gchar* debug)
{
    QString detail = QString::fromUtf8(message ? message : "");
    const QString extra = QString::fromUtf8(debug ? debug : "");
    // With the debug text "file.c(12): f ():\nNo reply" only " No reply" is added; a debug text of
    // a single line adds nothing.
    const qsizetype firstLineEnd = extra.indexOf(QLatin1Char('\n'));
    if (firstLineEnd >= 0)
        detail += QLatin1Char(' ') + extra.mid(firstLineEnd + 1).simplified();
    return detail;
}

// The opening and the ending of a state's line around "<name>IP：<address>".
std::pair<QString, QString> reportTexts(RtspState state)
{
    switch (state) {
    case RtspState::BadAddress:
        return {QStringLiteral("地址 "), QStringLiteral(" 无效")};
    case RtspState::Refused:
        return {QStringLiteral("登陆 "), QStringLiteral(" 失败")};
    case RtspState::NotRtsp:
        return {QStringLiteral("连接 "), QStringLiteral(" 应答无效")};
    case RtspState::BadDescription:
        return {QStringLiteral("连接 "), QStringLiteral(" 媒体描述无效")};
    case RtspState::MissingCodec:
        return {QStringLiteral("解码 "), QStringLiteral(" 缺少解码器")};
    case RtspState::Lost:
        return {QStringLiteral("连接 "), QStringLiteral(" sock失败")};
    case RtspState::Unreachable:
    case RtspState::Connecting:
    case RtspState::Playing:
        break;
    }
    return {QStringLiteral("连接 "), QStringLiteral(" 失败")};
}

} // namespace

// One session's elements. Only pipeline and bus hold references of their own; source, decoder and
// tee belong to the bin and are valid as long as it is. The destructor also clears up after a
// build that stopped halfway, when bus may still be null.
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

// The thread enters run as soon as thread_ is constructed, so the members that run uses must be
// declared before it in the class.
RtspChannel::RtspChannel(RtspChannelSettings settings, VideoFrameSink* sink, RtspTiming timing)
    : settings_(std::move(settings)), sink_(sink), timing_(timing), maskedUrl_(maskedRtspUrl(settings_.url)),
      ring_(kDefaultKeepSeconds * kNsPerSecond), thread_([this] { run(); })
{}

// The order matters: the thread is told to stop and joined first, which also tears down its
// pipeline, so no callback can use this object any more. Only then are the recorders closed and
// the last picture released.
RtspChannel::~RtspChannel()
{
    {
        std::lock_guard lock(runMutex_);
        stopping_ = true;
        // bus_ is set only while watch uses it, and the lock keeps it from being released during
        // the post. The message wakes watch at once instead of at its next step.
        if (bus_)
            gst_bus_post(bus_, gst_message_new_application(nullptr, gst_structure_new_empty("doruvura-stop")));
    }
    // Wakes the thread when it is in a pause or parked on a bad address, where no bus is watched.
    wake_.notify_all();
    thread_.join();
    ring_.restart(QStringLiteral("通道已停止"));
    {
        std::lock_guard lock(recordersMutex_);
        recorders_.clear(); // each closes its file with what it holds
    }
    std::lock_guard lock(newestMutex_);
    if (newest_)
        gst_sample_unref(newest_);
}

qint64 RtspChannel::msSinceLastFrame() const
{
    // Loaded once, so that a reset to -1 by a new session cannot slip in between the test and the
    // subtraction.
    const qint64 last = lastFrameMs_.load();
    return last < 0 ? -1 : steadyMs() - last;
}

// Counts compressed frames at the decoder's input, including those that are then dropped, so it
// stays small while throttling makes pictures rare.
qint64 RtspChannel::msSinceLastData() const
{
    const qint64 last = lastDataMs_.load();
    return last < 0 ? -1 : steadyMs() - last;
}

bool RtspChannel::hasFreshFrame() const
{
    const qint64 age = msSinceLastFrame();
    return age >= 0 && age < kFreshFrameMs;
}

bool RtspChannel::receiving() const
{
    const qint64 age = msSinceLastData();
    return age >= 0 && age < kFreshFrameMs;
}

void RtspChannel::setThrottled(bool throttled)
{
    // The streaming threads read this at the next frame; the pipeline is not rebuilt.
    throttled_.store(throttled);
}

// The channel's thread: one pass of the loop is one session. Only a stop ends the loop, while a
// failed build, an error, a stall or the end of the stream leads to a pause and another attempt.
void RtspChannel::run()
{
    if (!gstreamerReady())
        return;
    // An address that cannot be opened stays so until the settings change (and the channel with them).
    if (const RtspAddressProblem problem = rtspAddressProblem(settings_.url); problem != RtspAddressProblem::None) {
        report({RtspState::BadAddress, rtspAddressProblemText(problem)});
        waitUntilStopping();
        return;
    }
    int pauseMs = timing_.firstPauseMs;
    QString lastBuildError;
    while (true) {
        // Stands for a build that failed; otherwise the result of watch replaces it.
        Outcome outcome{RtspState::Unreachable, {}};
        {
            Pipeline pipeline;
            QString error;
            if (build(pipeline, &error)) {
                {
                    std::lock_guard lock(runMutex_);
                    // A stop that came during build found no bus_ to post to, so it is caught
                    // here, under the same lock that publishes the bus.
                    if (stopping_)
                        return;
                    bus_ = pipeline.bus;
                }
                outcome = watch(pipeline);
                std::lock_guard lock(runMutex_);
                bus_ = nullptr;
            } else if (error != lastBuildError) {
                // The same build error returns at each attempt, so it is logged only when its text
                // changes.
                WriteVideoCameraLog(QStringLiteral("[E]RTSP %1: %2").arg(maskedUrl_, error));
                lastBuildError = error;
            }
        } // the pipeline stops here, before the pause
        // Called after the pipeline is gone, so that no late frame of the old session can follow
        // the restart.
        ring_.restart(QStringLiteral("视频流中断"));
        {
            std::lock_guard lock(runMutex_);
            if (stopping_)
                return;
        }
        // Read before report overwrites the state.
        const bool hadPlayed = state_.load() == RtspState::Playing;
        report(outcome);
        // A session that had pictures starts the pauses afresh. With a first pause of 1 s and a
        // maximum of 5 s, failures in a row wait 1, 2, 4, 5, 5 s.
        if (hadPlayed)
            pauseMs = timing_.firstPauseMs;
        waitPause(pauseMs);
        pauseMs = std::min(pauseMs * 2, timing_.maxPauseMs);
    }
}

void RtspChannel::waitPause(int pauseMs)
{
    std::unique_lock lock(runMutex_);
    // The condition is tested before sleeping too, so a stop that came just before is not missed,
    // and a chance wake-up does not shorten the pause.
    wake_.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return stopping_; });
}

void RtspChannel::waitUntilStopping()
{
    std::unique_lock lock(runMutex_);
    wake_.wait(lock, [this] { return stopping_; });
}

// Creates the elements, adds them to the bin and starts playing. On false, error holds the text
// and the caller's Pipeline still owns whatever was made.
bool RtspChannel::build(Pipeline& p, QString* error)
{
    QString missing;
    p.pipeline = gst_pipeline_new(nullptr);
    p.source = makeElement("rtspsrc", &missing);
    p.decoder = makeElement("decodebin", &missing);
    p.tee = makeElement("tee", &missing);
    GstElement* stillQueue = makeElement("queue", &missing);
    GstElement* stillSink = makeElement("appsink", &missing);
    // Without a panel the whole live branch is left out, and only the branch for snapshots hangs
    // on the tee.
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
    // The account goes in properties of its own, so the location carries no user or password
    // before its host. Both timeouts are in microseconds: 5000 ms becomes 5000000. They are cast
    // because a variadic call does not widen an argument to the 64 bits that the property reads.
    g_object_set(p.source, "location", login.location.toUtf8().constData(), "user-id",
                 login.userName.toUtf8().constData(), "user-pw", login.password.toUtf8().constData(), "protocols",
                 settings_.tcp ? kTransportTcp : kTransportUdp, "latency", kJitterBufferMs, "tcp-timeout",
                 guint64(timing_.connectTimeoutMs) * 1000, "timeout", guint64(timing_.stallMs) * 1000, nullptr);
    // rtspsrc and decodebin add their pads while running, so these two links cannot be made here.
    // The handlers get bare pointers, which hold because the pipeline ends before this object
    // does.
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
    // The struct is copied by the call, so a local one will do. The callback runs on a streaming
    // thread.
    gst_app_sink_set_callbacks(GST_APP_SINK(stillSink), &stillCallbacks, this, nullptr);
    bool linked = gst_element_link_many(p.tee, stillQueue, stillSink, nullptr);
    if (live) {
        makeLeaky(liveQueue);
        configureSink(liveSink);
        // The picture is converted and scaled to the panel's size inside the pipeline, so the
        // window gets it ready to draw. A panel not laid out yet, 0 by 0, asks for 16 by 16, since
        // a size of 0 could not be negotiated.
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                            std::max(settings_.panelSize.width(), 16), "height", G_TYPE_INT,
                                            std::max(settings_.panelSize.height(), 16), nullptr);
        g_object_set(liveCaps, "caps", caps, nullptr);
        // The capsfilter holds its own reference by now.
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
    // Must come before PLAYING, which starts the threads that use the fields reset here.
    startSession();
    if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the stream cannot be started");
        return false;
    }
    return true;
}

// Blocks until the session is over and says why. Errors and the end of the stream come over the
// bus; a camera that just falls silent is found by the time checks after each step.
RtspChannel::Outcome RtspChannel::watch(Pipeline& p)
{
    const qint64 started = steadyMs();
    while (true) {
        GstMessage* message =
            gst_bus_timed_pop_filtered(p.bus, kWatchStepMs * GST_MSECOND,
                                       GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION));
        // Stays true for the rest of the session once a picture came, since only startSession sets
        // the time back to -1.
        const bool played = lastFrameMs_.load() >= 0;
        if (message) {
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            const Outcome outcome = type == GST_MESSAGE_ERROR
                                        ? outcomeOfError(message, p, played)
                                        : Outcome{played ? RtspState::Lost : RtspState::Unreachable};
            gst_message_unref(message);
            // The application message only wakes the loop; stopping_ below decides whether to
            // leave.
            if (type != GST_MESSAGE_APPLICATION)
                return outcome;
        }
        {
            std::lock_guard lock(runMutex_);
            // This value is never reported: run sees stopping_ too and returns first.
            if (stopping_)
                return {RtspState::Connecting};
        }
        // Data, not pictures: while only key frames are decoded, pictures can be seconds apart.
        if (played && msSinceLastData() > timing_.stallMs)
            return {RtspState::Lost};
        // Before the first picture the limit is both times together: 5000 ms to connect and 10000
        // ms of stall give up after 15000 ms, even when data is arriving.
        if (!played && steadyMs() - started > timing_.connectTimeoutMs + timing_.stallMs)
            return {RtspState::Unreachable};
    }
}

// Turns a bus error into a state by its domain and code. Errors that match no case keep the
// general one: Lost after a picture was seen, Unreachable before.
RtspChannel::Outcome RtspChannel::outcomeOfError(GstMessage* message, const Pipeline& p, bool played) const
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const QString detail = errorDetail(error ? error->message : nullptr, debug);
    // The elements that decodebin creates post their errors in their own name, so its descendants
    // count as decoding too.
    const bool fromDecoding = GST_MESSAGE_SRC(message) == GST_OBJECT(p.decoder) ||
                              gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(p.decoder));
    RtspState state = played ? RtspState::Lost : RtspState::Unreachable;
    if (error && error->domain == GST_RESOURCE_ERROR) {
        if (error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
            state = RtspState::Refused;
        else if (error->code == GST_RESOURCE_ERROR_NOT_FOUND)
            state = RtspState::BadAddress; // the camera has no such path (404)
        // rtspsrc's only sign of an answer that is no RTSP is in its (untranslated) debug text.
        else if (error->code == GST_RESOURCE_ERROR_READ && debug && strstr(debug, "(Parse error)"))
            state = RtspState::NotRtsp;
    } else if (error && error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) {
        state = RtspState::MissingCodec; // decodebin found no decoder for what the camera sends
    } else if (error && error->domain == GST_STREAM_ERROR) {
        if (fromDecoding &&
            (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND || error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND))
            state = RtspState::MissingCodec;
        else if (!fromDecoding && !played)
            state = RtspState::BadDescription; // rtspsrc: no stream of the description could be set up
    }
    g_clear_error(&error);
    g_free(debug);
    // Masked before it is cut, so that no part of a secret is left; a missing decoder's caps are long.
    constexpr int kMaxReason = 200;
    return {state, maskedRtspSecretsIn(detail, settings_.url).left(kMaxReason)};
}

void RtspChannel::report(const Outcome& outcome)
{
    // The streaming thread sets Playing at each picture, so a camera that played and is lost again
    // differs from the last reported state and gets a new line. A loss followed by failed attempts
    // logs Lost once, then Unreachable once.
    const RtspState previous = state_.exchange(outcome.state);
    if (previous == outcome.state)
        return; // a camera that stays down is logged once, not at every attempt
    const auto [opening, ending] = reportTexts(outcome.state);
    QString line = opening + settings_.statusName + QStringLiteral("IP：") + maskedUrl_ + ending;
    if (!outcome.reason.isEmpty())
        line += QStringLiteral(" (") + outcome.reason + QLatin1Char(')');
    WriteVideoCameraLog(line);
    if (sink_ && settings_.panel != 0)
        sink_->showOffline(settings_.panel);
}

// Clears what the last session left, so that its picture and times cannot pass for the new one's.
// state_ is left alone, because report compares the next outcome with it.
void RtspChannel::startSession()
{
    lastFrameMs_.store(-1);
    lastDataMs_.store(-1);
    waitForKeyFrame_ = true; // no streaming thread runs yet
    lastThrottledKeyMs_ = -1;
    std::lock_guard lock(newestMutex_);
    if (newest_)
        gst_sample_unref(std::exchange(newest_, nullptr));
}

// Decides for each compressed frame whether the decoder gets it. While throttled only key frames
// pass, at least kThrottledKeyMs apart, as they can be decoded alone. Afterwards the frames up to
// the next key frame are still held back.
bool RtspChannel::passToDecoder(bool keyFrame)
{
    if (throttled_.load()) {
        const qint64 now = steadyMs();
        if (keyFrame && (lastThrottledKeyMs_ < 0 || now - lastThrottledKeyMs_ >= kThrottledKeyMs)) {
            lastThrottledKeyMs_ = now;
            return true;
        }
        // The dropped frame leaves a gap, and frames that build on it could not be decoded
        // correctly even once throttling ends.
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
        // After the swap sample holds the older picture, or null at the first one, and it is
        // released outside the lock.
        std::swap(newest_, sample);
    }
    if (sample)
        gst_sample_unref(sample);
    lastFrameMs_.store(steadyMs());
    ++decoded_;
    // Set only by a decoded picture, so a connection that delivers none never counts as playing.
    state_.store(RtspState::Playing);
}

void RtspChannel::onLiveSample(GstAppSink* sink)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return;
    // Nobody would draw it, so mapping is spared; the picture for snapshots comes through the
    // other branch.
    if (throttled_.load() || !sink_) {
        gst_sample_unref(sample);
        return;
    }
    // The sample belongs to mapped from here on, so the early return below releases it as well.
    auto mapped = std::make_shared<MappedFrame>(sample);
    if (!mapped->mapped)
        return;
    VideoFrame frame;
    // BGRx keeps its pixels in a single plane. A row can be longer than width times 4 bytes, so a
    // reader has to step by stride.
    frame.bits = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    frame.width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);
    frame.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    // Keeps the pixels mapped for as long as the window holds the frame; moved last because the
    // lines above still read mapped.
    frame.owner = std::move(mapped);
    sink_->showFrame(settings_.panel, std::move(frame));
}

// Writes a JPEG of the newest picture when pictures are fresh. Otherwise it decodes one from the
// ring, which may block the caller for the wait, the decoding and the encoding together. False
// means that no file was completely written.
bool RtspChannel::saveSnapshot(const QString& path, qint64 momentNs) const
{
    GstSample* sample = nullptr;
    if (!throttled_.load()) {
        std::lock_guard lock(newestMutex_);
        // The reference is taken under the lock, as the streaming thread could otherwise swap the
        // picture out and release it.
        if (newest_ && hasFreshFrame())
            sample = gst_sample_ref(newest_);
    }
    if (!sample) {
        if (!receiving())
            return false;
        // Only key frames are decoded: the moment's frame is decoded from the key frame before it.
        const qint64 moment = momentNs >= 0 ? momentNs : ringClockNs();
        // The moment may be so recent that its frame has not arrived yet; the wait is bounded.
        ring_.waitFor(moment, kMomentWaitMs);
        CompressedRing::Span span = ring_.since(moment);
        const auto after = std::find_if(span.frames.begin(), span.frames.end(),
                                        [moment](const RingFrame& frame) { return frame.timeNs >= moment; });
        // The last frame pushed becomes the picture, so the run ends with the first frame at or
        // after the moment. With frames at 0, 40, 80 and 120 and the moment at 70, it ends at 80;
        // if none is that late, the whole run is used.
        if (after != span.frames.end())
            span.frames.erase(after + 1, span.frames.end());
        sample = decodeLastPicture(span, kSnapshotDecodeTimeoutMs);
        if (!sample)
            return false;
    }
    const QByteArray jpeg = encoder_.encode(sample, kSnapshotEncodeTimeoutMs);
    gst_sample_unref(sample);
    // An empty result means that encoding failed, and then path is not touched.
    const bool written = !jpeg.isEmpty() && WriteWholeFile(path, jpeg);
    return written;
}

void RtspChannel::setKeepSeconds(int seconds)
{
    ring_.setKeepNs(qint64(seconds) * kNsPerSecond);
}

void RtspChannel::recordPassage(ClipRequest request, PassageRecordingSink sink)
{
    // Replaces whatever the caller set, so clips and watch share one stall limit.
    request.stallMs = timing_.stallMs;
    std::lock_guard lock(recordersMutex_);
    // Finished recorders are removed only here and in the destructor, which is why
    // recordingsUnderWay has to skip them.
    std::erase_if(recorders_, [](const auto& recorder) { return recorder->finished(); });
    recorders_.push_back(std::make_unique<PassageClipRecorder>(ring_, std::move(request), std::move(sink)));
}

int RtspChannel::recordingsUnderWay() const
{
    std::lock_guard lock(recordersMutex_);
    return int(std::count_if(recorders_.begin(), recorders_.end(),
                             [](const auto& recorder) { return !recorder->finished(); }));
}

// Runs on the streaming thread for what reaches the decoder's input. The caps are stored too,
// because the compressed frames cannot be decoded later without them.
void RtspChannel::keepInRing(GstPadProbeInfo* info)
{
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            // The event only lends its caps, so the ring's copy needs a reference of its own.
            ring_.setCaps(adoptCaps(gst_caps_ref(caps)));
        }
        return;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    lastDataMs_.store(steadyMs());
    // Placed by its arrival: a frame that came before a recognition was taken before it.
    ring_.push({adoptBuffer(gst_buffer_ref(buffer)), ringClockNs(),
                !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)});
}

int RtspChannel::onSelectStream(GstElement*, unsigned int, GstCaps* caps, void*)
{
    // Only the picture is set up; a camera's sound stream is not fetched at all.
    const GstStructure* stream = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    // Zero makes rtspsrc skip the stream. Caps without a structure or a media name count as no
    // video.
    return stream && g_strcmp0(gst_structure_get_string(stream, "media"), "video") == 0;
}

void RtspChannel::onSourcePad(GstElement*, GstPad* pad, void* decoder)
{
    linkToSinkPad(pad, static_cast<GstElement*>(decoder));
}

void RtspChannel::onDecodedPad(GstElement*, GstPad* pad, void* tee)
{
    // Only raw video goes on, as both branches behind the tee handle nothing else.
    if (capsNameStartsWith(pad, "video/x-raw"))
        linkToSinkPad(pad, static_cast<GstElement*>(tee));
}

// Called for each element that decodebin creates inside itself, and puts the probe on the one that
// decodes. The decoder is not known before the stream is, so this cannot be done in build.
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
    // The ring takes every frame (and the caps) before the decoder's input decides what is decoded.
    gst_pad_add_probe(
        input, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad*, GstPadProbeInfo* info, gpointer self) {
            auto* channel = static_cast<RtspChannel*>(self);
            channel->keepInRing(info);
            // Events go through even while frames are dropped, or the decoder would miss the caps
            // and the end of the stream.
            if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER))
                return GST_PAD_PROBE_OK;
            const bool key = !GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT);
            return channel->passToDecoder(key) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
        },
        self, nullptr);
    // The probe belongs to the pad and stays after this reference is given back.
    gst_object_unref(input);
}

} // namespace doruvura
