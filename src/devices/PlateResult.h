#pragma once

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>

#include <cstring>

namespace doruvura {

// Field sizes of a recognition, each text with its terminating NUL.
constexpr int kCameraIpCapacity = 33;
constexpr int kPlateNumberCapacity = 17;
constexpr int kPlateColorCapacity = 33;
constexpr int kPictureCapacity = 1048577; // 1 MiB + 1; a longer picture is dropped

// One recognition of a plate camera, fixed-size so that the library's callback copies into
// memory that already exists. Texts are GBK bytes, NUL-terminated.
struct TPlateResult {
    char CameraIp[kCameraIpCapacity];
    char PlateNumber[kPlateNumberCapacity];
    char PlateColor[kPlateColorCapacity];
    char Picture[kPictureCapacity];
    qint32 PictureLength;
    char CloseUp[kPictureCapacity];
    qint32 CloseUpLength;

    QString cameraIp() const;
    QString plateNumber() const;
    QString plateColor() const;
    QByteArray picture() const { return QByteArray::fromRawData(Picture, PictureLength); }
    QByteArray closeUp() const { return QByteArray::fromRawData(CloseUp, CloseUpLength); }
};

// WM_PLATE_RESULT of this platform: posted to the driver's notify target for every recognition,
// carrying the camera position. The receiver recognises it with from() and takes the recognition
// with the driver's TakeResult.
class PlateResultEvent final : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 5);

    // Posts the event for a position to the target (any thread).
    static void post(QObject* target, int position);
    // The event as a PlateResultEvent, nullptr for any other event (receiving thread).
    static const PlateResultEvent* from(const QEvent* event);

    int position() const { return position_; }

private:
    explicit PlateResultEvent(int position) : QEvent(kType), position_(position) {}

private:
    int position_;
};

} // namespace doruvura
