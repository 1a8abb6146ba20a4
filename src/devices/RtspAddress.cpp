#include "devices/RtspAddress.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace doruvura {

namespace {

const QString kMask = QString::fromLatin1(kRtspPasswordMask);

// "rtsp://" and the like at the start; an address without one has no scheme (in
// "admin:pw@host/s" the user name is not a scheme).
const QRegularExpression& schemePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    return pattern;
}

// host[:port]: a name or IPv4 address, or an IPv6 address in brackets. Any digits make the port;
// its range is a problem of its own.
const QRegularExpression& hostPortPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._~-]+)(?::([0-9]*))?$)"));
    return pattern;
}

// key=value items of a path or query. A value runs to the next "&key=" (or ";key=") or the end,
// so a raw '&', '?', '#' or '/' in a password stays inside the value it belongs to.
const QRegularExpression& itemPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(([/?&;])([A-Za-z_][A-Za-z0-9_.-]*)=(.*?)(?=[&;][A-Za-z_][A-Za-z0-9_.-]*=|$))"));
    return pattern;
}

// Path and query values that name a stream rather than guard it; every other value is masked.
bool harmlessKey(const QString& key)
{
    static const QSet<QString> keys = {
        QStringLiteral("user"),    QStringLiteral("username"),   QStringLiteral("channel"),
        QStringLiteral("ch"),      QStringLiteral("chn"),        QStringLiteral("subtype"),
        QStringLiteral("stream"),  QStringLiteral("streamtype"), QStringLiteral("unicast"),
        QStringLiteral("proto"),   QStringLiteral("transport"),  QStringLiteral("transportmode"),
        QStringLiteral("profile"), QStringLiteral("track"),      QStringLiteral("codec")};
    return keys.contains(key.toLower());
}

bool isHostPort(const QString& text)
{
    return hostPortPattern().match(text).hasMatch();
}

qsizetype authorityEnd(const QString& rest)
{
    const auto at = std::find_if(rest.cbegin(), rest.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#');
    });
    return at - rest.cbegin();
}

// An '@' after the host belongs to the account (a raw '/', '?' or '#' in its password cut the
// address short) unless it sits in a query of key=value items, where it is part of a value.
bool strayAt(const QString& tail)
{
    const qsizetype query = tail.indexOf(QLatin1Char('?'));
    const QString path = query < 0 ? tail : tail.left(query);
    if (path.contains(QLatin1Char('@')))
        return true;
    const QString rest = query < 0 ? QString() : tail.mid(query);
    return rest.contains(QLatin1Char('@')) && !rest.contains(QLatin1Char('='));
}

// Percent-encoding is undone only where the whole text is validly encoded: "50%off" is a
// password typed as it is.
QString decoded(const QString& raw)
{
    static const QRegularExpression strayPercent(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    return strayPercent.match(raw).hasMatch() ? raw : QUrl::fromPercentEncoding(raw.toUtf8());
}

// An address split into the parts as typed. The account ends at the '@' before the host; when a
// raw character of the password makes the ordinary reading impossible, at the last '@' that a
// host follows.
struct Parts {
    QString scheme; // as typed before "://"; empty when none was typed
    bool hasAccount = false;
    QString user;
    bool hasPassword = false;
    QString password;
    qsizetype passwordStart = -1; // in the trimmed text
    QString hostPort;
    QString tail; // path, query and anything after
    bool readable = false;

    explicit Parts(const QString& text)
    {
        const QString trimmed = text.trimmed();
        const QRegularExpressionMatch schemeMatch = schemePattern().match(trimmed);
        const qsizetype restStart = schemeMatch.hasMatch() ? schemeMatch.capturedLength() : 0;
        scheme = schemeMatch.captured(1);
        const QString rest = trimmed.mid(restStart);

        const qsizetype end = authorityEnd(rest);
        qsizetype accountEnd = rest.left(end).lastIndexOf(QLatin1Char('@'));
        readable = isHostPort(rest.mid(accountEnd + 1, end - accountEnd - 1)) && !strayAt(rest.mid(end));
        for (qsizetype at = rest.lastIndexOf(QLatin1Char('@')); !readable && at >= 0;
             at = at > 0 ? rest.lastIndexOf(QLatin1Char('@'), at - 1) : -1) {
            const QString after = rest.mid(at + 1);
            if (isHostPort(after.left(authorityEnd(after)))) {
                accountEnd = at;
                readable = true;
            }
        }
        hasAccount = accountEnd >= 0;
        const QString account = hasAccount ? rest.left(accountEnd) : QString();
        const qsizetype colon = account.indexOf(QLatin1Char(':'));
        hasPassword = colon >= 0;
        user = hasPassword ? account.left(colon) : account;
        password = hasPassword ? account.mid(colon + 1) : QString();
        passwordStart = hasPassword ? restStart + colon + 1 : -1;
        const QString afterAccount = rest.mid(accountEnd + 1);
        const qsizetype hostEnd = authorityEnd(afterAccount);
        hostPort = afterAccount.left(hostEnd);
        tail = afterAccount.mid(hostEnd);
    }

    QString prefix() const { return scheme.isEmpty() ? QString() : scheme + QStringLiteral("://"); }
    QString location() const { return prefix() + hostPort + tail; }
    QString masked() const
    {
        const QString account = !hasAccount   ? QString()
                                : hasPassword ? user + QLatin1Char(':') + kMask + QLatin1Char('@')
                                              : user + QLatin1Char('@');
        return prefix() + account + hostPort + maskedTail();
    }
    QString maskedTail() const
    {
        QString result = tail;
        forEachSecretValue(
            [&](qsizetype start, qsizetype length, const QString&) { result.replace(start, length, kMask); });
        return result;
    }
    // Calls back for each secret value of the tail, last first (so that replacing keeps the
    // positions of the others), with its start, length and key.
    template <typename Visit> void forEachSecretValue(Visit visit) const
    {
        QList<QRegularExpressionMatch> secrets;
        for (auto it = itemPattern().globalMatch(tail); it.hasNext();) {
            const QRegularExpressionMatch item = it.next();
            if (!item.captured(3).isEmpty() && !harmlessKey(item.captured(2)))
                secrets.prepend(item);
        }
        for (const QRegularExpressionMatch& item : secrets)
            visit(item.capturedStart(3), item.capturedLength(3), item.captured(2));
    }
    QString tailValue(const QString& key) const
    {
        QString value;
        forEachSecretValue([&](qsizetype start, qsizetype length, const QString& itemKey) {
            if (itemKey.compare(key, Qt::CaseInsensitive) == 0)
                value = tail.mid(start, length);
        });
        return value;
    }
};

} // namespace

