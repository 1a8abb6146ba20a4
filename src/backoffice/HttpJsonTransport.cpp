/*
 * Posts JSON to the platform and to the vehicle service and gives the caller JSON text back, even
 * when the request failed. Both variants refuse empty input, build the headers (which may log in
 * first), let deliver encode, send, decode and parse, and then sort the result. A failure becomes
 * an envelope with its own "code" and "msg". The sessions hold the token and expiry shared between
 * calls. They differ on a refused token: PostJson only marks it expired for the next call, while
 * PostEmissionJson logs in and asks again at once.
 */
#include "backoffice/HttpJsonTransport.h"

#include "backoffice/AnswerJson.h"
#include "backoffice/EmissionClient.h"
#include "backoffice/PlatformClient.h"
#include "foundation/LogFiles.h"
#include "foundation/Utilities.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace doruvura {
namespace {

constexpr auto kUserAgent = "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/68.0.3440.106 Safari/537.36";
constexpr auto kTransportLogName = "vintrairon";
// How far into the past the expiry is moved to drop a token: at 10:00:00 it becomes 09:59:00, so
// the next check finds it expired.
constexpr qint64 kTokenDropSeconds = 60;

QList<HttpHeader> commonHeaders()
{
    return {{"Content-Type", "application/json; charset=UTF-8"},
            {"User-Agent", kUserAgent},
            {"Accept", "application/json, text/html, */*"}};
}

// Lets the window handle what is waiting, between the steps of a request but never during one.
void processPendingEvents()
{
    // Handlers run inside this call and may change the session or start another request. Without
    // an application object there are no events to handle.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

QList<HttpHeader> PrepareRequestHeaders(PlatformSession& session, bool withToken, const TransportOptions& options)
{
    QList<HttpHeader> headers = commonHeaders();
    headers.append(HttpHeader{"Connection", "keep-alive"});
    if (!withToken)
        return headers;
    // The login's result is not looked at: the header below carries whatever token the session
    // then holds.
    if (TokenNeedsRenewal(session.Token, session.TokenExpiry, options.now()))
        PlatformLogin(session, session.PlatformUrl, session.LoginUser, session.LoginTissueId, true, session.LoginPwd,
                      options);
    headers.append(QList<HttpHeader>{{"token", session.Token.toUtf8()},
                                     {"Sec-Fetch-Dest", "empty"},
                                     {"Sec-Fetch-Mode", "cors"},
                                     {"Sec-Fetch-Site", "same-origin"}});
    return headers;
}

// staleToken: the token the session held before the caller cleared it (a rejected one).
QList<HttpHeader> PrepareRequestHeaders(EmissionSession& session, bool withToken, const TransportOptions& options,
                                        const QString& staleToken = QString())
{
    QList<HttpHeader> headers = commonHeaders();
    if (!withToken)
        return headers;
    if (TokenNeedsRenewal(session.Token, session.TokenExpiry, options.now())) {
        // The hook is told which token no longer serves: the expired one still in the session, or
        // the refused one the caller has cleared. It has to leave the new one in the session, as
        // the headers are read from there.
        if (options.renewEmissionToken)
            options.renewEmissionToken(session, session.Token.isEmpty() ? staleToken : session.Token);
        else
            EmissionLogin(session, session.ServiceUrl, session.UserNo, Md5Lower(session.ServicePassword), true,
                          options);
    }
    // Read only after the renewal, otherwise the old client id and token would go out.
    headers.append(QList<HttpHeader>{{"Client", session.ClientId.toUtf8()}, {"Token", session.Token.toUtf8()}});
    return headers;
}

// One request sent and its answer decoded: either a JSON object under a 2xx status, or the
// reason it is not, with the status that came (-1 for none).
struct Delivery {
    // Set last in deliver, once address, transfer, status, charset and JSON have all passed.
    bool ok = false;
    long status = -1;
    QString answerText; // the answer as received, also when it is not usable
    QJsonObject answer;
    QString errorText;
};

Delivery deliver(const QString& address, const QString& body, const QList<HttpHeader>& headers,
                 const TransportOptions& options)
{
    Delivery delivery;
    const QString encoded = EncodeAddress(address, &delivery.errorText);
    // EncodeAddress has already put the reason in errorText; the status stays -1 because nothing
    // was sent.
    if (encoded.isEmpty())
        return delivery;
    const PostOutcome outcome = CurlPost(encoded, body.toUtf8(), headers, options.limits, options.keepGoing);
    delivery.status = outcome.status;
    if (!outcome.completed) {
        delivery.errorText = outcome.errorText;
        return delivery;
    }
    bool isText = false;
    QString charset;
    // Decoded before the status is judged, so that the text of an error page is still there for
    // the logs.
    delivery.answerText = DecodeAnswerText(outcome.body, outcome.contentType, &isText, &charset);
    // Redirects are failures too: a 302 is reported with its status line, or as "HTTP 302" when
    // there is none.
    if (outcome.status < 200 || outcome.status > 299) {
        delivery.errorText = outcome.statusLine.isEmpty() ? QStringLiteral("HTTP %1").arg(outcome.status)
                                                          : QString::fromLatin1(outcome.statusLine);
        return delivery;
    }
    // The bytes did not fit the charset, so the text may hold replacement characters and is not
    // parsed.
    if (!isText) {
        delivery.errorText = QStringLiteral("应答不是%1文本").arg(charset);
        return delivery;
    }
    ParsedAnswer parsed = ParseAnswer(delivery.answerText);
    if (!parsed.ok) {
        delivery.errorText = parsed.error;
        return delivery;
    }
    delivery.ok = true;
    delivery.answer = parsed.object;
    return delivery;
}

QString codeText(const QJsonObject& answer)
{
    return JsonText(answer.value(QLatin1String("code")));
}

// Checks common to both variants; the envelope gets its message when nothing may be sent.
bool refuseEmptyRequest(const QString& address, const QString& body, QJsonObject& envelope)
{
    if (address.trimmed().isEmpty())
        envelope[QLatin1String("msg")] = QString::fromUtf8(kEmptyAddressMessage);
    else if (body.trimmed().isEmpty())
        envelope[QLatin1String("msg")] = QString::fromUtf8(kEmptyBodyMessage);
    else
        return false;
    return true;
}

// The vehicle service no longer knows the token: by status, by "code" or by its message.
bool rejectsToken(const Delivery& delivery)
{
    // Checked before ok, because a 401 or 403 answer is never ok.
    if (delivery.status == 401 || delivery.status == 403)
        return true;
    if (!delivery.ok)
        return false;
    const qint64 code = AnswerCodeNumber(delivery.answer);
    // The message counts only beside a failing code: code 500 with "未登录" is a refused token, code
    // 0 with the same words is not.
    return code == 401 || code == 403 ||
           (code != 0 && JsonText(delivery.answer.value(QLatin1String("msg"))).contains(QStringLiteral("未登录")));
}

void failWith(QJsonObject& envelope, const Delivery& delivery)
{
    // Leaves "code" as the caller set it; the HTTP status goes into its own field as text, "-1"
    // when no response came.
    envelope[QLatin1String("msg")] = delivery.errorText;
    envelope[QLatin1String("_COMMON_CODE_")] = QString::number(delivery.status);
}

} // namespace

bool TokenNeedsRenewal(const QString& token, const QDateTime& expiry, const QDateTime& now)
{
    // The moment of expiry still counts as valid: with 11:00:00 stored, renewal starts just after
    // it.
    return token.isEmpty() || !expiry.isValid() || now > expiry;
}

TransportOptions platformTransport()
{
    TransportOptions options;
    // The answer limit keeps its default of 4 MiB, and the whole request is bounded by 5000 + 5000
    // = 10000 ms.
    options.limits = PostLimits{5000, 5000};
    return options;
}

TransportOptions emissionTransport()
{
    TransportOptions options;
    // By the same sum a request here may last up to 16000 ms.
    options.limits = PostLimits{8000, 8000};
    return options;
}

QString ResolvePlatformUrl(const PlatformSession& session, const QString& path)
{
    const QString trimmed = path.trimmed();
    // A path that brings its own scheme is used as it is, without the session's base.
    if (trimmed.contains(QLatin1String("http:")) || trimmed.contains(QLatin1String("https:")))
        return trimmed;
    const QString& base = session.PlatformUrl;
    if (!trimmed.startsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('/')))
        return base + QLatin1Char('/') + trimmed;
    return base + trimmed;
}

