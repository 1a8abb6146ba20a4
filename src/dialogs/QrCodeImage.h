#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace doruvura {

// The text as a QR code (libqrencode, opened at first use; error correction M, 8-bit mode), each
// module `moduleSize` pixels square, with the quiet zone of four modules around it. A null image,
// with the reason in error, when the library is missing or the text does not fit a QR code.
QImage qrCodeImage(const QByteArray& text, int moduleSize, QString* error = nullptr);

} // namespace doruvura
