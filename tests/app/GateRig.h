#pragma once

#include "SimJournalLines.h"
#include "TestRoot.h"

#include "SiteSimServer.h"
#include "app/CameraBackends.h"
#include "app/MainWindow.h"
#include "devices/sim/SimWorld.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

// The console at a gate: the site's vehicle service on loopback, the camera simulator with a
// scenario, and the real main window with its settings in a fresh program folder.
// Plate cameras: lane A left .11 / right .12, lane B left .13 / right .14, each on its own screen.
struct GateRig {
    static constexpr auto kALeft = "192.168.1.11";
    static constexpr auto kARight = "192.168.1.12";
    static constexpr auto kBLeft = "192.168.1.13";
    static constexpr auto kBRight = "192.168.1.14";

    TestRoot root;
    // The simulator's journal; a test that takes the program folder's disk away keeps it elsewhere.
    QString journalPath = root.path("sim/journal.jsonl");
    doruvura::sitesim::SiteSimServer server{doruvura::sitesim::SimAccounts(), vehicles()};
    std::unique_ptr<doruvura::TFrmMain_dozeriVuvezi> window;

    static QList<doruvura::sitesim::SimVehicle> vehicles()
    {
        return {{QStringLiteral("京A12345"), QStringLiteral("蓝色"), 5},
                {QStringLiteral("冀B67890"), QStringLiteral("黄色"), 6},
                {QStringLiteral("晋C24680"), QStringLiteral("黄色"), 4},
                {QStringLiteral("闽VN0234"), QStringLiteral("黄色"), 5}};
    }

    GateRig() { server.start(); }

    // FormLayout.ini: the four plate cameras with their modes, one video camera, the service.
    void writeSettings(const QString& aLeftMode = QStringLiteral("2"), const QString& aRightMode = QStringLiteral("1"),
                       const QString& bLeftMode = QStringLiteral("2"), const QString& bRightMode = QStringLiteral("1"))
    {
        QDir().mkpath(root.path("bin"));
        QFile file(root.path("bin/FormLayout.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("[FRMMAIN_DOZERIVUVEZI]\n"
                           "ALEFTIP=%1\nARIGHTIP=%2\nBLEFTIP=%3\nBRIGHTIP=%4\nAMIDIP=192.168.1.21\n"
                           "ALEFTSCREEN=1\nARIGHTSCREEN=2\nBLEFTSCREEN=3\nBRIGHTSCREEN=4\nAMIDSCREEN=1\n"
                           "ALEFTENABLED=%5\nARIGHTENABLED=%6\nBLEFTENABLED=%7\nBRIGHTENABLED=%8\n"
                           "EMISSIONSERVICEURL=%9\n")
                .arg(kALeft, kARight, kBLeft, kBRight, aLeftMode, aRightMode, bLeftMode, bRightMode, server.baseUrl())
                .toUtf8());
        QFile video(root.path("HDCamera.ini"));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write("[CAMERA]\nIP=192.168.1.21\n");
    }

    // Starts the console with lane A's first video channel playing an RTSP stream and clips one
    // second either side of a recognition: lane A's vehicle (京A12345) comes once the stream plays,
    // then lane B's (冀B67890, no RTSP channel there).
    void startFilmingLaneA(const QString& rtspUrl)
    {
        writeSettings();
        {
            QFile layout(root.path("bin/FormLayout.ini"));
            QVERIFY(layout.open(QIODevice::Append));
            layout.write("CLIPPRESECONDS=1\nCLIPPOSTSECONDS=1\n");
            QFile video(root.path("HDCamera.ini"));
            QVERIFY(video.open(QIODevice::Append));
            video.write(QStringLiteral("RtspUrl1=%1\n").arg(rtspUrl).toUtf8());
        } // written out before the console reads them
        start({recognition(3000, kALeft, QStringLiteral("京A12345"), QStringLiteral("蓝色")),
               recognition(3300, kBLeft, QStringLiteral("冀B67890"), QStringLiteral("黄色"))});
    }

    static QJsonObject recognition(int atMs, const char* camera, const QString& plate, const QString& colour,
                                   bool scene = true)
    {
        return {{"atMs", atMs},     {"camera", camera}, {"plate", plate},
                {"colour", colour}, {"scene", scene},   {"closeUp", true}};
    }

    // Starts the console with these events; the first tick (the reload) comes at once.
    void start(const QJsonArray& events, bool aLeftOnline = true)
    {
        QJsonArray plateCameras;
        for (const char* address : {kALeft, kARight, kBLeft, kBRight})
            plateCameras.append(
                QJsonObject{{"address", address}, {"online", qstrcmp(address, kALeft) == 0 ? aLeftOnline : true}});
        const QJsonObject scenario{{"plateCameras", plateCameras},
                                   {"videoCameras", QJsonArray{QJsonObject{{"address", "192.168.1.21"}}}},
                                   {"events", events}};
        QString error;
        auto parsed = doruvura::sim::SimScenario::fromJson(QJsonDocument(scenario).toJson(), &error);
        QVERIFY2(parsed, qPrintable(error));
        auto world = std::make_unique<doruvura::sim::SimWorld>(std::move(*parsed), journalPath);
        doruvura::ConsoleOptions options;
        options.firstTickMs = 0;
        window = std::make_unique<doruvura::TFrmMain_dozeriVuvezi>(
            options, std::make_unique<doruvura::CameraBackends>(std::move(world)));
        QTRY_VERIFY_WITH_TIMEOUT(window->reloadDone(), 5000);
        // The vehicle-service login of the reload runs on its own thread; wait for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(!window->emissionLoginPending(), 20000);
    }

    // Waits until every vehicle sent to its lane's check has been finished.
    void settle() const { QTRY_COMPARE_WITH_TIMEOUT(window->checksUnderWay(), 0, 20000); }

    int serviceLogins() const { return requestsTo(QStringLiteral("sso/login")); }
    int requestsTo(const QString& path) const
    {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.path.endsWith(path) ? 1 : 0;
        return count;
    }

    QList<QJsonObject> journal() const { return simJournalLines(journalPath); }

    // The journal's calls of one kind, as "call@address" in order.
    QStringList calls(const QString& call) const
    {
        QStringList seen;
        for (const QJsonObject& line : journal())
            if (line.value("call").toString() == call)
                seen << line.value("address").toString();
        return seen;
    }

    int callbacks() const { return int(calls(QStringLiteral("callback")).size()); }

    QString namedLog(const QString& name) const
    {
        QFile file(doruvura::logs().namedLogPath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Memo lines without their stamp, oldest first.
    QStringList memoTexts() const
    {
        QStringList texts;
        for (const QString& line : namedLog(QStringLiteral("quorImageCamera_memo")).split(QStringLiteral("\r\n")))
            if (!line.isEmpty())
                texts << line.mid(20);
        return texts;
    }

    int serviceChecks() const { return requestsTo(QStringLiteral("api/vehicle/emissionStandards")); }

    int filesUnder(const QString& relative) const
    {
        int files = 0;
        QDirIterator it(root.path(relative), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++files;
        }
        return files;
    }
};
