/*
 * Builds the byte frames for the display boards on a camera's serial line. BuildScreenFrame cuts
 * the text to what the one-byte length field allows, lays out header, command, length, option and
 * text as the command demands, and has appendCrc close the frame with a checksum over everything
 * before it.
 */
#include "devices/PlateDisplayFrame.h"

#include "foundation/TextCodec.h"

namespace doruvura {
namespace {
// Address 00 64, broadcast FF FF: every board on the camera's serial line listens.
constexpr char kFrameHead[] = {'\x00', '\x64', '\xFF', '\xFF'};
// Fixed display parameters of a $62 line between its option byte and its text length.
constexpr char kDisplayLineParameters[] = {'\x15', '\x01', '\x00', '\x3C', '\x15', '\x01', '\x03', '\x00',
                                           '\xFF', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};

void appendCrc(QByteArray& frame)
{
    const quint16 crc = ModbusCrc16(frame.constData(), frame.size());
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
}
} // namespace

quint16 ModbusCrc16(const char* bytes, qsizetype length)
{
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return crc;
}

QByteArray BuildScreenFrame(const QByteArray& gbkText, int command, int option)
{
    if (command != kScreenPromptLine && command != kScreenDisplayLine)
        return {};
    const qsizetype maxText = command == kScreenPromptLine ? kPromptLineMaxText : kDisplayLineMaxText;
    // A GBK character can take two bytes, so a cut at a plain byte count could leave half a
    // character.
    const QByteArray text = gbkText.left(gbkCutLength(gbkText.constData(), gbkText.size(), maxText));
    const auto textLength = static_cast<char>(text.size());

    QByteArray frame(kFrameHead, sizeof kFrameHead);
    frame.append(static_cast<char>(command));
    if (command == kScreenPromptLine) {
        // Counts the option byte and the text: 4 bytes of text give 5, the limit of 254 gives 255.
        frame.append(static_cast<char>(text.size() + 1));
        frame.append(static_cast<char>(option >= 0 && option <= 2 ? option : 1));
    } else {
        // 19 is the option byte, the 16 fixed parameters, the text length and a zero byte. A
        // 4-byte text gives 23; the limit of 236 gives 255, the most one byte holds.
        frame.append(static_cast<char>(text.size() + 19));
        frame.append(static_cast<char>(option));
        frame.append(kDisplayLineParameters, sizeof kDisplayLineParameters);
        frame.append(textLength);
        frame.append('\x00');
    }
    frame.append(text);
    appendCrc(frame);
    return frame;
}

} // namespace doruvura
