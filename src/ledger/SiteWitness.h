#pragma once

#include "ledger/LedgerCheckpoint.h"
#include "ledger/SiteDatabase.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace doruvura {

// Kinds of alarm the site keeps.
namespace siteAlarm {
inline constexpr auto kHeldDifferently = "held-differently"; // the site holds an entry of the chain with another hash
inline constexpr auto kCutBack = "cut-back";           // the local chain is shorter than, or differs at, what was sent
inline constexpr auto kKeyChanged = "key-changed";     // a known device came with another public key
inline constexpr auto kBadSignature = "bad-signature"; // a checkpoint not signed by the device's registered key
inline constexpr auto kLowerN = "lower-n";             // a checkpoint behind the device's last one
inline constexpr auto kFork = "fork";                  // two checkpoints of a device at the same n with other heads
inline constexpr auto kHeadMismatch = "head-mismatch"; // the site's chain does not hold the checkpoint's head
inline constexpr auto kOtherDevice = "other-device";   // a chain holding rows under more than one device number
} // namespace siteAlarm

// Something the site found wrong with a device's chain.
struct SiteAlarm {
    qint64 id = 0; // 0 until stored
    QString device;
    QString chain;
    qint64 n = 0;
    QString kind;
    QString detail;

    QJsonObject toJson() const;
    // The memo's line for it.
    QString memoText() const;
};

// The site as a witness of every device's chain: each checkpoint a console forwards is checked
// against the device's registered public key, the device's checkpoints before it and the chain the
// site holds; what does not fit is kept as an alarm that every console shows and the office's
// check reports. All calls work on an open connection, inside the caller's transaction.
class SiteWitness {
public:
    explicit SiteWitness(SiteDatabase& site) : site_(site) {}

    // Binds the device to its key on first sight; another key for a known device is an alarm (the
    // registered key stays).
    SiteStatus registerKey(const QString& device, const QString& publicKey, QList<SiteAlarm>& raised);
    // The chain is the device's from its first rows on.
    SiteStatus claimChain(const QString& chain, const QString& device);
    // Checks and keeps checkpoints that arrived in the chain `chain` of the site (after their
    // entries were inserted in the same transaction).
    SiteStatus witness(const QString& chain, const QList<LedgerCheckpoint>& checkpoints, QList<SiteAlarm>& raised);
    // The first n of the staged entries the site holds with another hash (0: none).
    SiteStatus firstHeldDifferently(const QString& stagedRecords, const QString& stagedAmendments, qint64& n);

    SiteStatus raise(SiteAlarm& alarm);
    // Alarms stored after the one numbered afterId, oldest first.
    SiteStatus alarmsAfter(qint64 afterId, QList<SiteAlarm>& alarms);
    // Everything the office's check reports: the stored alarms, and what it finds itself over the
    // whole site (checkpoints against keys, earlier checkpoints and chains; chains under several
    // device numbers).
    SiteStatus audit(QList<SiteAlarm>& found);

private:
    SiteStatus check(const QString& chain, const LedgerCheckpoint& checkpoint, QList<SiteAlarm>& raised);
    SiteStatus registeredKey(const QString& device, QString& key);

    SiteDatabase& site_;
};

} // namespace doruvura
