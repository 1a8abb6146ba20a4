#pragma once

#include "devices/PanelHandle.h"

#include <QtGlobal>

#include <memory>

namespace doruvura {

// A decoded live picture as it leaves the device code: 32-bit pixels, bytes B, G, R, unused, in
// rows of `stride` bytes. `owner` keeps the bytes valid for as long as a copy of the frame lives.
struct VideoFrame {
    std::shared_ptr<const void> owner;
    const uchar* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Where the RTSP channels hand their live pictures and their offline state. Called from decoder
// threads: an implementation hands over to the window thread and returns without waiting for it.
class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;
    virtual void showFrame(PanelHandle panel, VideoFrame frame) = 0;
    // The channel drawing into this panel lost its stream (or could not get one).
    virtual void showOffline(PanelHandle panel) = 0;
};

} // namespace doruvura
