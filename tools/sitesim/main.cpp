// doruvura-sitesim: stand-in for the site's vehicle service and the back-office platform on
// 127.0.0.1. The first line on stdout is {"port": N}.
#include "SiteSimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

using namespace doruvura::sitesim;

namespace {

// Messages go to stderr because stdout is reserved for the port line; main returns the 2 as its
// exit status.
int fail(const QString& message)
{
    std::fprintf(stderr, "doruvura-sitesim: %s\n", qPrintable(message));
    return 2;
}

// "MS=JSON": the fault JSON takes effect MS milliseconds after start.
bool scheduleFault(const QString& option, SiteSimServer& server)
{
    // Splits at the first '=', so the JSON may hold more of them: 5000={"status":500} gives 5000
    // and {"status":500}. Without any '=', split is -1, left() and mid() both yield the whole
    // text, and the check below rejects it.
    const qsizetype split = option.indexOf(QLatin1Char('='));
    bool ok = false;
    const int atMs = option.left(split).trimmed().toInt(&ok);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(option.mid(split + 1).toUtf8(), &error);
    if (split < 0 || !ok || atMs < 0 || error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const SimFault fault = faultFromJson(document.object());
    // The fault is copied because it must outlive this call, while the server is held by reference
    // and must still exist when the timer fires. Timers run only inside app.exec(), so even 0 ms
    // takes effect after the port line is printed.
    QTimer::singleShot(atMs, [&server, fault] { server.setFault(fault); });
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("doruvura-sitesim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in for the site's vehicle service and the back-office platform on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: a free one)."),
                                  QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption vehicles(QStringLiteral("vehicles"), QStringLiteral("JSON file of known vehicles."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption accounts(QStringLiteral("accounts"),
                                      QStringLiteral("JSON file of the accounts both services accept."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption faults(QStringLiteral("fault"),
                                    QStringLiteral("Scheduled fault MS=JSON, e.g. 5000={\"status\":500} (repeatable)."),
                                    QStringLiteral("MS=JSON"));
    parser.addOptions({port, vehicles, accounts, faults});
    // Exits the process itself on --help or an unknown option.
    parser.process(app);

    bool portOk = false;
    const int wantedPort = parser.value(port).toInt(&portOk);
    // portOk matters because toInt() gives 0 for text such as "abc", which would otherwise pass as
    // a request for a free port.
    if (!portOk || wantedPort < 0 || wantedPort > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    QString error;
    QList<SimVehicle> known;
    if (parser.isSet(vehicles) && !loadVehicles(parser.value(vehicles), known, &error))
        return fail(error);
    SimAccounts accepted;
    if (parser.isSet(accounts) && !loadAccounts(parser.value(accounts), accepted, &error))
        return fail(error);

    // Declared after app, so it is destroyed first, and built before the faults are scheduled,
    // since their timers refer to it.
    SiteSimServer server(accepted, known);
    for (const QString& option : parser.values(faults))
        if (!scheduleFault(option, server))
            return fail(QStringLiteral("--fault expects MS=JSON object, got: %1").arg(option));
    const int chosen = server.start(wantedPort);
    if (chosen <= 0)
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(wantedPort));
    std::printf("{\"port\": %d}\n", chosen);
    // A piped stdout is usually block-buffered, so without the flush a parent process could wait
    // for the port while exec() blocks.
    std::fflush(stdout);
    return app.exec();
}
