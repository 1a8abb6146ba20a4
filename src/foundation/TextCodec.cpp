/*
 * Converts between bytes and text in GBK, UTF-8 and UTF-16 and finds the damaged lines of a text
 * file. decodeFileText settles one encoding for the whole file, by a UTF-16 byte order mark or by
 * a vote among the lines, then drops and counts the lines that do not fit it; the damage test uses
 * only that count. Where Qt offers no GBK converter, the GBK conversions fall back to Latin-1.
 */
#include "foundation/TextCodec.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <algorithm>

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

namespace {

bool isAscii(const QByteArray& line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded);
    // Without a GBK converter this is false for every input, so the vote in decodeFileText cannot
    // choose GBK.
    return decoder.isValid() && !decoder.hasError();
}

// UTF-16 carries its own NUL bytes, so its damage shows only after decoding: a NUL character or a
// replacement for a broken surrogate pair.
FileText decodeUtf16(const QByteArray& body, QStringDecoder::Encoding encoding)
{
    QStringDecoder decoder(encoding);
    const QStringList lines = QString(decoder.decode(body)).split(QLatin1Char('\n'));
    FileText result;
    QStringList kept;
    for (const QString& line : lines) {
        if (line.contains(QChar(0)) || line.contains(QChar::ReplacementCharacter))
            ++result.damagedLines;
        else
            kept << line;
    }
    result.text = kept.join(QLatin1Char('\n'));
    return result;
}

} // namespace

FileText decodeFileText(const QByteArray& bytes)
{
    // The UTF-16 marks are tested first, because plain ASCII letters in UTF-16 carry NUL bytes and
    // the bytewise path would count their lines as damaged.
    if (bytes.startsWith("\xFF\xFE"))
        return decodeUtf16(bytes.mid(2), QStringDecoder::Utf16LE);
    if (bytes.startsWith("\xFE\xFF"))
        return decodeUtf16(bytes.mid(2), QStringDecoder::Utf16BE);
    // The UTF-8 mark is only removed; the vote below still decides the encoding.
    const QList<QByteArray> lines = (bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes).split('\n');

    // The file's encoding is the one more of its non-ASCII lines can only be read in: random
    // damaged bytes are rarely valid UTF-8, and a short GBK text is sometimes.
    int utf8Lines = 0;
    int gbkOnlyLines = 0;
    for (const QByteArray& line : lines) {
        // Lines with a NUL are damaged in either encoding and ASCII lines read the same in both,
        // so neither has a say.
        if (line.contains('\0') || isAscii(line))
            continue;
        if (isValidUtf8(line))
            ++utf8Lines;
        else if (isValidGbk(line))
            ++gbkOnlyLines;
    }
    // A tie goes to UTF-8: one line of each kind reads the file as UTF-8, and the GBK line then
    // counts as damaged.
    const bool gbk = gbkOnlyLines > utf8Lines;

    FileText result;
    QStringList kept;
    for (const QByteArray& line : lines) {
        if (line.contains('\0'))
            ++result.damagedLines;
        else if (isAscii(line))
            kept << QString::fromLatin1(line);
        else if (gbk && isValidGbk(line))
            kept << fromGbk(line);
        else if (!gbk && isValidUtf8(line))
            kept << QString::fromUtf8(line);
        else
            ++result.damagedLines;
    }
    result.text = kept.join(QLatin1Char('\n'));
    return result;
}

bool isDamagedText(const QByteArray& bytes)
{
    return decodeFileText(bytes).damagedLines > 0;
}

qsizetype gbkCutLength(const char* bytes, qsizetype length, qsizetype maxBytes)
{
    if (length <= maxBytes)
        return length;
    qsizetype pos = 0;
    // Walked from the start because the second byte of a pair may lie in the lead byte range, so
    // the bytes at the cut alone do not show where a character begins. For "A京B" (41 BE A9 42) a
    // limit of 2 gives 1 and a limit of 3 gives 3.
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
