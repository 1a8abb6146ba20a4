/*
 * Decodes a recorded clip with GStreamer and reads the stamp drawn into its frames, so that a test
 * can tell which part of a stream was recorded. readClip pulls grey frames until the end, an error
 * or a timeout, passes them to stampOfGrey, and sums up the outcome in a ClipFrames.
 * stampOfPicture reads the same kind of stamp from a still image, which makes snapshots and clips
 * comparable.
 */
#pragma once

#include "../../tools/rtspsim/PictureStamp.h"

#include <QImage>
#include <QString>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <optional>
#include <vector>

// What decoding a recorded clip from end to end gave: the stamps (PictureStamp.h) of its first and
// last frames, and whether the file played to its end without an error.
struct ClipFrames {
    // Needs all three: the end of the stream was reached, at least one frame was decoded, and no
    // error was waiting on the bus.
    bool playable = false;
    int frames = 0;
    qint64 firstStamp = -1;
    qint64 lastStamp = -1;
    QString error;
};

// Rows lie stride bytes apart, which can be more than width because of padding, so a pixel is at y
// * stride + x and not at y * width + x.
inline qint64 stampOfGrey(const guint8* luma, int stride, int width, int height)
{
    return picture_stamp::read([&](int x, int y) { return int(luma[y * stride + x]); }, width, height);
}

inline qint64 stampOfPicture(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return -1;
    return picture_stamp::read([&](int x, int y) { return qGray(image.pixel(x, y)); }, image.width(), image.height());
}

inline ClipFrames readClip(const QString& path)
{
    gst_init(nullptr, nullptr);
    ClipFrames clip;
    GError* error = nullptr;
    // GRAY8 has one byte per pixel in a single plane, which is what stampOfGrey indexes. With
    // sync=false frames come as fast as they decode, not at playing speed.
    const QString line = QStringLiteral("filesrc name=file ! decodebin ! videoconvert ! video/x-raw,format=GRAY8 ! "
                                        "appsink name=out sync=false");
    GstElement* pipeline = gst_parse_launch(line.toUtf8().constData(), &error);
    if (!pipeline) {
        clip.error = QString::fromUtf8(error ? error->message : "no pipeline");
        g_clear_error(&error);
        return clip;
    }
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    // Set as a property instead of written into the pipeline text, where blanks or quotes in a
    // path would need escaping.
    g_object_set(file, "location", path.toLocal8Bit().constData(), nullptr);
    gst_object_unref(file);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Null means the end of the stream or ten seconds without a frame, so a stuck clip cannot hang
    // the test.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_SECOND)) {
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const qint64 stamp = stampOfGrey(static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                             GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
                                             GST_VIDEO_FRAME_HEIGHT(&frame));
            if (clip.frames == 0)
                clip.firstStamp = stamp;
            clip.lastStamp = stamp;
            ++clip.frames;
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    }
    // Tells the end of the stream from a timeout. It must be asked while the pipeline still runs,
    // because a stopped appsink reports end of stream too.
    clip.playable = gst_app_sink_is_eos(GST_APP_SINK(out)) && clip.frames > 0;
    GstBus* bus = gst_element_get_bus(pipeline);
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        gst_message_parse_error(message, &error, nullptr);
        clip.error = QString::fromUtf8(error ? error->message : "error");
        clip.playable = false;
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_object_unref(out);
    // An element has to be back in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return clip;
}
