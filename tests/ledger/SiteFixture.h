#pragma once

#include "PgServer.h"

#include "ledger/SiteForwarder.h"

#include <QTemporaryDir>

// A PostgreSQL server of the test's own with the login role that owns the site databases the test
// makes.
class SiteServer : public PgServer {
public:
    // `rights`: more of CREATE ROLE's options for the owner (CREATEROLE for one that sets up the gates' roles).
    SiteServer(QString owner, QString password, const QString& rights = {})
        : owner_(std::move(owner)), password_(std::move(password))
    {
        ownerMade_ =
            ready() && admin(QStringLiteral("postgres"),
                             {QStringLiteral("CREATE ROLE %1 LOGIN %2 PASSWORD '%3'").arg(owner_, rights, password_)});
    }
    // The server runs and has the owner's role.
    bool ownerReady() const { return ownerMade_; }

    // The address of a database with the owner's account.
    QString ownerUri(const QString& database) const { return uri(owner_, password_, database); }
    // A new, empty database owned by the owner: its address with the owner's account, empty when it could not be made.
    QString newSite(const QString& database) const
    {
        if (!admin(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, owner_)}))
            return {};
        return ownerUri(database);
    }

private:
    QString owner_;
    QString password_;
    bool ownerMade_ = false;
};

// One console's program folder as the site tests use it: its ledger, the mark of what reached the
// site, and forwarding that polls and retries quickly.
struct SiteConsoleFolder {
    QTemporaryDir folder;
    QString device;

    explicit SiteConsoleFolder(QString deviceNumber) : device(std::move(deviceNumber)) {}
    QString ledgerPath() const { return folder.filePath("data/ledger.sqlite"); }
    QString markPath() const { return folder.filePath("data/ledger-site.json"); }
    doruvura::SiteMark mark() const { return doruvura::SiteForwarder::readMark(markPath()); }
    doruvura::SiteForwarder::Options quickForwarding() const
    {
        doruvura::SiteForwarder::Options options{ledgerPath(), markPath()};
        options.pollMs = 50;
        options.firstRetryMs = 100;
        options.maxRetryMs = 400;
        return options;
    }
};
