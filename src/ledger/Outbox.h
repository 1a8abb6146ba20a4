#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace doruvura {

class LedgerReader;

// How far an outlet got: the last entry of a local chain its far side has confirmed.
struct OutboxMark {
    QString target; // the far side, without secrets
    QString chain;  // id of the chain's first record
    qint64 n = 0;
    // Kept beside the mark for doruvura-diag: why the outlet delivers nothing now, and since when
    // (ms since the epoch); empty and 0 while it delivers.
    QString error{};
    qint64 failingSinceMs = 0;
    QJsonObject extra{}; // what a sender keeps beside the mark, kept as further keys of the file

    bool operator==(const OutboxMark&) const = default;
};

enum class OutletFault {
    None,
    Unreachable, // down, busy, timed out, an answer retrying may change: try again later
    Refused,     // the far side said no in a way retrying cannot mend: wait for other settings
};

// What one attempt of a sender came to.
struct OutletStep {
    enum class Kind { Sent, Idle, Failed };
    Kind kind = Kind::Idle;
    OutletFault fault = OutletFault::None; // Failed: why
    QString error{};                       // Failed: the far side's words

    static OutletStep sent() { return {Kind::Sent}; }
    static OutletStep idle() { return {}; }
    static OutletStep failed(OutletFault fault, QString error) { return {Kind::Failed, fault, std::move(error)}; }
};

// A chain is named by the id of its first record; empty while the local ledger has no record.
QString chainOf(LedgerReader& local);

// An outlet as its mark file names it: data/ledger-site.json is "site", data/outlet-<name>.json
// is <name>.
QString outletNameOf(const QString& markPath);
struct OutletMarkFile {
    QString name;
    QString path;
};
// The outlets that keep a mark file in a folder, by name.
QList<OutletMarkFile> outletMarkFiles(const QString& folder);
// The outlet's name as the operator reads it ("场站台账", "HTTP 推送", "MQTT"; else the name).
QString outletLabel(const QString& name);

// A memo line and the log line that goes with it.
using OutletReport = std::function<void(const QString& memo, const QString& log)>;

// The part of an outlet that knows its far side. It lives on its outlet's thread: it is made
// anywhere but used and destroyed there only.
class OutletSender {
public:
    virtual ~OutletSender() = default;
    // The far side without secrets; a mark kept for another target counts as nothing sent.
    // Empty: there is nowhere to send.
    virtual QString target() const = 0;
    // Sends the next entries after the mark (as many as it sends at once) and moves the mark as far
    // as the far side confirmed (Sent); Idle when nothing is due. It may move the mark otherwise
    // too (its extra, a new start): the outbox keeps whatever the mark became. report: memo lines.
    virtual OutletStep sendAfter(OutboxMark& mark, const OutletReport& report) = 0;
    // After a failure: the next attempt starts with a fresh connection.
    virtual void close() = 0;
    // Any thread, at shutdown: cut an attempt under way now and refuse any later one.
    virtual void abort() = 0;
};

// Sends the local ledger, in chain order, to one far side through a sender, on its own thread.
// The mark (a file under data/) moves only after the far side confirmed, so nothing is lost
// and what is sent again after a crash is the same entry with the same id; while a backlog
// drains it is written a few times a second rather than after every entry. Each move is kept
// first in the delivery log beside the mark (OutletDeliveries), for the upload figures. A far side that
// cannot be reached is retried with a growing pause; one that refuses stops the outlet until
// its settings change (another sender). The memo hears once of each.
class Outbox : public QObject {
    Q_OBJECT
public:
    // The memo's words for this outlet and the named log the far side's words go to.
    struct Texts {
        QString thread; // the thread's name
        QString log;
        QString unreachable;
        QString back;
        QString refused; // %1: the far side's message
    };
    struct Options {
        QString markPath;
        Texts texts;
        int pollMs = 1000;         // how often an idle outlet looks for new entries
        int firstRetryMs = 1000;   // pause after the first failed attempt, doubled each time ...
        int maxRetryMs = 60000;    // ... up to this
        int shutdownWaitMs = 2000; // an attempt under way may end on its own before it is cut
    };

    Outbox(Options options, std::unique_ptr<OutletSender> sender, QObject* parent = nullptr);
    // Waits for an attempt under way for at most shutdownWaitMs, then aborts the sender.
    ~Outbox() override;

    // Other settings (any thread): the next attempt goes through this sender; ends a stop
    // after a refusal.
    void setSender(std::unique_ptr<OutletSender> sender);
    // New entries are in the local ledger (any thread): look at once instead of at the next poll.
    void nudge();
    // The ledger writer committed entries: every outbox of the process looks at once.
    static void nudgeAll();

    static OutboxMark readMark(const QString& path);

signals:
    // Memo lines, from the outlet's thread (connect queued).
    void memoLine(const QString& text);
    // The far side confirmed every entry of the chain up to n (the mark file follows within a
    // fraction of a second while a backlog drains, at once otherwise).
    void forwarded(qint64 n);

private:
    void run();
    void report(const QString& memo, const QString& log);

    Options options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unique_ptr<OutletSender> sender_;     // in use on the outlet's thread
    std::unique_ptr<OutletSender> nextSender_; // waiting to take over
    bool nudged_ = false;
    bool stopping_ = false;
    std::unique_ptr<QThread> thread_;
};

} // namespace doruvura
