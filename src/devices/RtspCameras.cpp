/*
 * Keeps one RtspChannel per channel number and passes the callers' requests on to it. A slot is
 * filled by start and emptied by stop, and an empty slot means that the channel does not run. The
 * throttle and the keep time are also remembered here, so that a channel started later gets the
 * same values as those already running.
 */
#include "devices/RtspCameras.h"

#include "foundation/LogFiles.h"

namespace doruvura {

namespace {
// Guards the slot index: channel 1 is slot 0, and a number outside the range must not reach
// channels_.
bool validChannel(int channel)
{
    return channel >= 1 && channel <= kHDCameraChannels;
}
} // namespace

RtspCameras::RtspCameras(const THDCamerasData* settings, VideoFrameSink* sink, RtspTiming timing)
    : settings_(settings), sink_(sink), timing_(timing)
{}

RtspCameras::~RtspCameras() = default;

bool RtspCameras::isRtspChannel(int channel) const
{
    return settings_ && settings_->isRtspChannel(channel);
}

void RtspCameras::start(int channel, PanelHandle panel, QSize panelSize)
{
    if (!validChannel(channel))
        return;
    // Stopped before the new one is built, so that two sessions of one channel never overlap; a
    // channel that is no longer an RTSP one stays stopped.
    stop(channel);
    if (!isRtspChannel(channel))
        return;
    RtspChannelSettings settings;
    settings.url = settings_->rtspUrl(channel).trimmed();
    settings.userName = settings_->UserName;
    settings.password = settings_->Password;
    settings.tcp = settings_->bIsTcp != 0;
    settings.statusName = channel == 1 ? QStringLiteral("车头") : QStringLiteral("车身");
    settings.panel = panel;
    settings.panelSize = panelSize;
    auto& slot = channels_[size_t(channel - 1)];
    slot = std::make_unique<RtspChannel>(std::move(settings), sink_, timing_);
    slot->setThrottled(throttled_);
    slot->setKeepSeconds(keepSeconds_);
}

void RtspCameras::stop(int channel)
{
    if (validChannel(channel))
        channels_[size_t(channel - 1)].reset();
}

const RtspChannel* RtspCameras::channel(int channel) const
{
    return validChannel(channel) ? channels_[size_t(channel - 1)].get() : nullptr;
}

bool RtspCameras::playing(int channel) const
{
    const RtspChannel* running = this->channel(channel);
    // The state alone is not enough: it stays Playing after the data stops until the channel's own
    // thread notices the stall.
    return running && running->state() == RtspState::Playing && running->receiving();
}

bool RtspCameras::saveSnapshot(int channel, const QString& path, qint64 momentNs) const
{
    const RtspChannel* running = this->channel(channel);
    return running && running->saveSnapshot(path, momentNs);
}

void RtspCameras::setKeepSeconds(int seconds)
{
    keepSeconds_ = seconds;
    for (const auto& running : channels_) {
        if (running)
            running->setKeepSeconds(seconds);
    }
}

void RtspCameras::recordPassage(int channel, ClipRequest request, const PassageRecordingSink& sink)
{
    if (validChannel(channel) && channels_[size_t(channel - 1)]) {
        channels_[size_t(channel - 1)]->recordPassage(std::move(request), sink);
        return;
    }
    PassageRecording recording;
    recording.tag = request.tag;
    recording.channel = channel;
    recording.failure = QStringLiteral("通道未运行, 未录制");
    WriteVideoCameraLog(QStringLiteral("[E]录像：%1-%2").arg(channel).arg(recording.failure));
    if (sink)
        sink(recording);
}

void RtspCameras::setThrottled(bool throttled)
{
    throttled_ = throttled;
    for (const auto& running : channels_) {
        if (running)
            running->setThrottled(throttled);
    }
}

} // namespace doruvura
