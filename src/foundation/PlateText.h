#pragma once

#include <QString>

namespace doruvura {

inline constexpr auto kNoPlate = "无牌车";

// Internal Fujian plates ("闽VN…") are recognised with "D" for "0", and yellow ones with a
// trailing "1" that is not part of the number: the plate the vehicle service knows. Every other
// plate is returned unchanged.
QString NormalisePlate(const QString& plate, const QString& colour);

} // namespace doruvura
