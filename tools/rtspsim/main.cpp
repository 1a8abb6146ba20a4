// doruvura-rtspsim: a network camera stand-in. Serves a moving test pattern over RTSP on
// 127.0.0.1 at rtsp://127.0.0.1:PORT/stream until SIGTERM or SIGINT. The first line on stdout is
// {"port": N}. With --user the stream asks for that account (basic authentication); the
// password comes from the environment variable DORUVURA_RTSPSIM_PASSWORD. H.264 has a key frame
// every --key-interval seconds (1 by default; real cameras: 1 to 10). With --stamp each picture
// carries the wall-clock time it was taken (PictureStamp.h), for tests that read the moment back.
//
//   doruvura-rtspsim [--port P] [--width W] [--height H] [--fps F] [--codec mjpeg|h264] [--user U]
//                    [--key-interval S] [--stamp]
#include "PictureStamp.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The defaults apply to options left out; port 0 asks the system for a free one.
struct Options {
    int port = 0;
    int width = 320;
    int height = 240;
    int fps = 10;
    int keyIntervalSeconds = 1;
    std::string codec = "mjpeg";
    std::string user;
    gboolean stamp = FALSE;
};

// Fills options from the command line and returns false when GLib rejects an argument or a value
// is out of range. Sizes, frame rate and key interval must be positive, and the codec must be one
// of the two that launchLine knows.
bool parse(int argc, char* argv[], Options& options)
{
    GOptionEntry entries[] = {
        {"port", 0, 0, G_OPTION_ARG_INT, &options.port, "port on 127.0.0.1 (0: a free one)", "P"},
        {"width", 0, 0, G_OPTION_ARG_INT, &options.width, "picture width", "W"},
        {"height", 0, 0, G_OPTION_ARG_INT, &options.height, "picture height", "H"},
        {"fps", 0, 0, G_OPTION_ARG_INT, &options.fps, "pictures a second", "F"},
        {"codec", 0, 0, G_OPTION_ARG_STRING, nullptr, "mjpeg or h264", "C"},
        {"user", 0, 0, G_OPTION_ARG_STRING, nullptr, "account the stream asks for", "U"},
        {"key-interval", 0, 0, G_OPTION_ARG_INT, &options.keyIntervalSeconds, "seconds between H.264 key frames", "S"},
        {"stamp", 0, 0, G_OPTION_ARG_NONE, &options.stamp, "draw the time each picture is taken into it", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    // GLib allocates string results itself, so they land in plain pointers first and are copied
    // into the std::string fields. A pointer that stays null leaves the default in place.
    gchar* codec = nullptr;
    gchar* user = nullptr;
    // The indexes 4 and 5 are the codec and user rows of the table above; inserting or moving a
    // row means changing them too.
    entries[4].arg_data = &codec;
    entries[5].arg_data = &user;
    GOptionContext* context = g_option_context_new("- RTSP camera stand-in");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_add_group(context, gst_init_get_option_group());
    GError* error = nullptr;
    const bool ok = g_option_context_parse(context, &argc, &argv, &error);
    if (!ok)
        std::fprintf(stderr, "doruvura-rtspsim: %s\n", error->message);
    g_clear_error(&error);
    g_option_context_free(context);
    if (codec)
        options.codec = codec;
    if (user)
        options.user = user;
    g_free(codec);
    g_free(user);
    return ok && options.width > 0 && options.height > 0 && options.fps > 0 && options.keyIntervalSeconds > 0 &&
           (options.codec == "mjpeg" || options.codec == "h264");
}

// Builds the pipeline text for the media factory. The raw part fixes I420 because drawStamp writes
// to its three planes, and the identity element named "stamp" is where stampMedia hooks in. The
// payloader must be called pay0, the name by which the RTSP server finds the first stream.
std::string launchLine(const Options& o)
{
    const std::string raw = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=" + std::to_string(o.width) +
                            ",height=" + std::to_string(o.height) + ",framerate=" + std::to_string(o.fps) +
                            "/1 ! videoconvert ! video/x-raw,format=I420 ! identity name=stamp ! ";
    // The key frame distance is counted in pictures: 10 a second with an interval of 2 seconds
    // gives a gop-size of 20. Scene change detection is off so that no extra key frames break this
    // rhythm.
    if (o.codec == "h264")
        return "( " + raw +
               "openh264enc scene-change-detection=false gop-size=" + std::to_string(o.fps * o.keyIntervalSeconds) +
               " ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 )";
    return "( " + raw + "jpegenc ! rtpjpegpay name=pay0 pt=26 )";
}

// Puts basic authentication on the server. The account's token carries the role "viewer" and the
// factory grants that role access and construction, so the two role names must stay equal. A null
// password counts as an empty one.
void requireAccount(GstRTSPServer* server, GstRTSPMediaFactory* factory, const std::string& user, const char* password)
{
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password ? password : "");
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    // The auth object holds its own reference to the token, and the server to the auth object, so
    // the local ones are given up.
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
    gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
}

// Pad probe that draws the current time into a raw picture before it is encoded. A picture whose
// format is unknown or that cannot be mapped passes on unstamped.
GstPadProbeReturn drawStamp(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool known = caps && gst_video_info_from_caps(&video, caps);
    if (caps)
        gst_caps_unref(caps);
    // May return a copy and gives up the old reference, so the probe info must be pointed at the
    // result or the pipeline would go on with a buffer no longer owned.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (!known || !gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    // GLib's clock counts microseconds; the stamp wants milliseconds.
    picture_stamp::draw(g_get_real_time() / 1000, static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width, height);
    const int band = picture_stamp::bandHeight(width, height);
    // 128 is neutral chroma, so the band turns grey and its brightness alone carries the bits.
    for (int plane = 1; plane <= 2; ++plane) {
        auto* chroma = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        // I420 chroma has half the rows, rounded up. At a height of 240 the cells are 24 rows
        // high, the band 48, and 24 chroma rows are cleared.
        for (int y = 0; y < (band + 1) / 2; ++y)
            std::memset(chroma + y * stride, 128, size_t(GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane)));
    }
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

// Runs when the factory has built a media object, and attaches drawStamp behind the identity
// element, where pictures are already I420 but not yet encoded. Both lookups return references
// that are released here.
void stampMedia(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer)
{
    GstElement* bin = gst_rtsp_media_get_element(media);
    if (GstElement* stamp = gst_bin_get_by_name(GST_BIN(bin), "stamp")) {
        GstPad* output = gst_element_get_static_pad(stamp, "src");
        gst_pad_add_probe(output, GST_PAD_PROBE_TYPE_BUFFER, drawStamp, nullptr, nullptr);
        gst_object_unref(output);
        gst_object_unref(stamp);
    }
    gst_object_unref(bin);
}

// GLib calls this from the main loop rather than inside the signal handler, so quitting the loop
// here is allowed. The source then removes itself.
gboolean quit(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char* argv[])
{
    gst_init(&argc, &argv);
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: doruvura-rtspsim [--port P] [--width W] [--height H] [--fps F] "
                             "[--codec mjpeg|h264] [--user U] [--key-interval S] [--stamp]\n");
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    // The service is passed as text; "0" makes the system pick the port, which is only known after
    // attaching.
    const std::string service = std::to_string(options.port);
    gst_rtsp_server_set_service(server, service.c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchLine(options).c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE); // one encoder for every viewer
    // Connected before the server listens, so that the first viewer's media is stamped as well.
    if (options.stamp)
        g_signal_connect(factory, "media-configure", G_CALLBACK(stampMedia), nullptr);
    if (!options.user.empty())
        requireAccount(server, factory, options.user, std::getenv("DORUVURA_RTSPSIM_PASSWORD"));
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    // The mount points take over the factory reference, which is why it is not released here.
    gst_rtsp_mount_points_add_factory(mounts, "/stream", factory);
    g_object_unref(mounts);

    // A null context is the default one, which the loop above also runs; 0 means the attachment
    // failed.
    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "doruvura-rtspsim: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    std::printf("{\"port\": %d}\n", gst_rtsp_server_get_bound_port(server));
    // Whoever started the program waits for this line, and stdout is buffered when it is a pipe.
    std::fflush(stdout);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
