#pragma once

#include <QString>

class QSqlDatabase;

namespace doruvura {

// Where the site ledger lives: a PostgreSQL connection URI
// ("postgresql://user:password@host:port/database?sslmode=require"), read with QUrl.
class SiteAddress {
public:
    SiteAddress() = default;
    explicit SiteAddress(const QString& uri);

    bool isValid() const { return error_.isEmpty() && !host_.isEmpty(); }
    // Why the URI cannot be used; empty when it can. Never holds any of a URI that does not parse.
    QString error() const { return error_; }
    // The URI without its password: for logs, the memo and the forwarding mark; only the scheme
    // of one that does not parse.
    QString displayText() const { return display_; }

    // Sets up a QPSQL connection to this address (not opened), with time-outs so that a dead
    // network never blocks for long.
    void configure(QSqlDatabase& db) const;
    // After a failed login: the SQLSTATE with which the server turns this login away (a refusal,
    // "28P01", or a passing state, "53300" too many connections), empty when no PostgreSQL server
    // answers at all. Takes at most the connect time-out.
    QString loginState() const;

    // The same server and database under another login (the site's administrator).
    SiteAddress withLogin(const QString& user, const QString& password) const;

    bool operator==(const SiteAddress& other) const { return uri_ == other.uri_; }

private:
    QString uri_;
    QString display_;
    QString error_;
    QString host_;
    int port_ = 5432;
    QString user_;
    QString password_;
    QString database_;
    QString options_; // libpq keywords of the URI's query, "key=value;..."
};

} // namespace doruvura
