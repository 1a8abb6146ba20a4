/*
 * Turns ledger records and amendments into JSON and back, and builds the exact bytes that the
 * chain's hashes are taken over. A record goes through toJson() and then canonical(), an amendment
 * through body() and then canonical(); chainHash() turns either result into the hex hash. Since
 * canonical() is built on the same JSON that readers see, a key added or renamed here can change
 * the hash of entries already written. On reading, withBody() rebuilds an amendment from its
 * stored body and foldInto() adds its content to the record it names. The remaining helpers make
 * time texts, ids and passage directions, and decide which records can be admitted by hand.
 */
#include "ledger/LedgerRecord.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace doruvura {
namespace {
// The canonical form is QJsonDocument's compact text of an object: keys sorted, no blanks, UTF-8.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QJsonArray gatesToJson(const QList<GateResult>& gates)
{
    QJsonArray array;
    for (const GateResult& gate : gates)
        array.append(QJsonObject{{"address", gate.address}, {"ok", gate.ok}});
    return array;
}

QList<GateResult> gatesFromJson(const QJsonArray& array)
{
    QList<GateResult> gates;
    for (const QJsonValue& value : array) {
        const QJsonObject gate = value.toObject();
        // An element with missing or mistyped values still yields an entry, with an empty address
        // and ok false, so the list keeps its length.
        gates.append({gate.value("address").toString(), gate.value("ok").toBool()});
    }
    return gates;
}

namespace {
QJsonArray channelsToJson(const QList<int>& channels)
{
    QJsonArray array;
    for (int channel : channels)
        array.append(channel);
    return array;
}

QList<int> channelsFromJson(const QJsonArray& array)
{
    QList<int> channels;
    for (const QJsonValue& value : array)
        channels.append(value.toInt());
    return channels;
}

QStringList textsFromJson(const QJsonArray& array)
{
    QStringList texts;
    for (const QJsonValue& value : array)
        texts.append(value.toString());
    return texts;
}

// A field that older records do not have goes in only when set, so that their canonical form (and
// hash) stays what it was.
void insertWhenSet(QJsonObject& object, const char* key, const QString& value)
{
    if (!value.isEmpty())
        object.insert(QLatin1String(key), value);
}

void insertWhenSet(QJsonObject& object, const char* key, const QJsonArray& value)
{
    if (!value.isEmpty())
        object.insert(QLatin1String(key), value);
}
} // namespace

QJsonObject picturesToJson(const LedgerPictures& pictures)
{
    // These three keys are written even when empty, unlike the ones below, and the hash depends on
    // that.
    QJsonObject object{{"scene", pictures.scene},
                       {"closeUp", pictures.closeUp},
                       {"snapshots", QJsonArray::fromStringList(pictures.snapshots)}};
    insertWhenSet(object, "sceneSha256", pictures.sceneSha256);
    insertWhenSet(object, "closeUpSha256", pictures.closeUpSha256);
    insertWhenSet(object, "snapshotSha256", QJsonArray::fromStringList(pictures.snapshotSha256));
    insertWhenSet(object, "snapshotChannels", channelsToJson(pictures.snapshotChannels));
    insertWhenSet(object, "clips", channelsToJson(pictures.clips));
    return object;
}

// An absent key reads as an empty text or list, and picturesToJson leaves the same optional fields
// out again when empty, so a record without them returns to the same canonical form.
LedgerPictures picturesFromJson(const QJsonObject& object)
{
    LedgerPictures pictures;
    pictures.scene = object.value("scene").toString();
    pictures.closeUp = object.value("closeUp").toString();
    pictures.snapshots = textsFromJson(object.value("snapshots").toArray());
    pictures.sceneSha256 = object.value("sceneSha256").toString();
    pictures.closeUpSha256 = object.value("closeUpSha256").toString();
    pictures.snapshotSha256 = textsFromJson(object.value("snapshotSha256").toArray());
    pictures.snapshotChannels = channelsFromJson(object.value("snapshotChannels").toArray());
    pictures.clips = channelsFromJson(object.value("clips").toArray());
    return pictures;
}

QJsonArray clipsToJson(const QList<ClipResult>& clips)
{
    QJsonArray array;
    for (const ClipResult& clip : clips) {
        QJsonObject object{{"channel", clip.channel}, {"durationMs", clip.durationMs}, {"bytes", clip.bytes}};
        object.insert("path", clip.path);
        object.insert("start", clip.start);
        object.insert("sha256", clip.sha256);
        insertWhenSet(object, "failure", clip.failure);
        array.append(object);
    }
    return array;
}

QList<ClipResult> clipsFromJson(const QJsonArray& array)
{
    QList<ClipResult> clips;
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        // The values are matched by position to the members of ClipResult, so both must keep the
        // same order.
        clips.append({object.value("channel").toInt(), object.value("path").toString(),
                      object.value("start").toString(), object.value("durationMs").toInteger(),
                      object.value("bytes").toInteger(), object.value("sha256").toString(),
                      object.value("failure").toString()});
    }
    return clips;
}

