// Sends the ledger of a program folder through one outlet ("push" to DORUVURA_PUSH_URL, "mqtt" to
// DORUVURA_MQTT_URL) until the far side confirmed every entry; killed by the tests mid-way to
// stand for a console that dies.
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"
#include "outlets/HttpPushOutlet.h"
#include "outlets/MqttOutlet.h"

#include <QCoreApplication>

#include <memory>

using namespace doruvura;

namespace {
std::unique_ptr<Outbox> outletOf(const QString& kind)
{
    if (kind == QLatin1String("push")) {
        HttpPushOutlet::Options options{defaultLedgerPath(), HttpPushOutlet::defaultMarkPath()};
        options.pollMs = 50;
        options.firstRetryMs = 100;
        return std::make_unique<HttpPushOutlet>(
            options, PushSettings{qEnvironmentVariable("DORUVURA_PUSH_URL"),
                                  qEnvironmentVariable("DORUVURA_PUSH_SECRET").toUtf8(), PictureChoice::None});
    }
    if (kind == QLatin1String("mqtt")) {
        MqttOutlet::Options options{defaultLedgerPath(), MqttOutlet::defaultMarkPath(), QStringLiteral("helper")};
        options.pollMs = 50;
        options.firstRetryMs = 100;
        options.readAhead = 5; // a burst of small steps, so that the kill falls amid them
        MqttSettings settings{qEnvironmentVariable("DORUVURA_MQTT_URL"), qEnvironmentVariable("DORUVURA_MQTT_USER"),
                              qEnvironmentVariable("DORUVURA_MQTT_PASSWORD")};
        settings.device = QStringLiteral("helper");
        return std::make_unique<MqttOutlet>(options, settings);
    }
    return nullptr;
}

QString markPathOf(const QString& kind)
{
    return kind == QLatin1String("push") ? HttpPushOutlet::defaultMarkPath() : MqttOutlet::defaultMarkPath();
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 3)
        return 2;
    const QString kind = app.arguments().at(1);
    setProgramFolder(app.arguments().at(2));
    qint64 lastN = 0;
    LedgerReader(defaultLedgerPath()).forEachEntry(0, [&lastN](const LedgerEntry& entry) {
        lastN = entry.n();
        return true;
    });
    if (lastN <= Outbox::readMark(markPathOf(kind)).n)
        return 0;
    const std::unique_ptr<Outbox> outlet = outletOf(kind);
    if (!outlet)
        return 2;
    QObject::connect(outlet.get(), &Outbox::forwarded, &app, [lastN](qint64 n) {
        if (n >= lastN)
            QCoreApplication::quit();
    });
    return app.exec();
}
