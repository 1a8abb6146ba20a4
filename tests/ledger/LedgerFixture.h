/*
 * Builds ledger records with fixed content for the tests, so that a test states only what matters
 * to it: plate, decision, reason, lane and time. Numbers and hashes stay unset here; the ledger
 * fills them in when it writes.
 */
#pragma once

#include "ledger/LedgerRecord.h"

#include <QDateTime>

// A recognition as the console would hand it to the ledger.
inline doruvura::LedgerRecord sampleRecord(const QString& plate, const char* decision, const char* reason = "",
                                           const QString& lane = QStringLiteral("A"),
                                           const QDateTime& at = QDateTime(QDate(2026, 3, 7), QTime(10, 0)))
{
    doruvura::LedgerRecord record;
    // The camera's time lies 40 ms before the console's: 10:00:00.000 at the console gives
    // 09:59:59.960 here.
    record.cameraTime = doruvura::ledgerTimeText(at.addMSecs(-40));
    record.consoleTime = doruvura::ledgerTimeText(at);
    record.device = QStringLiteral("5F0C2C6A-1B7E-4C1E-9D8B-0A1B2C3D4E5F");
    record.lane = lane;
    // Any lane other than "B" counts as the first one.
    record.position = lane == QLatin1String("B") ? 2 : 1;
    record.address = lane == QLatin1String("B") ? QStringLiteral("192.168.1.13") : QStringLiteral("192.168.1.11");
    record.plate = plate;
    record.queriedPlate = plate;
    record.colour = QStringLiteral("黄色");
    record.decision = QString::fromLatin1(decision);
    record.reason = QString::fromLatin1(reason);
    record.message = QStringLiteral("国五");
    record.serviceMs = 12;
    record.pictures = {QStringLiteral("image/2026-03/07/x.jpg"),
                       QStringLiteral("Log/192.168.1.11/2026/03/07/y.jpg"),
                       {QStringLiteral("image/2026-03/07/s1.jpg")}};
    return record;
}
