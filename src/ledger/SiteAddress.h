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
    // Why the URI cannot be used; empty when it can.
    QString error() const { return error_; }
    // The URI without its password: for logs, the memo and the forwarding mark.
    QString displayText() const { return display_; }

    // Sets up a QPSQL connection to this address (not opened), with time-outs so that a dead
    // network never blocks for long.
    void configure(QSqlDatabase& db) const;
    // Whether a PostgreSQL server answers at this address at all (whatever it would say to our
    // login): tells "the network or the server is down" from "the server refuses us".
    bool serverAnswers() const;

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
