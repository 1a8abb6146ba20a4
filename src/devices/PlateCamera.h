#pragma once

#include "devices/PanelHandle.h"
#include "devices/PlateCameraLibrary.h"
#include "devices/PlateResult.h"
#include "devices/PlateResultHandoff.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>

namespace doruvura {

// The driver of one plate-recognition camera. Every operation runs on the user-interface thread
// except the plate callback, which the library calls on its own thread: it copies the recognition
// into the driver's handoff, makes the camera announce the plate (voice clips and serial text) and
// posts a PlateResultEvent to the notify target. The receiver takes the recognition with
// TakeResult.
class TCarnoCamera {
public:
    TCarnoCamera(IPlateCameraLibrary& library, QObject* notifyWindow,
                 int handoffCapacity = PlateResultHandoff::kDefaultCapacity);
    ~TCarnoCamera();
    TCarnoCamera(const TCarnoCamera&) = delete;
    TCarnoCamera& operator=(const TCarnoCamera&) = delete;

    int Position() const { return position_; }
    QString InstanceStamp() const { return instanceStamp_; }
    // Gives the driver its position and its creation stamp (UnixMillisNow form).
    void Stamp(int position, const QString& stamp);

    IceCameraHandle CameraHandle() const { return handle_.load(); }
    QString Address() const { return address_; }
    bool Online() const { return online_; } // answer of the last IsOnline
    QObject* NotifyWindow() const { return notifyWindow_.load(); }
    // The target must outlive the driver's connection (it is posted to from the library thread).
    void SetNotifyWindow(QObject* target) { notifyWindow_.store(target); }

    // Closes first; fails for position 0 or when the library does not open the camera.
    bool Open(const QString& address, PanelHandle panel);
    // True when a connection was open and is now closed.
    bool Close();
    bool IsOnline();
    bool OpenGate();
    bool SendSerial(const QByteArray& bytes);
    // The console's prompt texts: a $30 frame with option 1.
    bool SendPrompt(const QString& text);
    // A display-board frame (command $30 or $62) with the text; false for another command.
    bool SendScreenFrame(const QString& text, int command, int option);
    bool BroadcastClips(const QString& clips);

    // User-interface thread, on a PlateResultEvent: the oldest recognition not yet taken, into
    // out (which the caller keeps, e.g. in a std::unique_ptr: it is over 2 MiB). False when there
    // is none (it was dropped because the handoff was full).
    bool TakeResult(TPlateResult& out) { return handoff_.take(out); }
    // The oldest recognition that was dropped and not yet taken here (user-interface thread).
    bool TakeDropped(PlateResultHandoff::DroppedRecognition& out) { return handoff_.takeDropped(out); }
    // Recognitions dropped because the handoff was full (each logged).
    quint64 DroppedResults() const { return handoff_.droppedCount(); }

    // The library's plate callback; the context is the driver. A context that is no live driver
    // is ignored.
    static void PlateCallback(void* context, const char* cameraAddress, const char* plate, const char* colour,
                              const char* picture, int pictureLength, const char* closeUp, int closeUpLength, int, int,
                              int, int, int, int, int, int, int, int, int, int, int);

private:
    void onRecognition(const IncomingRecognition& recognition);
    bool sendSerialBytes(const char* bytes, int count);
    bool broadcastClipBytes(const char* clips);

    IPlateCameraLibrary& library_;
    int position_ = 0;
    QString instanceStamp_;
    std::atomic<IceCameraHandle> handle_{0};
    QString address_;
    bool online_ = false;
    std::atomic<QObject*> notifyWindow_;
    PlateResultHandoff handoff_;
};

// The six process-wide plate-camera drivers. Creating the set calls ICE_IPCSDK_Init, creates the
// drivers in the order PlateCamALeft, PlateCamBLeft, PlateCamCLeft, PlateCamARight,
// PlateCamBRight, PlateCamCRight and stamps them in the order of positions 3, 13, 1, 2, 11, 12,
// 2 ms apart; destroying it frees them (each closes its connection) and calls ICE_IPCSDK_Fini.
class PlateCameraSet {
public:
    PlateCameraSet(IPlateCameraLibrary& library, QObject* notifyWindow,
                   int handoffCapacity = PlateResultHandoff::kDefaultCapacity);
    ~PlateCameraSet();
    PlateCameraSet(const PlateCameraSet&) = delete;
    PlateCameraSet& operator=(const PlateCameraSet&) = delete;

    // Positions in creation order: ALeft, BLeft, CLeft, ARight, BRight, CRight.
    static constexpr std::array<int, 6> kPositions = {1, 2, 3, 11, 12, 13};

    // The driver of a position (1, 2, 3, 11, 12, 13), nullptr for another.
    TCarnoCamera* byPosition(int position) const;
    TCarnoCamera& PlateCamALeft() const { return *drivers_[0]; }
    TCarnoCamera& PlateCamBLeft() const { return *drivers_[1]; }
    TCarnoCamera& PlateCamCLeft() const { return *drivers_[2]; }
    TCarnoCamera& PlateCamARight() const { return *drivers_[3]; }
    TCarnoCamera& PlateCamBRight() const { return *drivers_[4]; }
    TCarnoCamera& PlateCamCRight() const { return *drivers_[5]; }

    void SetNotifyWindow(QObject* target);

private:
    IPlateCameraLibrary& library_;
    std::array<std::unique_ptr<TCarnoCamera>, 6> drivers_; // in creation order
};

std::unique_ptr<PlateCameraSet> CreatePlateCameras(IPlateCameraLibrary& library, QObject* notifyWindow);
void FreePlateCameras(std::unique_ptr<PlateCameraSet>& cameras);

} // namespace doruvura
