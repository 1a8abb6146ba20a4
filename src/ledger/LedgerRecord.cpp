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
        gates.append({gate.value("address").toString(), gate.value("ok").toBool()});
    }
    return gates;
}

QJsonObject picturesToJson(const LedgerPictures& pictures)
{
    return {{"scene", pictures.scene},
            {"closeUp", pictures.closeUp},
            {"snapshots", QJsonArray::fromStringList(pictures.snapshots)}};
}

LedgerPictures picturesFromJson(const QJsonObject& object)
{
    LedgerPictures pictures;
    pictures.scene = object.value("scene").toString();
    pictures.closeUp = object.value("closeUp").toString();
    for (const QJsonValue& value : object.value("snapshots").toArray())
        pictures.snapshots.append(value.toString());
    return pictures;
}

QJsonObject LedgerRecord::toJson() const
{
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
    return object;
}

QByteArray LedgerRecord::canonical() const
{
    QJsonObject object = toJson();
    object.remove("hash");
    object.insert("linkedId", linkedId);
    object.insert("kind", "record");
    object.insert("n", n);
    return compact(object);
}

QByteArray LedgerAmendment::canonical() const
{
    return compact({{"kind", "amendment"},
                    {"n", n},
                    {"record", recordId},
                    {"seq", seq},
                    {"consoleTime", consoleTime},
                    {"gates", gatesToJson(gates)},
                    {"prevHash", prevHash}});
}

QString genesisHash()
{
    return QString(64, QLatin1Char('0'));
}

QString chainHash(const QByteArray& canonical)
{
    return QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
}

QString ledgerTimeText(const QDateTime& at)
{
    const int offset = at.offsetFromUtc();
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

} // namespace doruvura
