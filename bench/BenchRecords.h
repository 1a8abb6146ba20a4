#pragma once

// Ledger records and site databases shared by the benchmarks.
#include "PgServer.h"
#include "ledger/LedgerRecord.h"

#include <QDateTime>
#include <QString>

namespace doruvura::bench {

// An admitted vehicle taken now, with barrier results and picture paths like the console's.
inline LedgerRecord benchVehicle(qint64 i)
{
    LedgerRecord record;
    const QDateTime at = QDateTime::currentDateTime();
    record.cameraTime = ledgerTimeText(at);
    record.consoleTime = ledgerTimeText(at);
    record.device = QStringLiteral("5F0C2C6A-1B7E-4C1E-9D8B-0A1B2C3D4E5F");
    record.lane = QStringLiteral("A");
    record.position = 1;
    record.address = QStringLiteral("192.168.1.11");
    record.plate = QStringLiteral("冀B%1").arg(i % 100000, 5, 10, QLatin1Char('0'));
    record.queriedPlate = record.plate;
    record.colour = QStringLiteral("黄色");
    record.decision = QStringLiteral("admitted");
    record.message = QStringLiteral("国五");
    record.serviceMs = 35;
    record.gates = {{record.address, true}};
    record.pictures = {QStringLiteral("image/2026-03/07/10-00-00-冀B12345.jpg"),
                       QStringLiteral("Log/192.168.1.11/2026/03/07/10-00-00-冀B12345.jpg"),
                       {QStringLiteral("image/2026-03/07/10-00-00-1.jpg")}};
    return record;
}

// A new, empty database on the server; the address the console is given for it, and its name.
inline QString newSiteDatabase(PgServer& server, QString* name = nullptr)
{
    static int databases = 0;
    const QString created = QStringLiteral("bench%1").arg(++databases);
    server.admin(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE %1").arg(created)});
    if (name)
        *name = created;
    return server.uri(QString::fromLatin1(PgServer::kAdmin), QString::fromLatin1(PgServer::kAdminPassword), created);
}

} // namespace doruvura::bench
