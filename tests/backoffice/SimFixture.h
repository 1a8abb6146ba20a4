#pragma once

#include "TestRoot.h"

#include "SiteSimServer.h"
#include "backoffice/HttpJsonTransport.h"
#include "foundation/Utilities.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QTest>

// A fresh program folder with a fixed clock and the site stand-in on a free loopback port.
struct SimFixture {
    // Comes before options, which holds a pointer to this object's clock: the clock must exist
    // first and outlast the options.
    TestRoot root{true};
    doruvura::sitesim::SiteSimServer server{doruvura::sitesim::SimAccounts(), vehicles()};
    doruvura::TransportOptions options;

    SimFixture()
    {
        server.start();
        options.clock = &root.clock;
        options.limits.connectTimeoutMs = 2000;
        options.limits.readTimeoutMs = 2000;
    }

    static QList<doruvura::sitesim::SimVehicle> vehicles()
    {
        return {{QStringLiteral("京A12345"), QStringLiteral("蓝色"), 5},
                {QStringLiteral("冀B67890"), QStringLiteral("黄色"), 6},
                {QStringLiteral("晋C24680"), QStringLiteral("黄色"), 4}};
    }

    QString base() const { return server.baseUrl(); }
    QString address(const QString& path) const { return base() + path; }

    // The platform session of the stand-in's default account (the password as its digest).
    doruvura::PlatformSession platformSession() const
    {
        // Only the address and the password digest are set; the other fields keep their defaults.
        doruvura::PlatformSession session;
        session.PlatformUrl = base();
        session.LoginPwd = doruvura::Md5Lower(QStringLiteral("888888"));
        return session;
    }

    void fault(const QString& path, int status, const QByteArray& body, const QByteArray& type = {}, int times = -1)
    {
        doruvura::sitesim::SimFault fault;
        fault.path = path;
        fault.status = status;
        fault.body = body;
        fault.contentType = type;
        fault.times = times;
        server.setFault(fault);
    }

    // The paths keep the order of the server's own list, so a test can compare a whole sequence of
    // calls.
    QStringList paths() const
    {
        QStringList seen;
        for (const auto& request : server.requests())
            seen << request.path;
        return seen;
    }

    QString log(const QString& path) const { return QString::fromUtf8(root.read(path)); }
    QString debugLog(const QString& name) const
    {
        return QString::fromUtf8(readFile(doruvura::logs().namedLogPath(name)));
    }
    QString rootLog(const QString& kind) const
    {
        return QString::fromUtf8(readFile(doruvura::logs().rootLogPath(kind)));
    }

    // Every log file under the program folder, as one text.
    QString allLogs() const
    {
        QString all;
        QDirIterator files(root.path(QStringLiteral("Log")), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            all += QString::fromUtf8(readFile(files.next()));
        return all;
    }

    static QByteArray readFile(const QString& path)
    {
        // A file that cannot be opened reads as empty, so a log that was never written and an
        // empty one look the same to a test.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

inline QJsonObject parsedObject(const QString& text)
{
    // Text that is not a JSON object gives an empty object, whose values then read as missing.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}