QJsonObject LedgerRecord::toJson() const
{
    // canonical() starts from this object, so a new field must be inserted only when set, or older
    // records would stop matching their hashes. A serviceMs of 0 stays 0; a negative one becomes
    // null.
    QJsonObject object{{"id", id},
                       {"seq", seq},
                       {"cameraTime", cameraTime},
                       {"consoleTime", consoleTime},
                       {"device", device},
                       {"lane", lane},
                       {"position", position},
                       {"address", address},
                       {"plate", plate},
                       {"queriedPlate", queriedPlate},
                       {"colour", colour},
                       {"decision", decision},
                       {"reason", reason},
                       {"message", message},
                       {"serviceMs", serviceMs >= 0 ? QJsonValue(serviceMs) : QJsonValue(QJsonValue::Null)},
                       {"gates", gatesToJson(gates)},
                       {"pictures", picturesToJson(pictures)},
                       {"prevHash", prevHash},
                       {"hash", hash}};
    if (!linkedId.isEmpty())
        object.insert("linkedId", linkedId);
    insertWhenSet(object, "direction", direction);
    if (!vehicle.isEmpty())
        object.insert("vehicle", vehicle);
    insertWhenSet(object, "clipResults", clipsToJson(clipResults));
    return object;
}

QByteArray LedgerRecord::canonical() const
{
    QJsonObject object = toJson();
    // The hash cannot cover itself, and clipResults come from later amendments. Gates and
    // snapshots that foldInto() appended are not taken out, so the form matches the stored hash
    // only for a record as written, before folding.
    object.remove("hash");
    object.remove("clipResults");
    // toJson() omits an empty linkedId, but the hashed form has the key in every record.
    object.insert("linkedId", linkedId);
    object.insert("kind", "record");
    object.insert("n", n);
    return compact(object);
}

