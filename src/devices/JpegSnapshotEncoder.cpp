/*
 * Turns a decoded picture into JPEG bytes by pushing it through a pipeline that stays running
 * between calls. encode() holds the mutex throughout, since prepare() and release() change the
 * shared pipeline pointers without locking. A refused push or a missed deadline tears the pipeline
 * down, and the next picture builds a new one.
 */
#include "devices/JpegSnapshotEncoder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace doruvura {

JpegSnapshotEncoder::~JpegSnapshotEncoder()
{
    release();
}

// source_ and sink_ are borrowed from the bin, so dropping the pipeline ends them too; GStreamer
// requires the NULL state before the last reference goes.
void JpegSnapshotEncoder::release()
{
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    if (caps_)
        gst_caps_unref(caps_);
    pipeline_ = source_ = sink_ = nullptr;
    caps_ = nullptr;
}

bool JpegSnapshotEncoder::prepare(GstCaps* caps)
{
    if (pipeline_ && caps_ && gst_caps_is_equal(caps, caps_))
        return true;
    release();
    pipeline_ = gst_pipeline_new(nullptr);
    source_ = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* encoder = gst_element_factory_make("jpegenc", nullptr);
    sink_ = gst_element_factory_make("appsink", nullptr);
    bool ready = source_ && convert && encoder && sink_;
    // Elements that were made go into the bin even when another is missing, so that release()
    // frees them with the pipeline.
    for (GstElement* element : {source_, convert, encoder, sink_})
        if (element)
            gst_bin_add(GST_BIN(pipeline_), element);
    if (ready) {
        g_object_set(source_, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        g_object_set(sink_, "sync", FALSE, "max-buffers", guint(1), "drop", FALSE, nullptr);
        ready = gst_element_link_many(source_, convert, encoder, sink_, nullptr) &&
                gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    if (!ready) {
        release();
        return false;
    }
    // Set only on success; the reference keeps the caps valid for comparison after the sample is
    // gone.
    caps_ = gst_caps_ref(caps);
    return true;
}

QByteArray JpegSnapshotEncoder::encode(GstSample* picture, int timeoutMs)
{
    std::lock_guard lock(mutex_);
    GstCaps* caps = gst_sample_get_caps(picture);
    GstBuffer* buffer = gst_sample_get_buffer(picture);
    if (!caps || !buffer || !prepare(caps))
        return {};
    // The picture's time stamps belong to its stream; this pipeline never waits on a clock.
    GstBuffer* input = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(input) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(input) = GST_CLOCK_TIME_NONE;
    // The push takes over input whatever it returns, so input is not unreferenced here.
    if (gst_app_src_push_buffer(GST_APP_SRC(source_), input) != GST_FLOW_OK) {
        release(); // rebuilt for the next picture
        return {};
    }
    GstSample* encoded = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), GstClockTime(timeoutMs) * GST_MSECOND);
    if (!encoded) {
        release(); // a late picture must not come out for the next request
        return {};
    }
    QByteArray jpeg;
    GstMapInfo map;
    GstBuffer* output = gst_sample_get_buffer(encoded);
    if (output && gst_buffer_map(output, &map, GST_MAP_READ)) {
        // Copies the bytes, which are valid only until the unmap.
        jpeg = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
        gst_buffer_unmap(output, &map);
    }
    gst_sample_unref(encoded);
    return jpeg;
}

} // namespace doruvura
