#include "foundation/TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace doruvura {

QString fromGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

QByteArray toGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        return text.toLatin1();
    return encoder.encode(text);
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes); // the conversion runs only when the result is taken
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

QString decodeFileText(const QByteArray& bytes)
{
    if (isValidUtf8(bytes)) {
        QByteArray body = bytes;
        if (body.startsWith("\xEF\xBB\xBF"))
            body.remove(0, 3);
        return QString::fromUtf8(body);
    }
    return fromGbk(bytes);
}

bool isDamagedText(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return true;
    if (isValidUtf8(bytes))
        return false;
    QStringDecoder decoder("GBK");
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded);
    return decoder.isValid() && decoder.hasError();
}

qsizetype gbkCutLength(const char* bytes, qsizetype length, qsizetype maxBytes)
{
    if (length <= maxBytes)
        return length;
    qsizetype pos = 0;
    while (pos < maxBytes) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        const qsizetype width = (byte >= 0x81 && byte <= 0xFE) ? 2 : 1;
        if (pos + width > maxBytes)
            break;
        pos += width;
    }
    return pos;
}

} // namespace doruvura