QString PostJson(PlatformSession& session, const QString& path, const QString& body, bool withToken,
                 const TransportOptions& options)
{
    // The -1 stands for a failure without a code of its own; some branches below replace it.
    QJsonObject envelope{{QLatin1String("code"), -1}, {QLatin1String("_COMMON_CODE_"), QString()}};
    if (refuseEmptyRequest(path, body, envelope))
        return CompactJson(envelope);
    const QString address = ResolvePlatformUrl(session, path);
    const QList<HttpHeader> headers = PrepareRequestHeaders(session, withToken, options);

    // The headers are already built, so a handler that changes the session's token no longer
    // affects this request.
    processPendingEvents();
    const Delivery delivery = deliver(address, body, headers, options);
    processPendingEvents();

    if (!delivery.ok) {
        failWith(envelope, delivery);
        // A 401 counts against the token only if one was sent. Without one it keeps code -1 and
        // the status line as message.
        const bool dropsToken = delivery.status == 401 && withToken;
        if (delivery.status == 500) {
            envelope[QLatin1String("code")] = 500;
            envelope[QLatin1String("msg")] = QString::fromUtf8(kServiceErrorMessage);
        } else if (dropsToken || delivery.status == 404) {
            envelope[QLatin1String("code")] = static_cast<int>(delivery.status);
            envelope[QLatin1String("msg")] = QString::fromUtf8(kUnreachableMessage);
        }
        // The token itself stays. This call is not repeated; the next one with a token logs in
        // first.
        if (dropsToken)
            session.TokenExpiry = options.now().addSecs(-kTokenDropSeconds);
        processPendingEvents();
        return CompactJson(envelope);
    }

    const QString code = codeText(delivery.answer);
    if (code == QLatin1String("0"))
        return delivery.answerText;
    // From here the envelope serves only the log: the caller gets the service's own text, with its
    // own code.
    WriteErrorLog(body);
    envelope[QLatin1String("msg")] = JsonText(delivery.answer.value(QLatin1String("msg")));
    WriteErrorLog(CompactJson(envelope));
    // The same drop for a refusal that comes as "code" 403 under a 2xx status.
    if (withToken && code == QLatin1String("403"))
        session.TokenExpiry = options.now().addSecs(-kTokenDropSeconds);
    return delivery.answerText;
}

