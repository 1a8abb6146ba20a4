#include "devices/RtspAddress.h"

#include <QUrl>

namespace doruvura {

namespace {
QUrl parsed(const QString& url)
{
    return QUrl(url.trimmed(), QUrl::TolerantMode);
}
} // namespace

RtspLogin rtspLoginOf(const QString& url, const QString& defaultUser, const QString& defaultPassword)
{
    const QUrl address = parsed(url);
    RtspLogin login;
    login.location = address.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
    login.userName = address.userName().isEmpty() ? defaultUser : address.userName();
    login.password = address.password().isEmpty() ? defaultPassword : address.password();
    return login;
}

QString maskedRtspUrl(const QString& url)
{
    QUrl address = parsed(url);
    if (!address.isValid())
        return QStringLiteral("(invalid address)"); // may hold anything, a password included
    if (!address.password().isEmpty())
        address.setPassword(QString::fromLatin1(kRtspPasswordMask));
    return address.toString();
}

bool rtspUrlHasPassword(const QString& url)
{
    return !parsed(url).password().isEmpty();
}

QString unmaskedRtspUrl(const QString& typed, const QString& stored)
{
    QUrl address = parsed(typed);
    if (address.password() != QLatin1String(kRtspPasswordMask))
        return typed.trimmed();
    address.setPassword(parsed(stored).password());
    return address.toString();
}

} // namespace doruvura
