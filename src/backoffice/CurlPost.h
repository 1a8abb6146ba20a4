#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace doruvura {

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

// Bounds of one request: the connect time-out, the read time-out (no byte sent or received for
// that long ends the request) and the largest answer body that is read. The whole request never
// takes longer than the two time-outs together, however slowly the answer trickles in.
struct PostLimits {
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 5000;
    qint64 maxAnswerBytes = 4 * 1024 * 1024;

    int totalMs() const { return connectTimeoutMs + readTimeoutMs; }
};

// What one POST brought back.
struct PostOutcome {
    bool completed = false; // the whole answer arrived (whatever its status)
    long status = -1;       // HTTP status; -1 when no response came
    QByteArray statusLine;  // "HTTP/1.1 404 Not Found"
    QByteArray body;        // answer bytes; empty when the answer was over the limit
    QByteArray contentType; // the answer's Content-Type header, e.g. "application/json;charset=GBK"
    bool stopped = false;   // ended because the caller no longer wanted it (shutdown)
    QString errorText;      // why the request failed; empty when completed
};

// Percent-encodes the path and the query of an address, part by part (already encoded
// sequences are kept). Empty, with the reason in *error, when the text is not an address.
QString EncodeAddress(const QString& address, QString* error);

// One POST with a fresh libcurl handle, driven to its end on the calling thread. No proxy from
// the environment is used, redirects are not followed, TLS is verified. keepGoing (optional) is
// asked every few milliseconds; false ends the request at once.
PostOutcome CurlPost(const QString& address, const QByteArray& body, const QList<HttpHeader>& headers,
                     const PostLimits& limits, const std::function<bool()>& keepGoing = {});

// POSTs one after another over one connection kept open between them (HTTP keep-alive), on
// one thread, with the rules and limits of CurlPost. A connection the far side closed meanwhile
// is opened again by the next request.
class CurlConnection {
public:
    CurlConnection();
    ~CurlConnection();
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;

    PostOutcome post(const QString& address, const QByteArray& body, const QList<HttpHeader>& headers,
                     const PostLimits& limits, const std::function<bool()>& keepGoing = {});
    // Closes the connection: the next request opens a fresh one.
    void close();

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// Text of the read time-out, also given when an answer trickles in past the total bound.
QString ReadTimeoutText(int readTimeoutMs);

} // namespace doruvura
