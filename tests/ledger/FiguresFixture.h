#pragma once

#include "LedgerFixture.h"

#include "foundation/ProgramFolder.h"
#include "ledger/LedgerWriter.h"

#include <QDir>
#include <QFile>
#include <QTest>
#ifdef QT_GUI_LIB
#include <QBuffer>
#include <QImage>
#endif

// One day of the gate, 2026-03-07, as a fixed ledger: nine vehicles, a manual admission and two
// records just outside the day. Admitted vehicle 2 lacks its close-up on disk.
struct FiguresDay {
    static QDate day() { return {2026, 3, 7}; }

    static QDateTime at(int hour, int minute, int dayOffset = 0)
    {
        return QDateTime(day().addDays(dayOffset), QTime(hour, minute));
    }

    // A record with evidence paths of its own under the program folder; `onDisk` names the
    // pictures written there.
    static doruvura::LedgerRecord vehicle(const QString& plate, const char* decision, const char* reason,
                                          const QString& lane, const QDateTime& at, qint64 serviceMs,
                                          bool closeUpOnDisk = true)
    {
        doruvura::LedgerRecord record = sampleRecord(plate, decision, reason, lane, at);
        record.serviceMs = serviceMs;
        const QString stem = at.toString(QStringLiteral("yyyyMMddHHmmss")) + plate;
        record.pictures = {QStringLiteral("image/2026-03/07/%1.jpg").arg(stem),
                           QStringLiteral("Log/192.168.1.11/2026/03/07/%1_plate.jpg").arg(stem),
                           {QStringLiteral("image/2026-03/07/%1-snap.jpg").arg(stem)}};
        writePicture(record.pictures.scene);
        if (closeUpOnDisk)
            writePicture(record.pictures.closeUp);
        writePicture(record.pictures.snapshots.first());
        return record;
    }

    static void writePicture(const QString& relative)
    {
        const QString path = doruvura::programPath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(thumbnailJpeg());
    }

    // A small real JPEG, so that the report can draw it.
    static QByteArray thumbnailJpeg();

    static QList<doruvura::LedgerRecord> records()
    {
        using namespace doruvura;
        const QString a = QStringLiteral("A");
        const QString b = QStringLiteral("B");
        QList<LedgerRecord> records = {
            vehicle(QStringLiteral("京A10001"), decision::kAdmitted, "", a, at(8, 10), 100),
            vehicle(QStringLiteral("京A10002"), decision::kAdmitted, "", a, at(8, 20), 300, false),
            vehicle(QStringLiteral("冀B20003"), decision::kRefused, reason::kNotCompliant, b, at(9, 5), 200),
            vehicle(QStringLiteral("晋C30004"), decision::kRefused, reason::kUnknownVehicle, a, at(9, 10), 400),
            vehicle(QStringLiteral("京A10005"), decision::kRefused, reason::kServiceError, a, at(9, 30), 5000),
            vehicle(QStringLiteral("无牌车"), decision::kUnchecked, reason::kNoPlate, a, at(10, 0), -1),
            vehicle(QStringLiteral("京A10007"), decision::kUnchecked, reason::kServiceOff, b, at(10, 5), -1),
            vehicle(QStringLiteral("京A10008"), decision::kDropped, reason::kCameraOffline, a, at(11, 0), -1),
            vehicle(QStringLiteral("京A10009"), decision::kAdmitted, "", a, at(23, 59, -1), 100),
            vehicle(QStringLiteral("京A10010"), decision::kAdmitted, "", a, at(0, 0, 1), 100),
            vehicle(QStringLiteral("京B10011"), decision::kAdmitted, "", b, at(12, 0), 150),
        };
        // The unknown vehicle let in by hand, linked to its refusal.
        records[3].id = newLedgerId();
        LedgerRecord manual = records[3];
        manual.id.clear();
        manual.decision = QString::fromLatin1(decision::kManual);
        manual.reason.clear();
        manual.message = QStringLiteral("车辆信息待补录");
        manual.serviceMs = -1;
        manual.linkedId = records[3].id;
        manual.consoleTime = ledgerTimeText(at(11, 30));
        records.append(manual);
        return records;
    }

    static void write(const QString& path)
    {
        doruvura::LedgerWriter writer({path});
        for (const doruvura::LedgerRecord& record : records())
            writer.append(record);
        QVERIFY(writer.flush(10000));
    }
};

inline QByteArray FiguresDay::thumbnailJpeg()
{
    // Where Gui is linked (the report draws the close-ups) a real picture; the figures only look
    // for the file.
#ifdef QT_GUI_LIB
    QImage image(64, 20, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
#else
    return QByteArrayLiteral("\xFF\xD8\xFF\xD9");
#endif
}
