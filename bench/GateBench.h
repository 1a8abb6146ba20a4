#pragma once

// The console driven as at a gate, for the benchmarks: a recording plate library, the console's
// settings in a fresh program folder and the site stand-in.
#include "SiteSimServer.h"
#include "app/CameraBackends.h"
#include "app/MainWindow.h"
#include "devices/PlateCamera.h"
#include "devices/sim/SimPlatePicture.h"
#include "devices/sim/SimWorld.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace doruvura::bench {

// Before the QApplication: the offscreen platform, and the benchmark's device number and keys in
// `home`, out of the machine's own files.
inline void prepareGateBench(const QTemporaryDir& home)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DORUVURA_MACHINE_STORE", home.filePath(QStringLiteral("machine.ini")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
}

inline const char* const kCameras[4] = {"192.168.1.11", "192.168.1.12", "192.168.1.13", "192.168.1.14"};

// A plate library that does nothing but answer and count: only the console's own work is measured.
class RecordingPlateLibrary final : public IPlateCameraLibrary {
public:
    std::atomic<int> gates{0};
    std::chrono::steady_clock::time_point lastGate;

    void ICE_IPCSDK_Init() override {}
    IceCameraHandle ICE_IPCSDK_OpenPreview(const char*, int, int, PanelHandle, IcePlateCallback, void*) override
    {
        return ++opened_;
    }
    int ICE_IPCSDK_GetStatus(IceCameraHandle) override { return 1; }
    int ICE_IPCSDK_OpenGate(IceCameraHandle) override
    {
        lastGate = std::chrono::steady_clock::now();
        ++gates;
        return 1;
    }
    int ICE_IPCSDK_TransSerialPort(IceCameraHandle, const char*, int) override { return 1; }
    int ICE_IPCSDK_BroadcastGroup(IceCameraHandle, const char*) override { return 1; }
    void ICE_IPCSDK_Close(IceCameraHandle) override {}
    void ICE_IPCSDK_Fini() override {}

private:
    IceCameraHandle opened_ = 0;
};

// The console with the recording library (or the simulator, for a scenario), its settings in a
// fresh program folder and the site stand-in.
struct Gate {
    QTemporaryDir root;
    sitesim::SiteSimServer server{sitesim::SimAccounts(), {{QStringLiteral("京A12345"), QStringLiteral("蓝色"), 5}}};
    RecordingPlateLibrary* library = nullptr;
    sim::SimWorld* world = nullptr;
    double floorPicturesMs = 0;
    std::unique_ptr<TFrmMain_dozeriVuvezi> window;
    QByteArray scene = sim::renderPlatePicture(QStringLiteral("京A12345"), QStringLiteral("蓝色"), kCameras[0], false);
    QByteArray closeUp = sim::renderPlatePicture(QStringLiteral("京A12345"), QStringLiteral("蓝色"), kCameras[0], true);

    // `layout`: more FormLayout.ini lines; `video`: HDCamera.ini lines.
    explicit Gate(const QByteArray& scenario = {}, const QString& layout = {}, const QString& video = {})
    {
        setProgramFolder(root.path());
        resetLogs(root.path());
        server.start();
        QDir().mkpath(root.filePath(QStringLiteral("bin")));
        QFile settings(root.filePath(QStringLiteral("bin/FormLayout.ini")));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral("[FRMMAIN_DOZERIVUVEZI]\nALEFTIP=%1\nARIGHTIP=%2\nBLEFTIP=%3\nBRIGHTIP=%4\n"
                                      "ALEFTSCREEN=1\nARIGHTSCREEN=2\nBLEFTSCREEN=3\nBRIGHTSCREEN=4\n"
                                      "ALEFTENABLED=2\nARIGHTENABLED=1\nBLEFTENABLED=2\nBRIGHTENABLED=1\n"
                                      "EMISSIONSERVICEURL=%5\nLOGDEBUG=1\n%6")
                           .arg(kCameras[0], kCameras[1], kCameras[2], kCameras[3], server.baseUrl(), layout)
                           .toUtf8());
        settings.close();
        if (!video.isEmpty()) {
            QFile hdCamera(root.filePath(QStringLiteral("HDCamera.ini")));
            hdCamera.open(QIODevice::WriteOnly);
            hdCamera.write(video.toUtf8());
        }
        auto parsed = sim::SimScenario::fromJson(scenario.isEmpty() ? QByteArray("{}") : scenario, nullptr);
        auto ownedWorld = std::make_unique<sim::SimWorld>(std::move(*parsed), QString()); // journal in memory
        world = ownedWorld.get();
        std::unique_ptr<IPlateCameraLibrary> plate;
        if (scenario.isEmpty()) {
            auto recording = std::make_unique<RecordingPlateLibrary>();
            library = recording.get();
            plate = std::move(recording);
        }
        ConsoleOptions options;
        options.firstTickMs = 0;
        window = std::make_unique<TFrmMain_dozeriVuvezi>(
            options, std::make_unique<CameraBackends>(std::move(ownedWorld), std::move(plate)));
        while (!window->reloadDone() || window->emissionLoginPending())
            QCoreApplication::processEvents();
    }

    // One recognition from a lane camera, as its library delivers it.
    void recognise(TCarnoCamera& driver, const char* address = kCameras[0])
    {
        const QByteArray plate = toGbk(QStringLiteral("京A12345"));
        const QByteArray colour = toGbk(QStringLiteral("蓝色"));
        TCarnoCamera::PlateCallback(&driver, address, plate.constData(), colour.constData(), scene.constData(),
                                    int(scene.size()), closeUp.constData(), int(closeUp.size()), 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0);
    }

    // Lane A's next emission check is held by a silent service (until its 8 s read time-out).
    void holdLaneA()
    {
        sitesim::SimFault hang;
        hang.path = QStringLiteral("api/vehicle/emissionStandards");
        hang.silent = true;
        hang.times = 1;
        server.setFault(hang);
        recognise(window->plateCameras().PlateCamALeft());
        const auto asked = [this] {
            const auto requests = server.requests();
            return std::any_of(requests.begin(), requests.end(), [](const sitesim::SimRequest& request) {
                return request.path.endsWith(QStringLiteral("emissionStandards"));
            });
        };
        while (!asked())
            QCoreApplication::processEvents();
    }

    // Posts one recognition from the left camera of a lane and handles it; the time from the post
    // to the last barrier command.
    double handleOneMs(bool laneB = false)
    {
        TCarnoCamera& driver = laneB ? window->plateCameras().PlateCamBLeft() : window->plateCameras().PlateCamALeft();
        const int gatesBefore = library->gates;
        recognise(driver, laneB ? kCameras[2] : kCameras[0]);
        const auto posted = std::chrono::steady_clock::now();
        while (library->gates < gatesBefore + 2)
            QCoreApplication::processEvents();
        return std::chrono::duration<double, std::milli>(library->lastGate - posted).count();
    }
};

} // namespace doruvura::bench
