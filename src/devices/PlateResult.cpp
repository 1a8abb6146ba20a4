#include "devices/PlateResult.h"

#include "foundation/TextCodec.h"

#include <QCoreApplication>

#if defined(__SANITIZE_THREAD__)
// Qt's event queue orders the posting thread before the receiving one with locks that
// ThreadSanitizer does not see (Qt is not built with it); these two calls state that order.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define DORUVURA_TSAN_RELEASE(address) __tsan_release(address)
#define DORUVURA_TSAN_ACQUIRE(address) __tsan_acquire(address)
#else
#define DORUVURA_TSAN_RELEASE(address)
#define DORUVURA_TSAN_ACQUIRE(address)
#endif

namespace doruvura {
namespace {
QString textOf(const char* field, std::size_t capacity)
{
    return fromGbk(QByteArray(field, static_cast<qsizetype>(strnlen(field, capacity))));
}
} // namespace

QString TPlateResult::cameraIp() const
{
    return textOf(CameraIp, sizeof CameraIp);
}

QString TPlateResult::plateNumber() const
{
    return textOf(PlateNumber, sizeof PlateNumber);
}

QString TPlateResult::plateColor() const
{
    return textOf(PlateColor, sizeof PlateColor);
}

void PlateResultEvent::post(QObject* target, int position)
{
    auto* event = new PlateResultEvent(position);
    DORUVURA_TSAN_RELEASE(event);
    QCoreApplication::postEvent(target, event);
}

const PlateResultEvent* PlateResultEvent::from(const QEvent* event)
{
    DORUVURA_TSAN_ACQUIRE(const_cast<QEvent*>(event));
    return event && event->type() == kType ? static_cast<const PlateResultEvent*>(event) : nullptr;
}

} // namespace doruvura
