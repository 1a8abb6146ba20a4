/*
 * Plays the scenario's plate cameras behind the vendor interface. Console calls are answered on
 * the caller's thread from the table of open handles and the online flags, while one delivery
 * thread works through the events in time order and invokes the callbacks. OpenPreview starts the
 * scenario clock that the thread waits for. Where both mutexes are needed, deliveryMutex_ is taken
 * before stateMutex_; the reverse order could deadlock.
 */
#include "devices/sim/SimPlateCameraLibrary.h"

#include "devices/sim/SimPlatePicture.h"
#include "foundation/TextCodec.h"

#include <QFile>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

namespace doruvura::sim {
namespace {
// How often the delivery thread looks at the scenario clock at most; it wakes earlier for an
// event that is due sooner.
constexpr std::chrono::milliseconds kIdleWait{10};
} // namespace

SimPlateCameraLibrary::SimPlateCameraLibrary(SimWorld& world) : world_(world)
{
    // Filled before the thread exists, so no lock is needed yet.
    for (const SimPlateCamera& camera : world_.scenario().plateCameras)
        online_[camera.address] = camera.online;
    thread_ = std::thread([this] { run(); });
}

SimPlateCameraLibrary::~SimPlateCameraLibrary()
{
    {
        // Set under the mutex, so the change cannot slip in between the thread's check of
        // stopping_ and its wait and leave it asleep.
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for an event in progress, its callback included, because the thread uses members that
    // are about to be destroyed.
    thread_.join();
}

QString SimPlateCameraLibrary::addressOfLocked(IceCameraHandle handle) const
{
    const auto found = cameras_.find(handle);
    return found == cameras_.end() ? QString() : found->second.address;
}

// Locks stateMutex_ itself for a nonzero handle, so callers must have released it; that is why
// they compute their result in an inner block. A handle that is not open is journaled with an
// empty address, and handle 0 with no address field.
void SimPlateCameraLibrary::journalCall(const char* call, IceCameraHandle handle, QJsonObject fields)
{
    fields.insert(QStringLiteral("call"), QLatin1String(call));
    if (handle != 0) {
        std::lock_guard lock(stateMutex_);
        fields.insert(QStringLiteral("address"), addressOfLocked(handle));
    }
    world_.journal().record(std::move(fields));
}

void SimPlateCameraLibrary::ICE_IPCSDK_Init()
{
    journalCall("ICE_IPCSDK_Init", 0, {});
}

IceCameraHandle SimPlateCameraLibrary::ICE_IPCSDK_OpenPreview(const char* address, int, int, PanelHandle panel,
                                                              IcePlateCallback callback, void* context)
{
    world_.startClock();
    // A null address becomes empty text, which is then looked up like any other.
    const QString text = fromGbk(QByteArray(address ? address : ""));
    const auto& listed = world_.scenario().plateCameras;
    const bool known = std::any_of(listed.begin(), listed.end(),
                                   [&text](const SimPlateCamera& camera) { return camera.address == text; });
    // Stays 0 for a camera the scenario does not list; the attempt is still journaled, but no
    // frame is shown.
    IceCameraHandle handle = 0;
    if (known) {
        std::lock_guard lock(stateMutex_);
        // Numbers start at 1 and are not reused after Close, so an old handle does not come to
        // mean another camera.
        handle = nextHandle_++;
        cameras_[handle] = {text, callback, context};
    }
    world_.journal().record({{QStringLiteral("call"), QStringLiteral("ICE_IPCSDK_OpenPreview")},
                             {QStringLiteral("address"), text},
                             {QStringLiteral("result"), static_cast<qint64>(handle)}});
    if (known)
        world_.showFrame(panel, renderPlateLiveFrame(text));
    return handle;
}

int SimPlateCameraLibrary::ICE_IPCSDK_GetStatus(IceCameraHandle handle)
{
    int result = 0;
    {
        std::lock_guard lock(stateMutex_);
        const QString address = addressOfLocked(handle);
        // The emptiness test comes first because online_[address] would otherwise add an entry for
        // the empty address.
        result = !address.isEmpty() && online_[address] ? 1 : 0;
    }
    journalCall("ICE_IPCSDK_GetStatus", handle, {{QStringLiteral("result"), result}});
    return result;
}

int SimPlateCameraLibrary::ICE_IPCSDK_OpenGate(IceCameraHandle handle)
{
    int result = 0;
    {
        std::lock_guard lock(stateMutex_);
        // Only an open handle is required; the online flag plays no part, so an offline camera
        // also answers 1.
        result = cameras_.count(handle) ? 1 : 0;
    }
    journalCall("ICE_IPCSDK_OpenGate", handle, {{QStringLiteral("result"), result}});
    return result;
}

int SimPlateCameraLibrary::ICE_IPCSDK_TransSerialPort(IceCameraHandle handle, const char* bytes, int count)
{
    int result = 0;
    {
        std::lock_guard lock(stateMutex_);
        // A negative count is refused because QByteArray would take it as a request to measure the
        // text up to a zero byte. A count of 0 is accepted and journaled as empty hex.
        result = cameras_.count(handle) && bytes && count >= 0 ? 1 : 0;
    }
    const QByteArray sent = result ? QByteArray(bytes, count) : QByteArray();
    journalCall(
        "ICE_IPCSDK_TransSerialPort", handle,
        {{QStringLiteral("hex"), QString::fromLatin1(sent.toHex().toUpper())}, {QStringLiteral("result"), result}});
    return result;
}

int SimPlateCameraLibrary::ICE_IPCSDK_BroadcastGroup(IceCameraHandle handle, const char* clips)
{
    int result = 0;
    {
        std::lock_guard lock(stateMutex_);
        result = cameras_.count(handle) && clips ? 1 : 0;
    }
    journalCall(
        "ICE_IPCSDK_BroadcastGroup", handle,
        {{QStringLiteral("clips"), QString::fromLatin1(clips ? clips : "")}, {QStringLiteral("result"), result}});
    return result;
}

void SimPlateCameraLibrary::ICE_IPCSDK_Close(IceCameraHandle handle)
{
    // Waits for a callback in progress: none comes after Close returns.
    std::lock_guard delivery(deliveryMutex_);
    QString address;
    {
        std::lock_guard lock(stateMutex_);
        address = addressOfLocked(handle);
        cameras_.erase(handle);
    }
    // Recorded directly, since journalCall would look up the address after the handle is gone.
    world_.journal().record(
        {{QStringLiteral("call"), QStringLiteral("ICE_IPCSDK_Close")}, {QStringLiteral("address"), address}});
}

void SimPlateCameraLibrary::ICE_IPCSDK_Fini()
{
    std::lock_guard delivery(deliveryMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // Closes every handle at once, but the delivery thread goes on handling events and finds
        // no open camera until one is opened again.
        cameras_.clear();
    }
    journalCall("ICE_IPCSDK_Fini", 0, {});
}

int SimPlateCameraLibrary::deliveredCount() const
{
    std::lock_guard lock(stateMutex_);
    return delivered_;
}

int SimPlateCameraLibrary::handledEventCount() const
{
    std::lock_guard lock(stateMutex_);
    return handledEvents_;
}

// Holds stateMutex_ except while waiting or handling an event. Only the next event is examined, so
// the list must be sorted by atMs.
void SimPlateCameraLibrary::run()
{
    const std::vector<SimEvent>& events = world_.scenario().events;
    std::size_t next = 0;
    std::unique_lock lock(stateMutex_);
    while (!stopping_) {
        if (next == events.size()) {
            wake_.wait(lock, [this] { return stopping_; });
            break;
        }
        if (!world_.clockStarted()) {
            // Nothing signals wake_ when the clock starts, so its start is noticed by polling.
            wake_.wait_for(lock, kIdleWait);
            continue;
        }
        const qint64 due = events[next].atMs - world_.elapsedMs();
        if (due > 0) {
            // With atMs 500, a look at 200 ms waits 10 ms, and one at 493 ms waits 7. An early
            // wake-up does no harm, as the loop computes the time again.
            wake_.wait_for(lock, std::min(kIdleWait, std::chrono::milliseconds(due)));
            continue;
        }
        // Released because handleEvent takes this mutex itself, and the callback may call back
        // into the library.
        lock.unlock();
        handleEvent(events[next++]);
        lock.lock();
        // Counted after handling, so once the count is reached the callbacks of those events have
        // returned.
        ++handledEvents_;
    }
}

void SimPlateCameraLibrary::handleEvent(const SimEvent& event)
{
    // Applied before the recognition, so a callback from the same event already sees the new
    // status.
    if (event.online.has_value()) {
        std::lock_guard lock(stateMutex_);
        online_[event.camera] = *event.online;
    }
    if (event.isRecognition())
        deliverRecognition(event);
}

// The setting picks the source: true draws a picture, a string names a file whose bytes are used
// as they are, and anything else means no picture.
QByteArray SimPlateCameraLibrary::pictureOf(const QJsonValue& setting, const SimEvent& event, bool closeUp)
{
    if (setting.isBool() && setting.toBool())
        return renderPlatePicture(event.plate.value_or(QString()), event.colour, event.camera, closeUp);
    if (!setting.isString())
        return {};
    const QString path = setting.toString();
    auto cached = pictureFiles_.find(path);
    if (cached == pictureFiles_.end()) {
        QFile file(path);
        // A file that cannot be read is cached as empty too, so it is not tried again.
        cached = pictureFiles_.emplace(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()).first;
    }
    return cached->second;
}

void SimPlateCameraLibrary::deliverRecognition(const SimEvent& event)
{
    // Pictures are made before the callback, once per event, like a camera's finished frame.
    const QByteArray scene = pictureOf(event.scene, event, false);
    const QByteArray closeUp = pictureOf(event.closeUp, event, true);
    // Raw bytes from the scenario win over the plate text, so bytes that no text would encode to
    // can be sent.
    const QByteArray plate = event.plateBytes.value_or(toGbk(event.plate.value_or(QString())));
    const QByteArray colour = toGbk(event.colour);
    // Changes only the address told to the callback; the open camera is still found by
    // event.camera.
    const QByteArray address = toGbk(event.reportedAddress.isEmpty() ? event.camera : event.reportedAddress);

    // Taken before the lookup, so a concurrent Close either removes the camera first or waits
    // until the callback is done.
    std::lock_guard delivery(deliveryMutex_);
    OpenCamera target;
    {
        std::lock_guard lock(stateMutex_);
        // If one address is open under handles 1 and 2, the map's order makes handle 1 the
        // receiver.
        const auto open = std::find_if(cameras_.begin(), cameras_.end(),
                                       [&event](const auto& entry) { return entry.second.address == event.camera; });
        if (open == cameras_.end() || !open->second.callback)
            return; // a recognition fires only while its camera is open
        // Copied so that stateMutex_ is free during the callback, which may then ask for status or
        // open the gate.
        target = open->second;
        ++delivered_;
    }
    // Written before the callback, so this line precedes those of calls the callback makes.
    world_.journal().record({{QStringLiteral("call"), QStringLiteral("callback")},
                             {QStringLiteral("address"), event.camera},
                             {QStringLiteral("plate"), fromGbk(plate)}});
    // The pointers refer to local byte arrays and are valid only until the callback returns. An
    // empty picture goes out as null with length 0.
    target.callback(target.context, address.constData(), plate.constData(), colour.constData(),
                    scene.isEmpty() ? nullptr : scene.constData(), static_cast<int>(scene.size()),
                    closeUp.isEmpty() ? nullptr : closeUp.constData(), static_cast<int>(closeUp.size()), 0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0);
}

} // namespace doruvura::sim
