#pragma once

#include "backoffice/CurlPost.h"
#include "foundation/Clock.h"
#include "foundation/Settings.h"

#include <QString>

#include <functional>

namespace doruvura {

struct EmissionSession;

// How the requests of one service are bounded and timed. The console uses the two variants'
// values below; tests pass shorter time-outs and a clock of their own.
struct TransportOptions {
    PostLimits limits;
    const Clock* clock = &systemClock();
    // Asked while a request runs; false ends it at once (the console shutting down). Empty: every
    // request runs to its end.
    std::function<bool()> keepGoing;
    // Gives a vehicle-service session a valid token before a call with token (the token missing,
    // expired or just rejected; the second argument is the token that no longer serves). Empty: a
    // keeping EmissionLogin with the session's own account. The console passes one that renews
    // the session its lanes share, once for all of them.
    std::function<void(EmissionSession&, const QString& staleToken)> renewEmissionToken;

    QDateTime now() const { return clock->now(); }
};
TransportOptions platformTransport(); // back-office platform: connect 5000 ms, read 5000 ms
TransportOptions emissionTransport(); // vehicle service: connect 8000 ms, read 8000 ms

// A token is renewed before a call when it is missing, has no expiry or has expired.
bool TokenNeedsRenewal(const QString& token, const QDateTime& expiry, const QDateTime& now);

// Texts the transport puts into its error envelopes.
inline constexpr auto kEmptyAddressMessage = "post请求地址 url不能为空";
inline constexpr auto kEmptyBodyMessage = "请求参数为json字符串";
inline constexpr auto kServiceErrorMessage = "服务错误！请稍等后，再测试！";
inline constexpr auto kUnreachableMessage = "未能连接主服务器,查看网络连接！";

// Joins a platform path to the session's PlatformUrl; a text that already holds "http:" or
// "https:" is an address and comes back trimmed, unchanged.
QString ResolvePlatformUrl(const PlatformSession& session, const QString& path);

// POSTs a JSON body to the back-office platform (a path joined to PlatformUrl, or a whole
// address) and returns the answer text, or an error envelope {"code", "_COMMON_CODE_", "msg"}.
// With a token the session's token is renewed first when missing or expired, and dropped again
// when the platform answers "code" 403 or status 401. Pending UI events are processed once just
// before and once just after the request, never during it.
QString PostJson(PlatformSession& session, const QString& path, const QString& body, bool withToken,
                 const TransportOptions& options = platformTransport());

// POSTs a JSON body to the vehicle service at a whole address and returns the answer text when
// its "code" is 0, otherwise an error envelope {"code": -1, "msg", ...}. With a token the
// session's "Client" and "Token" headers are sent, after a new login when the token is missing
// or expired. When the service rejects the token (status 401 or 403, "code" 401 or 403, or a
// "msg" saying "未登录"), the token is cleared, renewed once and the request sent once more.
QString PostEmissionJson(EmissionSession& session, const QString& address, const QString& body, bool withToken,
                         const TransportOptions& options = emissionTransport());

// Text of an answer body in the charset its Content-Type names (GBK, GB2312 and GB18030 read as
// GB18030, any other name Qt knows as that), UTF-8 when it names none or one unknown here. ok is
// false when the bytes are not text in that charset; charsetName says which one was used.
QString DecodeAnswerText(const QByteArray& body, const QByteArray& contentType, bool* ok,
                         QString* charsetName = nullptr);

} // namespace doruvura
