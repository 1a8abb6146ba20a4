/*
 * Converts an archive vehicle to and from JSON and judges whether its values may enter the
 * archive. archiveProblems gathers all the findings in one list and leaves the VIN to vinProblem,
 * which stops at its first. The checks do not normalise anything: plate, VIN and date must already
 * be in archive form when they arrive.
 */
#include "ledger/ArchiveVehicle.h"

#include <QDate>
#include <QJsonArray>

namespace doruvura {
namespace {
// ISO 3779 transliteration of the letters (I, O and Q never occur).
int vinValue(QChar c)
{
    if (c.isDigit())
        return c.digitValue();
    // The two tables run in parallel, so a change to one needs the same change in the other: A is
    // 1, H is 8, J is 1 again and Z is 9. A character not listed gives -1, lower-case letters
    // included.
    static const QString letters = QStringLiteral("ABCDEFGHJKLMNPRSTUVWXYZ");
    static const int values[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    const qsizetype at = letters.indexOf(c);
    return at < 0 ? -1 : values[at];
}

// Needs 17 characters that vinValue accepts. The ninth weight is 0, so the check digit does not
// influence its own result. For seventeen 1s the sum is 89, and 89 % 11 = 1, which matches the
// ninth place.
QChar vinCheckDigit(const QString& vin)
{
    static const int weights[] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += vinValue(vin.at(i)) * weights[i];
    const int rest = sum % 11;
    return rest == 10 ? QLatin1Char('X') : QChar(u'0' + rest);
}
} // namespace

QJsonObject ArchiveVehicle::toJson() const
{
    return {{"plate", plate},
            {"plateColour", plateColour},
            {"vin", vin},
            {"engineNumber", engineNumber},
            {"registrationDate", registrationDate},
            {"emissionStage", emissionStage},
            {"fuel", fuel},
            {"vehicleType", vehicleType},
            {"fleet", fleet},
            {"goods", goods},
            {"amount", amount},
            {"listPicture", listPicture},
            {"licencePicture", licencePicture},
            {"otherPictures", QJsonArray::fromStringList(otherPictures)}};
}

// The keys must match those of toJson. A key that is absent or holds something other than a string
// gives an empty field, and nothing is checked here.
ArchiveVehicle ArchiveVehicle::fromJson(const QJsonObject& o)
{
    ArchiveVehicle v;
    v.plate = o.value("plate").toString();
    v.plateColour = o.value("plateColour").toString();
    v.vin = o.value("vin").toString();
    v.engineNumber = o.value("engineNumber").toString();
    v.registrationDate = o.value("registrationDate").toString();
    v.emissionStage = o.value("emissionStage").toString();
    v.fuel = o.value("fuel").toString();
    v.vehicleType = o.value("vehicleType").toString();
    v.fleet = o.value("fleet").toString();
    v.goods = o.value("goods").toString();
    v.amount = o.value("amount").toString();
    v.listPicture = o.value("listPicture").toString();
    v.licencePicture = o.value("licencePicture").toString();
    for (const QJsonValue& picture : o.value("otherPictures").toArray())
        v.otherPictures << picture.toString();
    return v;
}

QString archiveKey(const QString& plate)
{
    // The CSV import and the gate's look-up both go through this, so that a plate typed in lower
    // case or with outer spaces is still found. Spaces inside the plate stay.
    return plate.trimmed().toUpper();
}

QString vinProblem(const QString& vin)
{
    // The order of the tests matters: the length makes at(8) and the loop over 17 places valid,
    // and the character test keeps a -1 out of the check sum. An empty VIN fails here, so a
    // vehicle cannot do without one.
    if (vin.size() != 17)
        return QStringLiteral("VIN 长度不是 17");
    for (const QChar c : vin) {
        if (vinValue(c) < 0)
            return QStringLiteral("VIN 含有不允许的字符 %1").arg(c);
    }
    const QChar ninth = vin.at(8);
    if ((ninth.isDigit() || ninth == QLatin1Char('X')) && vinCheckDigit(vin) != ninth)
        return QStringLiteral("VIN 校验位不符 (第 9 位应为 %1)").arg(vinCheckDigit(vin));
    return {};
}

const QStringList& emissionStages()
{
    static const QStringList stages = {QStringLiteral("国0"), QStringLiteral("国1"),  QStringLiteral("国2"),
                                       QStringLiteral("国3"), QStringLiteral("国4"),  QStringLiteral("国5"),
                                       QStringLiteral("国6"), QStringLiteral("电动"), QStringLiteral("无")};
    return stages;
}

QStringList archiveProblems(const ArchiveVehicle& v)
{
    QStringList problems;
    if (v.plate.isEmpty())
        problems << QStringLiteral("车牌号码为空");
    if (const QString vin = vinProblem(v.vin); !vin.isEmpty())
        problems << vin;
    // Date and stage are optional and checked only when given, unlike plate and VIN.
    if (!v.registrationDate.isEmpty() && !QDate::fromString(v.registrationDate, Qt::ISODate).isValid())
        problems << QStringLiteral("注册日期不是 yyyy-MM-dd");
    if (!v.emissionStage.isEmpty() && !emissionStages().contains(v.emissionStage))
        problems << QStringLiteral("排放阶段不是 %1 之一").arg(emissionStages().join(QLatin1Char('/')));
    if (v.otherPictures.size() > 2)
        problems << QStringLiteral("其他证件图片多于 2 张");
    return problems;
}

} // namespace doruvura
