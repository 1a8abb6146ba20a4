#pragma once

#include "TestRoot.h"

#include "devices/HDCameraControl.h"
#include "devices/sim/SimVideoCameras.h"
#include "devices/sim/SimWorld.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

// Collects the pictures the simulated cameras draw, from their thread.
class RecordingSink final : public doruvura::sim::FrameSink {
public:
    void showFrame(doruvura::PanelHandle panel, const QImage& frame) override
    {
        std::lock_guard lock(mutex_);
        sizes_[panel] = frame.size();
        ++frames_[panel];
    }
    int frames(doruvura::PanelHandle panel) const
    {
        std::lock_guard lock(mutex_);
        const auto it = frames_.find(panel);
        return it == frames_.end() ? 0 : it->second;
    }
    QSize size(doruvura::PanelHandle panel) const
    {
        std::lock_guard lock(mutex_);
        return sizes_.count(panel) ? sizes_.at(panel) : QSize();
    }

private:
    mutable std::mutex mutex_;
    std::map<doruvura::PanelHandle, QSize> sizes_;
    std::map<doruvura::PanelHandle, int> frames_;
};

// Waits for a condition that another thread makes true, polling briefly (no event loop needed).
template <typename Condition> bool waitFor(Condition condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// `callbacksInCall`: the cameras answer before the console's calls return.
inline doruvura::sim::SimScenario videoScenario(const std::vector<std::pair<QString, QString>>& cameras,
                                                bool callbacksInCall = false)
{
    QJsonArray list;
    for (const auto& [address, login] : cameras)
        list.append(QJsonObject{{"address", address}, {"login", login}, {"callbacksInCall", callbacksInCall}});
    QString error;
    auto scenario =
        doruvura::sim::SimScenario::fromJson(QJsonDocument(QJsonObject{{"videoCameras", list}}).toJson(), &error);
    Q_ASSERT(scenario);
    return *scenario;
}

// A fresh program folder, a simulated world with the given video cameras, the settings record
// with the four addresses, and the controller on the simulator.
struct VideoRig {
    TestRoot root{true};
    doruvura::sim::SimWorld world;
    RecordingSink sink;
    doruvura::sim::SimVideoCameras sim;
    doruvura::THDCamerasData data;
    std::unique_ptr<doruvura::THDCameraControl> control;

    VideoRig(const std::vector<std::pair<QString, QString>>& cameras, const QStringList& addresses,
             bool callbacksInCall = false)
        : world(videoScenario(cameras, callbacksInCall), QString()), sim(world, {1, 20})
    {
        world.setFrameSink(&sink);
        for (int ch = 1; ch <= doruvura::kHDCameraChannels; ++ch)
            data.address(ch) = addresses.value(ch - 1);
        control = std::make_unique<doruvura::THDCameraControl>(sim, sim, &data, root.clock);
    }
    ~VideoRig()
    {
        control.reset(); // logs out before the simulator stops
        world.setFrameSink(nullptr);
    }

    std::vector<QJsonObject> calls(const QString& call, const QString& address = {}) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& line : const_cast<doruvura::sim::SimWorld&>(world).journal().lines()) {
            if (line.value("call").toString() == call &&
                (address.isEmpty() || line.value("address").toString() == address))
                found.push_back(line);
        }
        return found;
    }
    int count(const QString& call, const QString& address = {}) const
    {
        return static_cast<int>(calls(call, address).size());
    }
    // True once the channel plays and the player has its stream header.
    bool playing(int channel, const QString& address) const
    {
        return control->PlayHandle(channel) > 0 && count("IP_TPS_OpenStream", address) >= 2;
    }
    QString videoLog() const
    {
        return QString::fromUtf8(
            root.read(QDir(root.dir.path()).relativeFilePath(doruvura::logs().videoCameraLogPath())));
    }
};
