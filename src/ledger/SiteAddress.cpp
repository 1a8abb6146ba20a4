#include "ledger/SiteAddress.h"

#include "foundation/ConnectionUri.h"
#include "ledger/PostgresLibrary.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <vector>

#include <poll.h>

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
constexpr int kConnectTimeoutSeconds = 5;
const QString kConnectOptions = QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=10;"
                                               "keepalives_interval=5;keepalives_count=3;tcp_user_timeout=30000;"
                                               "gssencmode=disable")
                                    .arg(kConnectTimeoutSeconds);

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
    const std::optional<QUrl> parsed = ParseConnectionUri(uri_);
    if (!parsed) {
        // Nothing past the scheme is shown: where the password ends is not known.
        display_ = ConnectionUriScheme(uri_);
        error_ = QStringLiteral("the address is not a connection URI that can be read: its user, password and "
                                "database must be percent-encoded (@ as %40, / as %2F, ? as %3F, # as %23, "
                                "% as %25)");
        return;
    }
    const QUrl& url = *parsed;
    QUrl shown = url;
    shown.setPassword({});
    display_ = shown.toString(QUrl::FullyEncoded);
    if (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")) {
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

SiteAddress SiteAddress::withLogin(const QString& user, const QString& password) const
{
    SiteAddress other = *this;
    other.database_ = database_.isEmpty() ? user_ : database_;
    other.user_ = user;
    other.password_ = password;
    QUrl shown(display_);
    shown.setUserName(user);
    other.display_ = shown.toString(QUrl::FullyEncoded);
    other.uri_ = other.display_; // compared only: never a password in it
    return other;
}

QString SiteAddress::loginState() const
{
    const PostgresFunctions* pq = libpq();
    if (!pq)
        return {};
    QList<QByteArray> pairs = {"host",       host_.toUtf8(),
                               "port",       QByteArray::number(port_),
                               "user",       user_.toUtf8(),
                               "password",   password_.toUtf8(),
                               "dbname",     (database_.isEmpty() ? user_ : database_).toUtf8(),
                               "gssencmode", "disable"};
    for (const QString& option : options_.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        pairs << option.section(QLatin1Char('='), 0, 0).toUtf8() << option.section(QLatin1Char('='), 1).toUtf8();
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (qsizetype i = 0; i < pairs.size(); i += 2) {
        keywords.push_back(pairs.at(i).constData());
        values.push_back(pairs.at(i + 1).constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* connection = pq->connectStartParams(keywords.data(), values.data(), 0);
    if (!connection)
        return {};
    // The server's refusal then ends in "FATAL:  28P01": its SQLSTATE, whatever its language.
    pq->setErrorVerbosity(connection, PQERRORS_SQLSTATE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeoutSeconds);
    PostgresPollingStatusType polling =
        pq->status(connection) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (polling == PGRES_POLLING_READING || polling == PGRES_POLLING_WRITING) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd socket{pq->socket(connection), short(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (left.count() <= 0 || ::poll(&socket, 1, int(left.count())) <= 0)
            break;
        polling = pq->connectPoll(connection);
    }
    static const QRegularExpression stateLine(QStringLiteral(":\\s+([0-9A-Z]{5})\\s*$"),
                                              QRegularExpression::MultilineOption);
    const QString state = polling == PGRES_POLLING_FAILED
                              ? stateLine.match(QString::fromUtf8(pq->errorMessage(connection))).captured(1)
                              : QString();
    pq->finish(connection);
    return state;
}

} // namespace doruvura
