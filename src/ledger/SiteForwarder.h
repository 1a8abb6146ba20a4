#pragma once

#include "ledger/SiteAddress.h"
#include "ledger/SiteDatabase.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

class QThread;

namespace doruvura {

// How far forwarding got: the last entry of a local chain the site has confirmed.
struct SiteMark {
    QString site;  // the site address without password
    QString chain; // id of the chain's first record
    qint64 n = 0;
};

// Sends every entry of the local ledger, in chain order, to the site ledger (PostgreSQL), on its
// own thread with its own connections. Each entry is inserted once by its key whatever retries,
// restarts or crashes happen, and the mark moves only after the server committed. When the site
// cannot be reached, the entries wait in the local ledger and forwarding retries with a growing
// pause; when the server refuses (login, rights, a newer schema) forwarding stops until another
// address is set. The memo hears once of each.
class SiteForwarder : public QObject {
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
    // Waits for a batch under way for at most shutdownWaitMs, then cuts the site connection
    // (the batch is rolled back by the server and sent again at the next start).
    ~SiteForwarder() override;

    // Forwards to this address from now on (any thread). A changed address ends a stop after a
    // refusal; the same address again changes nothing.
    void setAddress(const SiteAddress& address);
    // New entries are in the local ledger (any thread): look at once instead of at the next poll.
    void nudge();

    // The mark as kept in the mark file.
    static SiteMark readMark(const QString& path);
    // <program folder>/data/ledger-site.json
    static QString defaultMarkPath();

signals:
    // Memo lines, from the forwarding thread (connect queued).
    void memoLine(const QString& text);
    // The site confirmed every entry of the chain up to n.
    void forwarded(qint64 n);

private:
    enum class Step { Sent, Idle, Failed };
    struct Batch;

    void run();
    // Sends the batch after the mark; reads the one after it meanwhile (ahead).
    Step step(SiteDatabase& site, SiteMark& mark, std::future<Batch>& ahead, SiteStatus& status);
    bool send(SiteDatabase& site, const Batch& batch, SiteStatus& status);
    void report(const QString& memo, const QString& log);

    Options options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    SiteAddress address_;
    bool addressChanged_ = true;
    bool nudged_ = false;
    bool stopping_ = false;
    SiteDatabase* site_ = nullptr; // the forwarding thread's connection while it runs
    std::unique_ptr<QThread> thread_;
};

} // namespace doruvura
