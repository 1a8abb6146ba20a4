#pragma once

#include <QByteArray>
#include <QString>

namespace doruvura {

// The one place where texts cross between QString and the GBK bytes of the camera libraries and
// of older settings files.
QString fromGbk(const QByteArray& bytes);
QByteArray toGbk(const QString& text);

// True when the bytes are valid UTF-8 (an empty array is).
bool isValidUtf8(const QByteArray& bytes);

// The text of a settings file as far as it can be read. The file is UTF-8 (this console), GBK (an
// older console), or UTF-16 with a byte-order mark (a Windows editor's "Unicode"). A line touched
// by damage (NUL bytes, bytes that are no text in the file's encoding) is left out, so that damage
// costs only the lines it touches; damagedLines counts them.
struct FileText {
    QString text;
    int damagedLines = 0;
};
FileText decodeFileText(const QByteArray& bytes);

// True when some line of a text file cannot be read (a file damaged on disk, or no text file).
bool isDamagedText(const QByteArray& bytes);

// Length of the longest prefix of at most maxBytes bytes of GBK text that ends on a character
// boundary (a lead byte is never separated from its trail byte).
qsizetype gbkCutLength(const char* bytes, qsizetype length, qsizetype maxBytes);

} // namespace doruvura
