#pragma once

#include "foundation/PictureRetention.h"
#include "ledger/LedgerRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include <functional>

namespace doruvura {

// What an evidence file of a record is found to be.
enum class EvidenceState {
    Intact,     // there, and (when read) its SHA-256 is the one the ledger holds
    Changed,    // there, but its bytes are not those the ledger sealed
    Missing,    // gone, though no retention pass removed it
    Removed,    // removed by a retention pass after its keeping time
    Unsealed,   // there, but the ledger holds no SHA-256 for it (a record older than the seals)
    NotWritten, // the lane's cameras should have given it and did not (a clip that failed, a snapshot not taken)
};

// "intact", "changed", "missing", "removed", "unsealed", "not-written"
QString evidenceStateCode(EvidenceState state);
// "完好", "已改动", "缺失" ("录像缺失" for a clip), "已过保留期", "未封存", "未写入"
QString evidenceStateText(EvidenceState state, const QString& role);

// One picture or clip a record names or should have.
struct EvidenceItem {
    QString role; // "scene", "closeUp", "snapshot", "clip"
    int channel = 0;
    QString path; // relative to the program folder; empty when nothing was written
    EvidenceState state = EvidenceState::Intact;
    QString note; // why a clip failed
};

// Finds a record's evidence files on disk and tells each one's state. Reading the contents (to
// compare SHA-256) is what `ledger verify --evidence` does; the figures only look for the files
// (and a clip's size), which costs no reading of the videos.
class EvidenceCheck {
public:
    explicit EvidenceCheck(QString root);

    // Every file the record names or its lane's cameras should have given (clips folded in).
    QList<EvidenceItem> check(const LedgerRecord& record, bool readContents) const;

private:
    EvidenceItem fileItem(const QString& role, int channel, const QString& path, const QString& sha256, qint64 bytes,
                          bool readContents, const QDate& takenOn) const;

    QString root_;
    PictureRetention pictures_;
    PictureRetention clips_;
};

// A name for an item in a list of what is missing: "场景图", "车牌特写", "视频抓拍(通道2)", "录像(通道1)".
QString evidenceItemName(const EvidenceItem& item);

// The verdicts of a range of records, for `ledger verify --evidence` and the records window.
struct EvidenceVerification {
    qint64 records = 0;
    QMap<EvidenceState, qint64> counts;
    QJsonArray problems; // one object per file that is not intact: seq, plate, role, channel, path, state, note

    void add(const LedgerRecord& record, const QList<EvidenceItem>& items);
    // No file changed or missing.
    bool ok() const;
    QJsonObject toJson() const;
    // "共 N 条记录: 完好 a, 已改动 b, 缺失 c, 已过保留期 d, …"
    QString summaryText() const;
};

class LedgerSource;
struct LedgerFilter;

// Re-reads every evidence file of the filter's records (every byte, to compare SHA-256). False when
// the ledger could not be read to the end (the verdicts so far are kept). `cancelled` is asked
// between records.
bool verifyEvidence(LedgerSource& reader, const LedgerFilter& filter, const QString& root,
                    EvidenceVerification& verification, const std::function<bool()>& cancelled = {});

} // namespace doruvura
