/*
 * Carries camera pictures and offline notices to registered panels through queued calls, which run
 * on the panel's own thread. Images are posted one by one; raw frames wait in the panel's mailbox
 * and become images only when shown. The panel table and each mailbox have separate mutexes, and
 * an unknown handle is ignored.
 */
#include "app/PanelFrameSink.h"

#include "app/ScreenPanel.h"

namespace doruvura {

namespace {
// An image over the frame's bytes; the bytes stay alive as long as the image (or a copy of it).
QImage imageOf(const VideoFrame& frame)
{
    // The image's cleanup function takes a plain void pointer, so a heap copy of the shared owner
    // travels with it.
    auto* owner = new std::shared_ptr<const void>(frame.owner);
    return QImage(
        frame.bits, frame.width, frame.height, frame.stride, QImage::Format_RGB32,
        [](void* held) { delete static_cast<std::shared_ptr<const void>*>(held); }, owner);
}
} // namespace

PanelHandle PanelFrameSink::handleOf(ScreenPanel* panel)
{
    return reinterpret_cast<PanelHandle>(panel);
}

void PanelFrameSink::registerPanel(PanelHandle handle, ScreenPanel* panel)
{
    QMutexLocker lock(&mutex_);
    // Registering a live panel again keeps its mailbox and any waiting frame. A deleted panel
    // leaves a null QPointer, so a new one at the same address replaces the entry.
    if (panels_.value(handle).panel != panel)
        panels_.insert(handle, Target{panel, std::make_shared<Mailbox>()});
}

void PanelFrameSink::showFrame(PanelHandle handle, const QImage& frame)
{
    QMutexLocker lock(&mutex_);
    const QPointer<ScreenPanel> panel = panels_.value(handle).panel;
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

void PanelFrameSink::showFrame(PanelHandle handle, VideoFrame frame)
{
    Target target;
    {
        QMutexLocker lock(&mutex_);
        target = panels_.value(handle);
    }
    if (!target.panel)
        return;
    bool handOverQueued = false;
    {
        QMutexLocker lock(&target.mailbox->mutex);
        // A full mailbox means a call is already queued and will pick up this frame: of three
        // frames arriving before it runs, only the third is shown.
        handOverQueued = target.mailbox->newest.has_value();
        target.mailbox->newest = std::move(frame); // an older frame not shown yet is dropped
    }
    if (handOverQueued)
        return;
    QMetaObject::invokeMethod(
        target.panel.data(),
        [panel = target.panel, mailbox = target.mailbox] {
            std::optional<VideoFrame> newest;
            {
                QMutexLocker lock(&mailbox->mutex);
                // Emptied before drawing, so a frame arriving meanwhile queues a call of its own.
                newest.swap(mailbox->newest);
            }
            if (panel && newest)
                panel->showFrame(imageOf(*newest));
        },
        Qt::QueuedConnection);
}

void PanelFrameSink::showOffline(PanelHandle handle)
{
    QPointer<ScreenPanel> panel;
    {
        QMutexLocker lock(&mutex_);
        panel = panels_.value(handle).panel;
    }
    if (!panel)
        return;
    QMetaObject::invokeMethod(
        panel.data(),
        [panel] {
            if (panel)
                panel->showOffline();
        },
        Qt::QueuedConnection);
}

} // namespace doruvura
