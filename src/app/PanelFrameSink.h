#pragma once

#include "devices/sim/SimWorld.h"

#include <QHash>
#include <QMutex>
#include <QPointer>

namespace doruvura {

class ScreenPanel;

// Hands the simulated cameras' live pictures from their threads to the panels they were opened on.
class PanelFrameSink final : public sim::FrameSink {
public:
    static PanelHandle handleOf(ScreenPanel* panel);

    void registerPanel(ScreenPanel* panel);
    void showFrame(PanelHandle panel, const QImage& frame) override;

private:
    QMutex mutex_;
    QHash<PanelHandle, QPointer<ScreenPanel>> panels_;
};

} // namespace doruvura
