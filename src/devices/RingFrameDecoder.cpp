/*
 * Turns a run of compressed frames into one decoded picture by feeding them through a short-lived
 * appsrc, decodebin and appsink pipeline. The frames are pushed first, then the end of the stream,
 * and the call blocks on the bus until the decoder has drained, failed or run out of time. No
 * state is kept between calls.
 */
#include "devices/RingFrameDecoder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace doruvura {

namespace {

// decodebin adds its output pad only once it knows the stream, so the link is made here; a further
// pad finds the input taken and stays unlinked.
void linkDecoded(GstElement*, GstPad* pad, gpointer sink)
{
    GstPad* input = gst_element_get_static_pad(static_cast<GstElement*>(sink), "sink");
    if (!gst_pad_is_linked(input))
        gst_pad_link(pad, input);
    gst_object_unref(input);
}

} // namespace

GstSample* decodeLastPicture(const CompressedRing::Span& span, int timeoutMs)
{
    if (span.frames.empty() || !span.caps)
        return nullptr;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    for (GstElement* element : {source, decoder, sink})
        if (element)
            gst_bin_add(GST_BIN(pipeline), element);
    GstSample* picture = nullptr;
    if (source && decoder && sink && gst_element_link(source, decoder)) {
        g_object_set(source, "caps", span.caps.get(), "format", GST_FORMAT_TIME, "max-bytes", guint64(0), nullptr);
        // Only the newest picture is kept (the ones before it are the way to it), and the end is
        // told without waiting for it to be taken.
        g_object_set(sink, "sync", FALSE, "max-buffers", guint(1), "drop", TRUE, "wait-on-eos", FALSE, nullptr);
        g_signal_connect(decoder, "pad-added", G_CALLBACK(linkDecoded), sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        const qint64 originNs = span.frames.front().timeNs;
        for (const RingFrame& frame : span.frames) {
            GstBuffer* copy = gst_buffer_copy(frame.buffer.get());
            // Times count from the first frame: 5.00 s and 5.04 s become 0 and 40 ms. The copy is
            // stamped because the ring's buffer is shared.
            GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) = GstClockTime(frame.timeNs - originNs);
            gst_app_src_push_buffer(GST_APP_SRC(source), copy);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* done = gst_bus_timed_pop_filtered(bus, GstClockTime(timeoutMs) * GST_MSECOND,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        // The end reaches the bus only after the sink has seen it, so the sink then holds the last
        // picture.
        if (done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS)
            picture = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0);
        if (done)
            gst_message_unref(done);
        gst_object_unref(bus);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return picture;
}

} // namespace doruvura
