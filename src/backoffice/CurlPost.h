#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace doruvura {

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

// Bounds of one request: the connect time-out, the read time-out (no byte sent or received for
// that long ends the request) and the largest answer body that is read.
struct PostLimits {
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 5000;
    qint64 maxAnswerBytes = 4 * 1024 * 1024;
};

// What one POST brought back.
struct PostOutcome {
    bool completed = false; // the whole answer arrived (whatever its status)
    long status = -1;       // HTTP status; -1 when no response came
    QByteArray statusLine;  // "HTTP/1.1 404 Not Found"
    QByteArray body;        // answer bytes; empty when the answer was over the limit
    QString errorText;      // why the request failed; empty when completed
};

// Percent-encodes the path and the query of an address, part by part (already encoded
// sequences are kept). Empty, with the reason in *error, when the text is not an address.
QString EncodeAddress(const QString& address, QString* error);

// One POST with a fresh libcurl handle, driven to its end on the calling thread. No proxy from
// the environment is used, redirects are not followed, TLS is verified.
PostOutcome CurlPost(const QString& address, const QByteArray& body, const QList<HttpHeader>& headers,
                     const PostLimits& limits);

} // namespace doruvura
