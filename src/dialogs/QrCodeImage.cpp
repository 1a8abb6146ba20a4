/*
 * Draws text as a black-on-white QR image through libqrencode functions that are looked up once;
 * the result of that lookup, good or bad, serves every later call.
 */
#include "dialogs/QrCodeImage.h"

#include "foundation/OnDemandLibrary.h"

#include <QPainter>

#include <qrencode.h>

namespace doruvura {
namespace {
constexpr int kQuietModules = 4;

struct QrEncodeFunctions {
    QRcode* (*encodeString8bit)(const char*, int, QRecLevel) = nullptr;
    void (*free)(QRcode*) = nullptr;
    QString error;
};

const QrEncodeFunctions& qrEncode()
{
    static const QrEncodeFunctions functions = [] {
        QrEncodeFunctions f;
        OnDemandLibrary library(QStringLiteral("qrencode"), 4);
        if (!library.resolve(f.encodeString8bit, "QRcode_encodeString8bit") || !library.resolve(f.free, "QRcode_free"))
            f.error = library.errorString();
        return f;
    }();
    return functions;
}
} // namespace

QImage qrCodeImage(const QByteArray& text, int moduleSize, QString* error)
{
    const QrEncodeFunctions& qr = qrEncode();
    if (!qr.error.isEmpty()) {
        if (error)
            *error = qr.error;
        return {};
    }
    // Version 0 lets the library pick the smallest symbol that holds the text.
    QRcode* code = qr.encodeString8bit(text.constData(), 0, QR_ECLEVEL_M);
    if (!code) {
        if (error)
            *error = QStringLiteral("the text does not fit a QR code");
        return {};
    }
    // The quiet zone counts on both sides: a symbol of 21 modules gives 21 + 2 * 4 = 29, and at 4
    // pixels a module the image is 116 pixels square.
    const int modules = code->width + 2 * kQuietModules;
    QImage image(modules * moduleSize, modules * moduleSize, QImage::Format_Mono);
    image.fill(Qt::color0);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Only the lowest bit of a data byte tells black from white; the others describe the module's
    // role.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int dy = 0; dy < moduleSize; ++dy)
                    for (int dx = 0; dx < moduleSize; ++dx)
                        image.setPixel((x + kQuietModules) * moduleSize + dx, (y + kQuietModules) * moduleSize + dy, 1);
    qr.free(code);
    return image;
}

} // namespace doruvura
