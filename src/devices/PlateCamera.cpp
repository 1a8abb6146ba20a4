/*
 * Drives the plate cameras through the vendor library: opening and closing them, raising the gate,
 * sending serial and voice data, and receiving recognitions. The library calls back into a static
 * function, which looks the context up in a process-wide table and passes the result to the
 * matching driver. The driver stores it in its hand-off, announces it at the camera and posts an
 * event to the notify window. PlateCameraSet brackets the library's Init and Fini around the life
 * of its drivers and gives each one its position before it can be opened.
 */
#include "devices/PlateCamera.h"

#include "devices/PlateDisplayFrame.h"
#include "devices/PlateVoiceClips.h"
#include "foundation/LogFiles.h"
#include "foundation/TextCodec.h"
#include "foundation/Utilities.h"

#include <algorithm>
#include <cstring>

namespace doruvura {
namespace {
// The drivers alive in the process, so that the callback can tell a driver from any other
// context without touching it. Lock-free: the callback runs on the library's thread.
constexpr int kMaxLiveDrivers = 64;
std::array<std::atomic<TCarnoCamera*>, kMaxLiveDrivers> liveDrivers{};

void registerDriver(TCarnoCamera* driver)
{
    for (auto& entry : liveDrivers) {
        // Reset for each slot, because a failed exchange overwrites expected with the slot's
        // content.
        TCarnoCamera* expected = nullptr;
        if (entry.compare_exchange_strong(expected, driver))
            return;
    }
    // With the table full the driver can still be opened and send, but liveDriver() does not find
    // it and its callbacks are dropped.
    WriteErrorLog(QStringLiteral("车牌相机驱动过多, 新驱动收不到识别结果"));
}

void unregisterDriver(TCarnoCamera* driver)
{
    for (auto& entry : liveDrivers) {
        TCarnoCamera* expected = driver;
        if (entry.compare_exchange_strong(expected, nullptr))
            return;
    }
}

// Compares addresses only and casts after a match, so an unknown context is not dereferenced.
TCarnoCamera* liveDriver(void* context)
{
    if (!context)
        return nullptr;
    for (auto& entry : liveDrivers) {
        if (entry.load() == context)
            return static_cast<TCarnoCamera*>(context);
    }
    return nullptr;
}
} // namespace

TCarnoCamera::TCarnoCamera(IPlateCameraLibrary& library, QObject* notifyWindow, int handoffCapacity)
    : library_(library), notifyWindow_(notifyWindow), handoff_(handoffCapacity)
{
    PrepareVoiceClipTable();
    registerDriver(this);
}

TCarnoCamera::~TCarnoCamera()
{
    Close();
    unregisterDriver(this);
}

void TCarnoCamera::Stamp(int position, const QString& stamp)
{
    position_ = position;
    instanceStamp_ = stamp;
}

// Closes an earlier connection first, even if the new one then fails. A driver at position 0 has
// not been stamped and is refused. address_ changes only on success.
bool TCarnoCamera::Open(const QString& address, PanelHandle panel)
{
    Close();
    if (position_ == 0)
        return false;
    const QString trimmed = address.trimmed();
    // Kept in a local so that the pointer handed to the library stays valid during the call.
    const QByteArray gbkAddress = toGbk(trimmed);
    const IceCameraHandle handle =
        library_.ICE_IPCSDK_OpenPreview(gbkAddress.constData(), 1, 1, panel, &TCarnoCamera::PlateCallback, this);
    if (handle == 0)
        return false;
    handle_.store(handle);
    address_ = trimmed;
    return true;
}

// Returns false when nothing was open, so a repeated call does no harm.
bool TCarnoCamera::Close()
{
    const IceCameraHandle handle = handle_.load();
    if (handle == 0)
        return false;
    library_.ICE_IPCSDK_Close(handle);
    handle_.store(0);
    online_ = false;
    return true;
}

// Asks the library anew each time and keeps the answer in online_; without a handle it is false
// and the library is not asked.
bool TCarnoCamera::IsOnline()
{
    const IceCameraHandle handle = handle_.load();
    online_ = handle != 0 && library_.ICE_IPCSDK_GetStatus(handle) != 0;
    return online_;
}

bool TCarnoCamera::OpenGate()
{
    const IceCameraHandle handle = handle_.load();
    if (handle == 0)
        return false;
    library_.ICE_IPCSDK_OpenGate(handle);
    return true;
}

// True only when a camera is open and the library answers 1; broadcastClipBytes() follows the same
// rule.
bool TCarnoCamera::sendSerialBytes(const char* bytes, int count)
{
    const IceCameraHandle handle = handle_.load();
    return handle != 0 && library_.ICE_IPCSDK_TransSerialPort(handle, bytes, count) == 1;
}

bool TCarnoCamera::broadcastClipBytes(const char* clips)
{
    const IceCameraHandle handle = handle_.load();
    return handle != 0 && library_.ICE_IPCSDK_BroadcastGroup(handle, clips) == 1;
}

bool TCarnoCamera::SendSerial(const QByteArray& bytes)
{
    return sendSerialBytes(bytes.constData(), static_cast<int>(bytes.size()));
}

bool TCarnoCamera::SendPrompt(const QString& text)
{
    return SendScreenFrame(text, kScreenPromptLine, 1);
}

// Text goes out as GBK inside a screen frame. An empty frame from the builder is not sent and
// counts as failure.
bool TCarnoCamera::SendScreenFrame(const QString& text, int command, int option)
{
    if (handle_.load() == 0)
        return false;
    const QByteArray frame = BuildScreenFrame(toGbk(text), command, option);
    return !frame.isEmpty() && SendSerial(frame);
}

bool TCarnoCamera::BroadcastClips(const QString& clips)
{
    return broadcastClipBytes(toGbk(clips).constData());
}

void TCarnoCamera::PlateCallback(void* context, const char* cameraAddress, const char* plate, const char* colour,
                                 const char* picture, int pictureLength, const char* closeUp, int closeUpLength, int,
                                 int, int, int, int, int, int, int, int, int, int, int, int)
{
    TCarnoCamera* driver = liveDriver(context);
    if (!driver)
        return;
    driver->onRecognition({cameraAddress, plate, colour, picture, pictureLength, closeUp, closeUpLength});
}

// Runs inside the library's callback. The result is stored first, then the voice clips and the
// screen bytes go out, even when the hand-off did not keep the result.
void TCarnoCamera::onRecognition(const IncomingRecognition& recognition)
{
    const bool kept = handoff_.put(recognition, position_);

    const char* plate = recognition.plate ? recognition.plate : "";
    PlateAnnouncement announcement;
    // strnlen stops at kPlateNumberCapacity, so a plate text without a terminator is not read
    // beyond that; a null plate was turned into an empty one above.
    ComposeAnnouncement(plate, static_cast<qsizetype>(strnlen(plate, kPlateNumberCapacity)), position_, announcement);
    broadcastClipBytes(announcement.clips);
    sendSerialBytes(announcement.serial, announcement.serialLength);

    // Loaded once, so that the test and the post use the same target. A result that was not kept
    // posts no event, as there would be nothing to fetch.
    QObject* target = notifyWindow_.load();
    if (kept && target)
        PlateResultEvent::post(target, position_);
}

PlateCameraSet::PlateCameraSet(IPlateCameraLibrary& library, QObject* notifyWindow, int handoffCapacity)
    : library_(library)
{
    library_.ICE_IPCSDK_Init();
    for (auto& driver : drivers_)
        driver = std::make_unique<TCarnoCamera>(library_, notifyWindow, handoffCapacity);
    // Creation order ALeft, BLeft, CLeft, ARight, BRight, CRight; stamping order 3, 13, 1, 2, 11, 12,
    // 2 ms apart so that every stamp is unique (counted on from one reading of the clock rather than
    // slept: the stamps are the same, start-up does not wait).
    static constexpr std::array<int, 6> kStampOrder = {3, 13, 1, 2, 11, 12};
    // A clock reading of 1000 gives position 3 the stamp 1000, position 13 the stamp 1002, and so
    // on up to 1010 for position 12.
    const qint64 firstStamp = UnixMillisNow().toLongLong();
    for (std::size_t i = 0; i < kStampOrder.size(); ++i) {
        // The index in kPositions is also the driver's index in drivers_, so both must keep the
        // same order, and each number in kStampOrder has to occur in kPositions.
        const auto at = std::find(kPositions.begin(), kPositions.end(), kStampOrder[i]);
        drivers_[static_cast<std::size_t>(at - kPositions.begin())]->Stamp(kStampOrder[i],
                                                                           QString::number(firstStamp + 2 * qint64(i)));
    }
}

PlateCameraSet::~PlateCameraSet()
{
    // Reset by hand because members are destroyed only after this body, which would close the
    // cameras after Fini.
    for (auto& driver : drivers_)
        driver.reset();
    library_.ICE_IPCSDK_Fini();
}

// Null when no driver has the position, so callers have to check.
TCarnoCamera* PlateCameraSet::byPosition(int position) const
{
    for (const auto& driver : drivers_) {
        if (driver->Position() == position)
            return driver.get();
    }
    return nullptr;
}

void PlateCameraSet::SetNotifyWindow(QObject* target)
{
    for (const auto& driver : drivers_)
        driver->SetNotifyWindow(target);
}

std::unique_ptr<PlateCameraSet> CreatePlateCameras(IPlateCameraLibrary& library, QObject* notifyWindow)
{
    return std::make_unique<PlateCameraSet>(library, notifyWindow);
}

void FreePlateCameras(std::unique_ptr<PlateCameraSet>& cameras)
{
    cameras.reset();
}

} // namespace doruvura
