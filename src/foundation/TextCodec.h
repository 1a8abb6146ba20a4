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

// Text of a file written either by this console (UTF-8) or by an older one (GBK).
QString decodeFileText(const QByteArray& bytes);

// True when the bytes of a text file cannot be one: NUL bytes, or neither UTF-8 nor GBK (a file
// damaged on disk, or no text file at all).
bool isDamagedText(const QByteArray& bytes);

// Length of the longest prefix of at most maxBytes bytes of GBK text that ends on a character
// boundary (a lead byte is never separated from its trail byte).
qsizetype gbkCutLength(const char* bytes, qsizetype length, qsizetype maxBytes);

} // namespace doruvura
