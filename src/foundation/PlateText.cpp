/*
 * Corrects recognised plates that contain one fixed prefix and returns the others exactly as
 * given, untrimmed.
 */
#include "foundation/PlateText.h"

#include "foundation/TextCodec.h"

namespace doruvura {

QString NormalisePlate(const QString& plate, const QString& colour)
{
    const QString upper = plate.trimmed().toUpper();
    if (!upper.contains(QStringLiteral("闽VN")))
        return plate;
    QString result = upper;
    result.replace(QLatin1Char('D'), QLatin1Char('0'));
    // Lengths are GBK bytes, two for the Chinese character: yellow "闽VN12D41" becomes "闽VN12041",
    // nine bytes, then "闽VN1204".
    const QByteArray bytes = toGbk(result);
    if (colour.compare(QStringLiteral("黄色"), Qt::CaseInsensitive) == 0 && bytes.size() == 9 && bytes.at(8) == '1')
        result = fromGbk(bytes.left(8));
    return result;
}

} // namespace doruvura
