#pragma once

#include "ledger/Outbox.h"
#include "ledger/SiteAddress.h"
#include "ledger/SiteDatabase.h"

#include <QString>

#include <mutex>

namespace doruvura {

// How far forwarding got: the last entry of a local chain the site has confirmed.
struct SiteMark {
    QString site;  // the site address without password
    QString chain; // id of the local chain's first record
    qint64 n = 0;
    QString hash{};     // of the local entry n as it was sent
    QString identity{}; // the chain's name at the site: chain, or chain~2, ~3 … once it was cut back or replaced
    qint64 alarm = 0;   // the last site alarm the memo was told of

    QString siteChain() const { return identity.isEmpty() ? chain : identity; }

    // The site's fields travel as the outbox mark's extra.
    static SiteMark of(const OutboxMark& mark);
    void into(OutboxMark& mark) const;
};

// The site ledger (PostgreSQL) as an outlet of the outbox: every entry of the local ledger, in
// chain order, inserted once by its key whatever retries, restarts or crashes happen. When the
// server refuses (login, rights, a newer schema) forwarding stops until another address is set.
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
        QString signingKeyFile{};  // the console's signing key: its public key is registered at the site
    };

    SiteForwarder(Options options, const SiteAddress& address, QObject* parent = nullptr);

    // Forwards to this address from now on (any thread). A changed address ends a stop after a
    // refusal; the same address again changes nothing.
    void setAddress(const SiteAddress& address);

    // The mark as kept in the mark file.
    static SiteMark readMark(const QString& path) { return SiteMark::of(Outbox::readMark(path)); }
    // <program folder>/data/ledger-site.json
    static QString defaultMarkPath();

private:
    Options options_;
    std::mutex mutex_;
    SiteAddress address_;
};

} // namespace doruvura
