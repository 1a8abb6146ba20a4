/*
 * Checks a camera's stream header against its length and returns pointers to the stream
 * descriptions inside it.
 */
#include "devices/VideoStreamHeader.h"

#include <QtEndian>

namespace doruvura {

// The result points into data and copies nothing, so the buffer must outlive it.
std::optional<VideoStreamHeader> VideoStreamHeader::read(const uchar* data, qint32 length, QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<VideoStreamHeader> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // With 36 bytes, both counts at 32 and 34 can be read.
    if (!data || length < kVideoDescriptorAt)
        return fail(QStringLiteral("stream header too short: %1 bytes").arg(data ? length : 0));
    VideoStreamHeader header;
    // Three answers: null pointer for no stream, nullopt for one that does not fit, otherwise its
    // address. A video stream needs 36 + 536 = 572 bytes, a second one 572 + 536 = 1108.
    const auto descriptor = [&](qint32 countAt, qint32 descriptorAt) -> std::optional<const uchar*> {
        if (qFromLittleEndian<quint16>(data + countAt) == 0)
            return nullptr;
        if (length - descriptorAt < kDescriptorSize)
            return std::nullopt;
        return data + descriptorAt;
    };
    const auto video = descriptor(kVideoCountAt, kVideoDescriptorAt);
    const auto second = descriptor(kSecondCountAt, kSecondDescriptorAt);
    // Tests the optionals, not the pointers in them, so an absent stream passes.
    if (!video || !second)
        return fail(QStringLiteral("stream header too short for its streams: %1 bytes").arg(length));
    header.videoDescriptor = *video;
    header.secondDescriptor = *second;
    return header;
}

} // namespace doruvura