RtspLogin rtspLoginOf(const QString& url, const QString& defaultUser, const QString& defaultPassword)
{
    const Parts parts(url);
    RtspLogin login;
    login.location = parts.location();
    login.userName = parts.user.isEmpty() ? defaultUser : decoded(parts.user);
    login.password = parts.password.isEmpty() ? defaultPassword : decoded(parts.password);
    return login;
}

QString maskedRtspUrl(const QString& url)
{
    return Parts(url).masked();
}

QString maskedRtspSecretsIn(const QString& text, const QString& url)
{
    if (url.trimmed().isEmpty())
        return text;
    const Parts parts(url);
    QString result = text;
    result.replace(url.trimmed(), parts.masked());
    result.replace(parts.location(), parts.prefix() + parts.hostPort + parts.maskedTail());
    QStringList secrets;
    if (!parts.password.isEmpty())
        secrets << parts.password << decoded(parts.password);
    parts.forEachSecretValue([&](qsizetype start, qsizetype length, const QString&) {
        const QString value = parts.tail.mid(start, length);
        secrets << value << decoded(value);
    });
    // Longest first: a secret that holds another is masked whole.
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : secrets) {
        result.replace(secret, kMask);
        result.replace(QString::fromUtf8(QUrl::toPercentEncoding(secret)), kMask);
    }
    return result;
}

bool rtspUrlMayHoldSecret(const QString& url)
{
    if (url.trimmed().isEmpty())
        return false;
    const Parts parts(url);
    return !parts.readable || parts.hasPassword || parts.maskedTail() != parts.tail;
}

QString unmaskedRtspUrl(const QString& typed, const QString& stored)
{
    const QString text = typed.trimmed();
    if (text == maskedRtspUrl(stored))
        return stored.trimmed();
    const Parts typedParts(text);
    const Parts storedParts(stored);
    QString tail = typedParts.tail;
    typedParts.forEachSecretValue([&](qsizetype start, qsizetype length, const QString& key) {
        if (tail.mid(start, length) == kMask)
            tail.replace(start, length, storedParts.tailValue(key));
    });
    QString result = text.left(text.size() - typedParts.tail.size()) + tail;
    if (typedParts.hasPassword && typedParts.password == kMask)
        result.replace(typedParts.passwordStart, kMask.size(), storedParts.password);
    return result;
}

RtspAddressProblem rtspAddressProblem(const QString& url)
{
    const Parts parts(url);
    const QString scheme = parts.scheme.toLower();
    if (scheme != QLatin1String("rtsp") && scheme != QLatin1String("rtsps"))
        return RtspAddressProblem::BadScheme;
    const QRegularExpressionMatch hostPort = hostPortPattern().match(parts.hostPort);
    if (!parts.readable || !hostPort.hasMatch())
        return RtspAddressProblem::BadHost;
    if (hostPort.hasCaptured(2)) {
        bool ok = false;
        const int port = hostPort.captured(2).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return RtspAddressProblem::BadPort;
    }
    return RtspAddressProblem::None;
}

QString rtspAddressProblemText(RtspAddressProblem problem)
{
    switch (problem) {
    case RtspAddressProblem::BadScheme:
        return QStringLiteral("必须以 rtsp:// 或 rtsps:// 开头");
    case RtspAddressProblem::BadHost:
        return QStringLiteral("主机地址无效");
    case RtspAddressProblem::BadPort:
        return QStringLiteral("端口必须在 1-65535 之间");
    case RtspAddressProblem::None:
        break;
    }
    return {};
}

} // namespace doruvura
