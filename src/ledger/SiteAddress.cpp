#include "ledger/SiteAddress.h"

#include "ledger/PostgresLibrary.h"

#include <QSqlDatabase>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace doruvura {
namespace {
// Connection keywords a site may add in the URI's query; anything else is refused, so the URI
// cannot switch on other libpq behaviour by accident.
const QStringList kAllowedOptions = {QStringLiteral("sslmode"), QStringLiteral("sslrootcert"),
                                     QStringLiteral("sslcert"), QStringLiteral("sslkey"),
                                     QStringLiteral("sslcrl"),  QStringLiteral("application_name")};

// Bounds on every wait: connecting, and a peer that vanishes mid-statement (keep-alives and the
// TCP user time-out end the wait instead of the operating system's default of many minutes).
// Gate sites log in with passwords (over TLS where sslmode asks for it), never with Kerberos: no
// GSSAPI negotiation on every connect.
const QString kConnectOptions = QStringLiteral("connect_timeout=5;keepalives=1;keepalives_idle=10;"
                                               "keepalives_interval=5;keepalives_count=3;tcp_user_timeout=30000;"
                                               "gssencmode=disable");

bool plainValue(const QString& value)
{
    for (const QChar c : value)
        if (c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('\\') || c == QLatin1Char(';'))
            return false;
    return !value.isEmpty();
}
} // namespace

SiteAddress::SiteAddress(const QString& uri) : uri_(uri.trimmed())
{
    const QUrl url(uri_, QUrl::StrictMode);
    QUrl shown = url;
    shown.setPassword({});
    display_ = shown.toString(QUrl::FullyEncoded);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
        error_ = QStringLiteral("not a postgresql:// address");
        return;
    }
    host_ = url.host(QUrl::FullyDecoded);
    port_ = url.port(5432);
    user_ = url.userName(QUrl::FullyDecoded);
    password_ = url.password(QUrl::FullyDecoded);
    database_ = url.path(QUrl::FullyDecoded).mid(1);
    if (host_.isEmpty())
        error_ = QStringLiteral("no server in the address");
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!kAllowedOptions.contains(key) || !plainValue(value)) {
            error_ = QStringLiteral("unsupported connection option %1").arg(key);
            return;
        }
        options << key + QLatin1Char('=') + value;
    }
    options_ = options.join(QLatin1Char(';'));
}

void SiteAddress::configure(QSqlDatabase& db) const
{
    db.setHostName(host_);
    db.setPort(port_);
    db.setUserName(user_);
    db.setPassword(password_);
    db.setDatabaseName(database_.isEmpty() ? user_ : database_);
    db.setConnectOptions(options_.isEmpty() ? kConnectOptions : kConnectOptions + QLatin1Char(';') + options_);
}

bool SiteAddress::serverAnswers() const
{
    const PostgresFunctions* pq = libpq();
    // Without libpq Qt's PostgreSQL driver cannot load either, and waiting mends nothing: answer
    // as a refusing server would, so that forwarding stops with the driver's message.
    if (!pq)
        return true;
    const QByteArray host = host_.toUtf8();
    const QByteArray port = QByteArray::number(port_);
    const char* keywords[] = {"host", "port", "connect_timeout", "gssencmode", nullptr};
    const char* values[] = {host.constData(), port.constData(), "5", "disable", nullptr};
    // PQPING_REJECT (starting up, shutting down) counts as not answering yet: worth a retry.
    return pq->pingParams(keywords, values, 0) == PQPING_OK;
}

} // namespace doruvura
