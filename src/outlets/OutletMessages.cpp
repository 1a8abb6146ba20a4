/*
 * Turns ledger entries into JSON messages and decides which entries get one. A record message
 * starts from the record's own toJson() and gains fields on top, with picture files read from disk
 * only when the caller's choice asks for them. The folded form builds on the plain record message,
 * so both share one shape. Nothing is kept between calls.
 */
#include "outlets/OutletMessages.h"

#include "foundation/ProgramFolder.h"

#include <QFile>
#include <QJsonArray>

namespace doruvura {
namespace {
// Empty when the picture is gone (retention removed it, or it was never taken).
QString pictureData(const QString& path)
{
    if (path.isEmpty())
        return {};
    QFile file(programPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll().toBase64());
}
} // namespace

// Text that matches neither word, such as "closeup" without the hyphen, gives None, so no picture
// is embedded.
PictureChoice pictureChoiceFromText(const QString& text)
{
    if (text.compare(QLatin1String("close-up"), Qt::CaseInsensitive) == 0)
        return PictureChoice::CloseUp;
    if (text.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return PictureChoice::All;
    return PictureChoice::None;
}

bool outletCarries(const LedgerEntry& entry)
{
    return entry.kind == LedgerEntry::Kind::Record || !entry.amendment.isArchive();
}

QJsonObject recordMessage(const LedgerRecord& record, PictureChoice pictures)
{
    QJsonObject message = record.toJson();
    // insert() replaces a key that toJson() already set, so the values given here win.
    message.insert("kind", "record");
    message.insert("n", record.n);
    if (pictures == PictureChoice::None)
        return message;
    QJsonObject data{{"closeUp", pictureData(record.pictures.closeUp)}};
    if (pictures == PictureChoice::All) {
        data.insert("scene", pictureData(record.pictures.scene));
        QJsonArray snapshots;
        // An unreadable snapshot still adds an empty string: with three paths and the second file
        // gone, the array is [data, "", data], so positions keep matching the paths.
        for (const QString& path : record.pictures.snapshots)
            snapshots.append(pictureData(path));
        data.insert("snapshots", snapshots);
    }
    message.insert("pictureData", data);
    return message;
}

QJsonObject amendmentMessage(const LedgerAmendment& amendment, const QString& device)
{
    return {{"kind", "amendment"},
            {"amendment", amendment.kind},
            {"id", amendment.recordId},
            {"seq", amendment.seq},
            {"device", device},
            {"n", amendment.n},
            {"consoleTime", amendment.consoleTime},
            {"body", amendment.body()},
            {"hash", amendment.hash}};
}

QJsonObject foldedRecordMessage(const LedgerRecord& folded, const QList<LedgerAmendment>& amendments,
                                PictureChoice pictures)
{
    QJsonObject message = recordMessage(folded, pictures);
    // Without amendments the key is absent, not an empty array.
    if (amendments.isEmpty())
        return message;
    QJsonArray list;
    // Keeps the caller's order and leaves out body(), whose changes the folded record already
    // carries.
    for (const LedgerAmendment& amendment : amendments)
        list.append(QJsonObject{{"amendment", amendment.kind},
                                {"n", amendment.n},
                                {"consoleTime", amendment.consoleTime},
                                {"hash", amendment.hash}});
    message.insert("amendments", list);
    return message;
}

} // namespace doruvura