QJsonValue LedgerAmendment::body() const
{
    // A gates body is a bare array without a kind; withBody() recognises it by being an array.
    if (isGates())
        return gatesToJson(gates);
    QJsonObject object{{"kind", kind}};
    if (isCheckpoint()) {
        object.insert("device", checkpoint.device);
        // Named "head" because canonical() copies these fields next to the amendment's own "n",
        // which a second "n" would overwrite.
        object.insert("head", checkpoint.n);
        object.insert("headHash", checkpoint.headHash);
        object.insert("signature", checkpoint.signature);
        return object;
    }
    if (isArchive()) {
        // The change shares its object with "kind", so it must not bring a key of that name.
        for (auto it = change.begin(); it != change.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    }
    insertWhenSet(object, "clips", clipsToJson(clips));
    QJsonArray files;
    for (const SealedFile& file : sealed)
        files.append(QJsonObject{{"path", file.path}, {"sha256", file.sha256}});
    insertWhenSet(object, "sealed", files);
    return object;
}

LedgerAmendment LedgerAmendment::withBody(const QJsonValue& body)
{
    // Only the kind and content are restored; n, recordId, seq, consoleTime and the hashes keep
    // their defaults until the caller sets them. For an array the kind stays at its default,
    // gates.
    LedgerAmendment a;
    if (body.isArray()) {
        a.gates = gatesFromJson(body.toArray());
        return a;
    }
    const QJsonObject object = body.toObject();
    a.kind = object.value("kind").toString();
    if (a.isCheckpoint()) {
        a.checkpoint.device = object.value("device").toString();
        a.checkpoint.n = object.value("head").toInteger();
        a.checkpoint.headHash = object.value("headHash").toString();
        a.checkpoint.signature = object.value("signature").toString();
        return a;
    }
    if (a.isArchive()) {
        // The whole object is kept apart from the kind, so keys this code does not know survive
        // into body() and the hash.
        a.change = object;
        a.change.remove("kind");
        return a;
    }
    a.clips = clipsFromJson(object.value("clips").toArray());
    for (const QJsonValue& value : object.value("sealed").toArray())
        a.sealed.append({value.toObject().value("path").toString(), value.toObject().value("sha256").toString()});
    return a;
}

// Appends without looking for duplicates, so each amendment must be folded into a record once.
// Checkpoint and archive amendments from withBody() have these lists empty and change nothing.
void LedgerAmendment::foldInto(LedgerRecord& record) const
{
    record.gates += gates;
    record.clipResults += clips;
    for (const SealedFile& file : sealed) {
        // Keeps hashes aligned with snapshots by index. With two snapshots and no hashes, the list
        // is first padded to two empty texts, then both lists grow to three.
        record.pictures.snapshotSha256.resize(record.pictures.snapshots.size());
        record.pictures.snapshots.append(file.path);
        record.pictures.snapshotSha256.append(file.sha256);
    }
}

LedgerCheckpoint LedgerAmendment::statement() const
{
    LedgerCheckpoint signedCheckpoint = checkpoint;
    signedCheckpoint.time = consoleTime;
    return signedCheckpoint;
}

QByteArray LedgerAmendment::canonical() const
{
    QJsonObject object{
        {"kind", kind},        {"n", n}, {"record", recordId}, {"seq", seq}, {"consoleTime", consoleTime},
        {"prevHash", prevHash}};
    // toObject() on the gates array would give an empty object and leave the results out of the
    // hash, so they go in under a key of their own.
    if (isGates()) {
        object.insert("gates", gatesToJson(gates));
        return compact(object);
    }
    const QJsonObject fields = body().toObject();
    // insert() replaces an existing key, so a body field must not be called n, record, seq,
    // consoleTime or prevHash. "kind" is replaced by the same text.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        object.insert(it.key(), it.value());
    return compact(object);
}

QString genesisHash()
{
    // As long as a hex SHA-256, so the first entry's prevHash has the same shape as the others.
    return QString(64, QLatin1Char('0'));
}

QString chainHash(const QByteArray& canonical)
{
    return QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
}

QString ledgerTimeText(const QDateTime& at)
{
    const int offset = at.offsetFromUtc();
    // The sign is written separately, so the division works on the absolute value: an offset of
    // -12600 seconds gives 210 minutes and "-03:30".
    const int minutes = std::abs(offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString newLedgerId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString passageDirection(int cameraMode, int position)
{
    // The order must match the mode numbers, None being 0 and ExitInward 4. Only TwoWay looks at
    // the position; there, 3 or 13 gives an empty direction.
    enum Mode { None, TwoWay, Entry, Exit, ExitInward };
    switch (cameraMode) {
    case Entry:
        return QString::fromLatin1(direction::kIn);
    case Exit:
    case ExitInward:
        return QString::fromLatin1(direction::kOut);
    case TwoWay:
        if (position == 1 || position == 2)
            return QString::fromLatin1(direction::kIn);
        if (position == 11 || position == 12)
            return QString::fromLatin1(direction::kOut);
        return {};
    default:
        return {};
    }
}

LedgerEntry LedgerEntry::checkpointRequest(const QString& consoleTime)
{
    LedgerEntry entry;
    entry.kind = Kind::Amendment;
    entry.amendment.kind = QString::fromLatin1(amendment::kCheckpoint);
    entry.amendment.consoleTime = consoleTime;
    return entry;
}

bool admissibleByHand(const LedgerRecord& record)
{
    // Admitted, dropped and manual records do not qualify. The id is required too, as a manual
    // record refers to its subject by linkedId.
    const bool decided =
        record.decision == QLatin1String(decision::kRefused) || record.decision == QLatin1String(decision::kUnchecked);
    return decided && (record.lane == QLatin1String("A") || record.lane == QLatin1String("B")) && !record.id.isEmpty();
}

} // namespace doruvura
