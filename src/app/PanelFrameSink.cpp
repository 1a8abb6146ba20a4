#include "app/PanelFrameSink.h"

#include "app/ScreenPanel.h"

namespace doruvura {

PanelHandle PanelFrameSink::handleOf(ScreenPanel* panel)
{
    return reinterpret_cast<PanelHandle>(panel);
}

void PanelFrameSink::registerPanel(ScreenPanel* panel)
{
    QMutexLocker lock(&mutex_);
    panels_.insert(handleOf(panel), panel);
}

void PanelFrameSink::showFrame(PanelHandle handle, const QImage& frame)
{
    QMutexLocker lock(&mutex_);
    const QPointer<ScreenPanel> panel = panels_.value(handle);
    if (!panel)
        return; // not a panel of this window (or already gone)
    QMetaObject::invokeMethod(
        panel.data(),
        [panel, frame] {
            if (panel)
                panel->showFrame(frame);
        },
        Qt::QueuedConnection);
}

} // namespace doruvura
