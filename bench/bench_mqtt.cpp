// A decision committed to the ledger → its vehicle message at an MQTT subscriber, over a real
// mosquitto broker on loopback: the outlet polls the ledger only once a second, so what counts is
// the ledger writer's wake-up of the outboxes. p50, p99 and the longest in ms are reported as
// counters, and the p99 from the hand-over to the ledger writer (its commit included).
#include "../tests/ledger/LedgerFixture.h"
#include "BenchSupport.h"
#include "MqttBroker.h"
#include "ledger/LedgerWriter.h"
#include "outlets/MqttOutlet.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace doruvura;
using Clock = std::chrono::steady_clock;

namespace {
// When each record's message reached the subscriber, by id.
class Arrivals {
public:
    void arrived(const QByteArray& payload)
    {
        const QString id = QJsonDocument::fromJson(payload).object().value("id").toString();
        std::lock_guard lock(mutex_);
        at_.insert(id, Clock::now());
        changed_.notify_all();
    }
    std::optional<Clock::time_point> waitFor(const QString& id)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return at_.contains(id); });
        return at_.contains(id) ? std::optional(at_.value(id)) : std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QHash<QString, Clock::time_point> at_;
};

void BM_DecisionToSubscriber(benchmark::State& state)
{
    QTemporaryDir dir;
    MqttBroker broker;
    if (!broker.ready()) {
        state.SkipWithError("mosquitto did not start");
        return;
    }
    LedgerWriter writer(LedgerWriter::Options{dir.filePath("ledger.sqlite")});
    Arrivals arrivals;
    const MqttSubscriber subscriber(
        broker, "doruvura/bench/vehicle", MqttSubscriber::Session::Clean,
        [&arrivals](const MqttSubscriber::Message& message) { arrivals.arrived(message.payload); });
    while (subscriber.subscribed() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MqttSettings settings{broker.url(), MqttBroker::kUser, MqttBroker::kPassword};
    settings.device = QStringLiteral("bench");
    MqttOutlet outlet(
        MqttOutlet::Options{dir.filePath("ledger.sqlite"), dir.filePath("outlet-mqtt.json"), QStringLiteral("bench")},
        settings);
    const auto decide = [&writer](int i) {
        return writer.append(sampleRecord(QStringLiteral("冀B%1").arg(i, 5, 10, QLatin1Char('0')), decision::kAdmitted,
                                          "", QStringLiteral("A"), QDateTime::currentDateTime()));
    };
    arrivals.waitFor(decide(0).recordId); // connected
    std::vector<double> latencies;        // committed → at the subscriber
    std::vector<double> overall;          // handed to the ledger writer → at the subscriber
    int i = 1;
    for (auto _ : state) {
        const Clock::time_point decided = Clock::now();
        const LedgerTicket ticket = decide(i++);
        writer.waitCommitted(ticket, 10000);
        const Clock::time_point committed = Clock::now();
        const std::optional<Clock::time_point> arrived = arrivals.waitFor(ticket.recordId);
        if (!arrived) {
            state.SkipWithError("a message did not arrive within 10 s");
            return;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(*arrived - committed).count());
        overall.push_back(std::chrono::duration<double, std::milli>(*arrived - decided).count());
        // Apart, as vehicles come: each decision finds the outlet idle.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = percentile(latencies, 1.0);
    state.counters["with_commit_p99_ms"] = percentile(overall, 0.99);
}
BENCHMARK(BM_DecisionToSubscriber)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
