#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace doruvura {

// The stream header a video camera sends before its stream data: a 16-bit count at byte 32 (a
// video stream follows) and at byte 34 (a second stream follows), each stream described by 536
// bytes at byte 36 and byte 572. It comes from the camera, so it is checked before it is read.
struct VideoStreamHeader {
    static constexpr qint32 kVideoCountAt = 32;
    static constexpr qint32 kSecondCountAt = 34;
    static constexpr qint32 kVideoDescriptorAt = 36;
    static constexpr qint32 kSecondDescriptorAt = 572;
    static constexpr qint32 kDescriptorSize = 536;

    const uchar* videoDescriptor = nullptr;  // null: no video stream
    const uchar* secondDescriptor = nullptr; // null: no second stream

    // Reads the header; nothing (with the reason) when a field it names lies beyond its length.
    static std::optional<VideoStreamHeader> read(const uchar* data, qint32 length, QString* error);
};

} // namespace doruvura
