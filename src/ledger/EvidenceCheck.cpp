/*
 * Compares the pictures and clips a ledger record names with the files on disk and sums up the
 * result. EvidenceCheck turns one record into items, each with a state; EvidenceVerification
 * counts the states and lists whatever is not intact. verifyEvidence joins the two, streaming
 * records from the ledger so that just the totals and problems build up in memory.
 */
#include "ledger/EvidenceCheck.h"

#include "ledger/EvidenceSeal.h"
#include "ledger/LedgerReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

namespace doruvura {
namespace {
const QString kClip = QStringLiteral("clip");
const QString kSnapshot = QStringLiteral("snapshot");

EvidenceItem notWritten(const QString& role, int channel, const QString& note)
{
    return {role, channel, {}, EvidenceState::NotWritten, note};
}

// The channels asked for a snapshot that gave none. A snapshot's file name carries its channel
// ("…-0202-…"); a name without it counts against the channels in order.
QList<int> snapshotChannelsMissing(const LedgerPictures& p)
{
    static const QRegularExpression channelCode(QStringLiteral("-020([1-4])-"));
    // Starts from all channels asked for and strikes out each one that a file name accounts for. A
    // second picture of the same channel finds nothing left to strike and is counted as unnamed.
    QList<int> missing = p.snapshotChannels;
    qsizetype unnamed = 0;
    for (const QString& snapshot : p.snapshots) {
        const QRegularExpressionMatch match = channelCode.match(QFileInfo(snapshot).fileName());
        if (!match.hasMatch() || !missing.removeOne(match.captured(1).toInt()))
            ++unnamed;
    }
    // With channels 1, 2 and 3 asked for, one file named for channel 2 and one unnamed, 1 and 3
    // remain; the unnamed file covers 1, so 3 is reported. The min covers the case of more unnamed
    // files than channels.
    return missing.mid(std::min(unnamed, missing.size()));
}
} // namespace

QString evidenceStateCode(EvidenceState state)
{
    switch (state) {
    case EvidenceState::Intact:
        return QStringLiteral("intact");
    case EvidenceState::Changed:
        return QStringLiteral("changed");
    case EvidenceState::Missing:
        return QStringLiteral("missing");
    case EvidenceState::Removed:
        return QStringLiteral("removed");
    case EvidenceState::Unsealed:
        return QStringLiteral("unsealed");
    case EvidenceState::NotWritten:
        return QStringLiteral("not-written");
    }
    // Reached only by a value outside the enumeration; a new state needs its own case here and in
    // evidenceStateText.
    return {};
}

QString evidenceStateText(EvidenceState state, const QString& role)
{
    switch (state) {
    case EvidenceState::Intact:
        return QStringLiteral("完好");
    case EvidenceState::Changed:
        return QStringLiteral("已改动");
    case EvidenceState::Missing:
        // The role matters for this state alone; an empty one gets the picture wording.
        return role == kClip ? QStringLiteral("录像缺失") : QStringLiteral("图片缺失");
    case EvidenceState::Removed:
        return QStringLiteral("已过保留期");
    case EvidenceState::Unsealed:
        return QStringLiteral("未封存");
    case EvidenceState::NotWritten:
        return QStringLiteral("未写入");
    }
    return {};
}

QString evidenceItemName(const EvidenceItem& item)
{
    if (item.role == QLatin1String("scene"))
        return QStringLiteral("场景图");
    if (item.role == QLatin1String("closeUp"))
        return QStringLiteral("车牌特写");
    // Any role other than scene, closeUp and clip is named as a snapshot. Channel 0 means that no
    // channel is known, and the name then goes without one.
    const QString name = item.role == kClip ? QStringLiteral("录像") : QStringLiteral("视频抓拍");
    return item.channel > 0 ? name + QStringLiteral("(通道%1)").arg(item.channel) : name;
}

// The retentions take root_, not the parameter, which has been moved from by then. Members are
// initialised in the order of their declaration, so root_ must be declared before them.
EvidenceCheck::EvidenceCheck(QString root)
    : root_(std::move(root)), pictures_(root_), clips_(root_, PictureRetention::Kind::Clips)
{}

// Settles the state in steps: is the file there, was it sealed, does it still match. Without
// readContents, Intact says only that the file exists and has the recorded size, if one is known.
EvidenceItem EvidenceCheck::fileItem(const QString& role, int channel, const QString& path, const QString& sha256,
                                     qint64 bytes, bool readContents, const QDate& takenOn) const
{
    EvidenceItem item{role, channel, path, EvidenceState::Intact, {}};
    const QFileInfo file(root_ + QLatin1Char('/') + path);
    if (!file.isFile()) {
        const PictureRetention& retention = role == kClip ? clips_ : pictures_;
        // An absent file is no loss once its retention period is over. Clips and pictures each
        // have their own retention, hence the choice by role.
        item.state =
            retention.stateOf(path, takenOn) == PictureState::Expired ? EvidenceState::Removed : EvidenceState::Missing;
        return item;
    }
    if (sha256.isEmpty()) {
        item.state = EvidenceState::Unsealed;
        return item;
    }
    // A size of 0 means that none was recorded, as for pictures. Comparing sizes first spares
    // hashing a long clip: 1000 bytes recorded and 900 found is already Changed.
    const bool sizeDiffers = bytes > 0 && file.size() != bytes;
    if (sizeDiffers || (readContents && sha256OfFile(file.absoluteFilePath()) != sha256))
        item.state = EvidenceState::Changed;
    return item;
}

// Lists the items in a fixed order: scene, close-up, snapshots, absent snapshots, clips. An empty
// scene or close-up path yields no item, whereas a snapshot or clip that was asked for and never
// came yields NotWritten.
QList<EvidenceItem> EvidenceCheck::check(const LedgerRecord& record, bool readContents) const
{
    const QDate takenOn = QDateTime::fromString(record.consoleTime, Qt::ISODateWithMs).date();
    const LedgerPictures& p = record.pictures;
    QList<EvidenceItem> items;
    if (!p.scene.isEmpty())
        items << fileItem(QStringLiteral("scene"), 0, p.scene, p.sceneSha256, 0, readContents, takenOn);
    if (!p.closeUp.isEmpty())
        items << fileItem(QStringLiteral("closeUp"), 0, p.closeUp, p.closeUpSha256, 0, readContents, takenOn);
    // value(i) gives an empty hash when the list of hashes is shorter than the list of files, so
    // such a snapshot comes out as Unsealed.
    for (qsizetype i = 0; i < p.snapshots.size(); ++i)
        items << fileItem(kSnapshot, 0, p.snapshots.at(i), p.snapshotSha256.value(i), 0, readContents, takenOn);
    for (int channel : snapshotChannelsMissing(p))
        items << notWritten(kSnapshot, channel, {});
    for (int channel : p.clips) {
        // The clips asked for lead, not the results: a channel without a result still appears, and
        // the note tells whether the result is absent or the recording failed.
        const auto result = std::find_if(record.clipResults.cbegin(), record.clipResults.cend(),
                                         [channel](const ClipResult& clip) { return clip.channel == channel; });
        if (result == record.clipResults.cend()) {
            items << notWritten(kClip, channel, QStringLiteral("no result"));
        } else if (result->path.isEmpty()) {
            items << notWritten(kClip, channel, result->failure);
        } else {
            EvidenceItem item =
                fileItem(kClip, channel, result->path, result->sha256, result->bytes, readContents, takenOn);
            item.note = result->failure; // a short clip is still evidence
            items << item;
        }
    }
    return items;
}

// Adds to the totals so far, so one object can take in many records. Intact items are counted but
// not listed, even when they carry a note.
void EvidenceVerification::add(const LedgerRecord& record, const QList<EvidenceItem>& items)
{
    ++records;
    for (const EvidenceItem& item : items) {
        ++counts[item.state];
        if (item.state == EvidenceState::Intact)
            continue;
        QJsonObject problem{{"seq", record.seq},
                            {"plate", record.plate},
                            {"consoleTime", record.consoleTime},
                            {"role", item.role},
                            {"channel", item.channel},
                            {"path", item.path},
                            {"state", evidenceStateCode(item.state)}};
        if (!item.note.isEmpty())
            problem.insert("note", item.note);
        problems.append(problem);
    }
}

bool EvidenceVerification::ok() const
{
    // Only changed or missing files spoil the result. Expired, unsealed and unwritten ones appear
    // in problems and still leave it true, as does a run without any records.
    return counts.value(EvidenceState::Changed) == 0 && counts.value(EvidenceState::Missing) == 0;
}

QJsonObject EvidenceVerification::toJson() const
{
    QJsonObject states;
    // States that never occurred have no entry, so a reader must take an absent key as 0.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        states.insert(evidenceStateCode(it.key()), it.value());
    return {{"records", records}, {"ok", ok()}, {"files", states}, {"problems", problems}};
}

QString EvidenceVerification::summaryText() const
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(evidenceStateText(it.key(), {})).arg(it.value());
    return QStringLiteral("共 %1 条记录: %2")
        .arg(records)
        .arg(parts.isEmpty() ? QStringLiteral("无文件") : parts.join(QStringLiteral(", ")));
}

// Reads the contents of each file, so a run can take long. cancelled is asked after each record,
// which keeps the counts whole up to that point; it may be empty. verification is not cleared
// first.
bool verifyEvidence(LedgerSource& reader, const LedgerFilter& filter, const QString& root,
                    EvidenceVerification& verification, const std::function<bool()>& cancelled)
{
    const EvidenceCheck check(root);
    return reader.forEach(filter, [&](const LedgerRecord& record) {
        verification.add(record, check.check(record, true));
        return !(cancelled && cancelled());
    });
}

} // namespace doruvura
