// plc-read: reads the twelve inputs of the light-barrier controller as the settings dialog does.

#include "DiagCommand.h"

#include "devices/PlcXinJe.h"

#include <QJsonObject>
#include <QTcpSocket>

namespace doruvura::diag {
namespace {
// Input numbers are octal: X7 is followed by X10. Eight names up to X7 and four from X10 to X13
// make the twelve inputs that runPlcRead asks the controller for.
const QStringList kAllInputs = {QStringLiteral("X0"),  QStringLiteral("X1"),  QStringLiteral("X2"),
                                QStringLiteral("X3"),  QStringLiteral("X4"),  QStringLiteral("X5"),
                                QStringLiteral("X6"),  QStringLiteral("X7"),  QStringLiteral("X10"),
                                QStringLiteral("X11"), QStringLiteral("X12"), QStringLiteral("X13")};

// Accepts decimal numbers from 0 to maximum. The value is overwritten even on failure ("abc"
// leaves 0), so callers must not go on with it after false.
bool parseNumber(const QString& text, int maximum, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= 0 && value <= maximum;
}

// Checks the options first, then connects, reads the inputs once and prints the outcome. Bad
// options return 2 through usageError; a failed connection or read still prints its JSON and
// returns 1.
int runPlcRead(const QCommandLineParser& parser)
{
    const QString host = parser.value(QStringLiteral("host")).trimmed();
    if (host.isEmpty())
        return usageError(QStringLiteral("plc-read needs --host"));
    int port = TPLC_XinJe::kControllerPort;
    // Without --port the controller's default stays. Port 0 passes parseNumber's range and
    // therefore needs its own test.
    if (parser.isSet(QStringLiteral("port")) &&
        (!parseNumber(parser.value(QStringLiteral("port")), 65535, port) || port == 0))
        return usageError(QStringLiteral("--port needs a port number"));
    int unit = 0;
    if (parser.isSet(QStringLiteral("unit")) && !parseNumber(parser.value(QStringLiteral("unit")), 255, unit))
        return usageError(QStringLiteral("--unit needs a unit identifier from 0 to 255"));
    QStringList inputs = kAllInputs;
    // Empty parts are dropped, so "X0,,X2" asks for two inputs; spaces around names are trimmed
    // further down.
    if (parser.isSet(QStringLiteral("inputs")))
        inputs = parser.value(QStringLiteral("inputs")).split(QLatin1Char(','), Qt::SkipEmptyParts);

    // Declared before plc, which is given a pointer to it: locals are destroyed in reverse order,
    // so the socket outlives its user.
    QTcpSocket client;
    TPLC_XinJe plc;
    plc.setPort(quint16(port));
    const bool connected = plc.Connect(&client, host, quint8(unit));
    const QString caption = plc.AppCaption();
    // The read is skipped when the connection failed, and it covers the whole block of twelve
    // whatever --inputs names.
    const bool read = connected && plc.ReadArea(QStringLiteral("X"), 12);
    QJsonObject bits;
    // After a failed read the bits object stays empty, so stale or default states cannot be taken
    // for real inputs.
    if (read) {
        for (const QString& input : inputs)
            bits.insert(input.trimmed(), plc.BitOf(input.trimmed()));
    }
    // Printed on failure too, so a caller can tell a refused connection (connected false) from a
    // failed read (connected true, read false).
    printJson({{QStringLiteral("connected"), connected},
               {QStringLiteral("caption"), caption},
               {QStringLiteral("read"), read},
               {QStringLiteral("coilValue"), plc.CoilValue()},
               {QStringLiteral("bits"), bits}});
    return read ? 0 : 1;
}

// Needs no page drawing, so the plain Registration is enough and the command runs under a
// QCoreApplication.
const Registration plcRead(
    {QStringLiteral("plc-read"), QStringLiteral("--host H [--port P] [--unit N] [--inputs X0,X2,...]"),
     [](QCommandLineParser& parser) {
         parser.addOptions({
             {QStringLiteral("host"), QStringLiteral("Controller address."), QStringLiteral("H")},
             {QStringLiteral("port"), QStringLiteral("Modbus TCP port (502)."), QStringLiteral("P")},
             {QStringLiteral("unit"), QStringLiteral("Unit identifier (0)."), QStringLiteral("N")},
             {QStringLiteral("inputs"), QStringLiteral("Input names, comma-separated."), QStringLiteral("X0,X2,...")},
         });
     },
     runPlcRead});
} // namespace
} // namespace doruvura::diag
