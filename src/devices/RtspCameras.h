#pragma once

#include "devices/HDCamerasData.h"
#include "devices/RtspChannel.h"

#include <array>
#include <memory>

namespace doruvura {

// The video channels that play over RTSP (those with an RtspUrl in HDCamera.ini), beside the
// camera maker's libraries. The video controller starts, stops and snapshots them; the window
// throttles them while it cannot be seen. UI thread only.
class RtspCameras {
public:
    // The settings record (may be null: no channel is an RTSP channel) and the sink (may be null:
    // no live pictures) must outlive this object.
    RtspCameras(const THDCamerasData* settings, VideoFrameSink* sink, RtspTiming timing = {});
    ~RtspCameras();
    RtspCameras(const RtspCameras&) = delete;
    RtspCameras& operator=(const RtspCameras&) = delete;

    bool isRtspChannel(int channel) const;
    // (Re)starts channel 1..4 with the settings as they are now, drawing into the panel (0: none).
    void start(int channel, PanelHandle panel, QSize panelSize);
    void stop(int channel);
    // The channel runs, its stream plays and has a recent picture.
    bool playing(int channel) const;
    // The running channel, or null.
    const RtspChannel* channel(int channel) const;
    // See RtspChannel::saveSnapshot; false for a channel that does not run.
    bool saveSnapshot(int channel, const QString& path, qint64 momentNs = -1) const;
    void setThrottled(bool throttled);
    // The stream every channel keeps back for clips, now and for channels started later.
    void setKeepSeconds(int seconds);
    // See RtspChannel::recordPassage. A channel that does not run writes no clip: that is logged
    // and reported to the sink at once.
    void recordPassage(int channel, ClipRequest request, const PassageRecordingSink& sink);

private:
    const THDCamerasData* settings_;
    VideoFrameSink* sink_;
    const RtspTiming timing_;
    bool throttled_ = false;
    int keepSeconds_ = RtspChannel::kDefaultKeepSeconds;
    std::array<std::unique_ptr<RtspChannel>, kHDCameraChannels> channels_;
};

} // namespace doruvura
