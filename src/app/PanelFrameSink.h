#pragma once

#include "devices/VideoFrameSink.h"
#include "devices/sim/SimWorld.h"

#include <QHash>
#include <QMutex>
#include <QPointer>

#include <memory>

namespace doruvura {

class ScreenPanel;

// Hands the cameras' live pictures from their threads to the panels they draw into: the
// simulated cameras' images, and the RTSP channels' raw frames, which become images here.
// An RTSP channel never waits for the window: each panel keeps only the newest frame not yet
// shown, and at most one hand-over per panel is queued on the window thread.
class PanelFrameSink final : public sim::FrameSink, public VideoFrameSink {
public:
    static PanelHandle handleOf(ScreenPanel* panel);

    // The panel is known by this handle from now on.
    void registerPanel(PanelHandle handle, ScreenPanel* panel);
    void showFrame(PanelHandle panel, const QImage& frame) override;
    void showFrame(PanelHandle panel, VideoFrame frame) override;
    void showOffline(PanelHandle panel) override;

private:
    struct Mailbox {
        QMutex mutex;
        std::optional<VideoFrame> newest;
    };
    struct Target {
        QPointer<ScreenPanel> panel;
        std::shared_ptr<Mailbox> mailbox;
    };

    QMutex mutex_;
    QHash<PanelHandle, Target> panels_;
};

} // namespace doruvura
