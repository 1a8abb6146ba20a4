#include "devices/PlateResult.h"

#include "foundation/TextCodec.h"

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

} // namespace doruvura