QString PostEmissionJson(EmissionSession& session, const QString& address, const QString& body, bool withToken,
                         const TransportOptions& options)
{
    QJsonObject envelope{{QLatin1String("code"), -1}};
    if (refuseEmptyRequest(address, body, envelope))
        return CompactJson(envelope);
    // The headers are an argument, so a due login runs to its end before this request is sent.
    Delivery delivery = deliver(address.trimmed(), body, PrepareRequestHeaders(session, withToken, options), options);
    if (withToken && rejectsToken(delivery)) {
        // A restarted service forgets the tokens it handed out: log in again and ask once more.
        WriteRootFailLog(QStringLiteral("车辆排放接口 token被拒绝，重新登录") + delivery.answerText);
        // Saved before clearing: the empty token forces the renewal, and the saved one tells the
        // hook which token was refused.
        const QString rejected = session.Token;
        session.Token.clear();
        // This second answer is not tested for a refusal again, so there is at most one repeat.
        delivery =
            deliver(address.trimmed(), body, PrepareRequestHeaders(session, withToken, options, rejected), options);
    }

    if (!delivery.ok) {
        failWith(envelope, delivery);
        // Only the message is replaced; "code" stays -1 and the status can be read from
        // "_COMMON_CODE_".
        if (delivery.status == 500)
            envelope[QLatin1String("msg")] = QString::fromUtf8(kServiceErrorMessage);
        else if (delivery.status == 404)
            envelope[QLatin1String("msg")] = QString::fromUtf8(kUnreachableMessage);
        // The raw answer is logged here because the caller sees only the envelope.
        WriteNamedLogIf(delivery.answerText, QString::fromLatin1(kTransportLogName), true);
        return CompactJson(envelope);
    }

    if (codeText(delivery.answer) == QLatin1String("0"))
        return delivery.answerText;
    // Unlike PostJson, the service's code is not passed on: code 7 with msg "x" comes back as code
    // -1 with msg "x".
    envelope[QLatin1String("msg")] = JsonText(delivery.answer.value(QLatin1String("msg")));
    WriteRootErrorLog(body);
    return CompactJson(envelope);
}

QString DecodeAnswerText(const QByteArray& body, const QByteArray& contentType, bool* ok, QString* charsetName)
{
    QByteArray charset = "UTF-8";
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        // Skips the 8 characters of "charset=" and drops quotes, so charset="gbk" gives GBK. If
        // the parameter is repeated, the last one counts.
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).replace('"', QByteArray()).trimmed().toUpper();
    }
    // GB18030 holds GB2312 and GBK byte for byte; services that say GB2312 often send GBK.
    const QByteArray decoderName =
        charset == "GBK" || charset == "GB2312" || charset == "GB18030" ? QByteArray("GB18030") : charset;
    QStringDecoder decoder(decoderName.constData());
    // A name Qt has no decoder for falls back to UTF-8, and the reported charset changes with it.
    if (!decoder.isValid()) {
        charset = "UTF-8";
        decoder = QStringDecoder(QStringDecoder::Utf8);
    }
    const QString text = decoder.decode(body);
    // Asked only after decode, which is what records the error.
    if (ok)
        *ok = !decoder.hasError();
    // Gives the name the service used: for GB2312 it says GB2312, although GB18030 did the
    // decoding.
    if (charsetName)
        *charsetName = QString::fromLatin1(charset);
    return text;
}

} // namespace doruvura
