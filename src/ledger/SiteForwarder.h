#pragma once

#include "ledger/Outbox.h"
#include "ledger/SiteAddress.h"
#include "ledger/SiteDatabase.h"

#include <QString>

#include <mutex>

namespace doruvura {

using SiteMark = OutboxMark;

// The site ledger (PostgreSQL) as an outlet: every entry of the local ledger, in chain order,
// inserted once by its key whatever retries, restarts or crashes happen. When the server refuses
// (login, rights, a newer schema) forwarding stops until another address is set.
class SiteForwarder : public Outbox {
    Q_OBJECT
public:
    struct Options {
        QString ledgerPath;        // the local ledger file
        QString markPath;          // where the mark is kept
        int pollMs = 1000;         // how often an idle forwarder looks for new entries
        int firstRetryMs = 1000;   // pause after the first failed attempt, doubled each time ...
        int maxRetryMs = 60000;    // ... up to this
        int batchLimit = 5000;     // entries per transaction
        SiteBounds bounds{};       // how long the site may keep a statement waiting
        int shutdownWaitMs = 2000; // a batch under way may end on its own before it is cut
    };

    SiteForwarder(Options options, const SiteAddress& address, QObject* parent = nullptr);

    // Forwards to this address from now on (any thread). A changed address ends a stop after a
    // refusal; the same address again changes nothing.
    void setAddress(const SiteAddress& address);

    // The mark as kept in the mark file.
    static SiteMark readMark(const QString& path) { return Outbox::readMark(path); }
    // <program folder>/data/ledger-site.json
    static QString defaultMarkPath();

private:
    Options options_;
    std::mutex mutex_;
    SiteAddress address_;
};

} // namespace doruvura
