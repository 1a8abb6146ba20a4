#pragma once

#include "devices/PlateCameraLibrary.h"
#include "devices/sim/SimWorld.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace doruvura::sim {

// The plate cameras' library as the scenario describes them: only listed cameras open, the status
// call answers the camera's "online" (changed by online events), and recognitions come from the
// simulator's own thread at their time while their camera is open. Every call is journaled, and
// every recognition delivered is a "callback" line with its plate.
class SimPlateCameraLibrary final : public IPlateCameraLibrary {
public:
    explicit SimPlateCameraLibrary(SimWorld& world);
    ~SimPlateCameraLibrary() override;
    SimPlateCameraLibrary(const SimPlateCameraLibrary&) = delete;
    SimPlateCameraLibrary& operator=(const SimPlateCameraLibrary&) = delete;

    void ICE_IPCSDK_Init() override;
    IceCameraHandle ICE_IPCSDK_OpenPreview(const char* address, int flag1, int flag2, PanelHandle panel,
                                           IcePlateCallback callback, void* context) override;
    int ICE_IPCSDK_GetStatus(IceCameraHandle handle) override;
    int ICE_IPCSDK_OpenGate(IceCameraHandle handle) override;
    int ICE_IPCSDK_TransSerialPort(IceCameraHandle handle, const char* bytes, int count) override;
    int ICE_IPCSDK_BroadcastGroup(IceCameraHandle handle, const char* clips) override;
    void ICE_IPCSDK_Close(IceCameraHandle handle) override;
    void ICE_IPCSDK_Fini() override;

    // Recognitions handed to a callback so far, and events handled (all of them once it equals
    // the scenario's event count).
    int deliveredCount() const;
    int handledEventCount() const;

private:
    struct OpenCamera {
        QString address;
        IcePlateCallback callback = nullptr;
        void* context = nullptr;
    };

    void run();
    void handleEvent(const SimEvent& event);
    void deliverRecognition(const SimEvent& event);
    QByteArray pictureOf(const QJsonValue& setting, const SimEvent& event, bool closeUp);
    // The address of an open handle (empty when none); the caller holds stateMutex_.
    QString addressOfLocked(IceCameraHandle handle) const;
    void journalCall(const char* call, IceCameraHandle handle, QJsonObject fields);

    SimWorld& world_;
    mutable std::mutex stateMutex_; // cameras_, online_, counters, stopping_
    std::mutex deliveryMutex_;      // held while a callback runs: Close waits for it
    std::condition_variable wake_;
    std::map<IceCameraHandle, OpenCamera> cameras_;
    std::map<QString, bool> online_;
    IceCameraHandle nextHandle_ = 1;
    int delivered_ = 0;
    int handledEvents_ = 0;
    bool stopping_ = false;
    std::map<QString, QByteArray> pictureFiles_; // delivery thread only
    std::thread thread_;
};

} // namespace doruvura::sim
