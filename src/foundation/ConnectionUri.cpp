#include "foundation/ConnectionUri.h"

#include <QRegularExpression>

namespace doruvura {
namespace {
qsizetype schemeLength(const QString& uri)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QRegularExpressionMatch match = scheme.match(uri);
    return match.hasMatch() ? match.capturedLength() : -1;
}
} // namespace

std::optional<QUrl> ParseConnectionUri(const QString& uri)
{
    const QString text = uri.trimmed();
    const qsizetype start = schemeLength(text);
    if (start < 0 || text.contains(QLatin1Char('#')))
        return std::nullopt;
    const QString rest = text.mid(start);
    qsizetype authorityEnd = rest.size();
    for (const QChar separator : {QLatin1Char('/'), QLatin1Char('?')}) {
        const qsizetype at = rest.indexOf(separator);
        if (at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    }
    const qsizetype userEnd = rest.indexOf(QLatin1Char('@'));
    if (userEnd >= 0 && (userEnd > authorityEnd || rest.indexOf(QLatin1Char('@'), userEnd + 1) >= 0))
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString ConnectionUriScheme(const QString& uri)
{
    const QString text = uri.trimmed();
    const qsizetype length = schemeLength(text);
    return length < 0 ? QString() : text.left(length);
}

} // namespace doruvura
