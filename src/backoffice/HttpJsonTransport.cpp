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
constexpr qint64 kTokenDropSeconds = 60;

QList<HttpHeader> commonHeaders()
{
    return {{"Content-Type", "application/json; charset=UTF-8"},
            {"User-Agent", kUserAgent},
            {"Accept", "application/json, text/html, */*"}};
}

bool tokenNeedsRenewal(const QString& token, const QDateTime& expiry, const QDateTime& now)
{
    return token.isEmpty() || !expiry.isValid() || now > expiry;
}

// Lets the window handle what is waiting, between the steps of a request but never during one.
void processPendingEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

QList<HttpHeader> PrepareRequestHeaders(PlatformSession& session, bool withToken, const TransportOptions& options)
{
    QList<HttpHeader> headers = commonHeaders();
    headers.append(HttpHeader{"Connection", "keep-alive"});
    if (!withToken)
        return headers;
    if (tokenNeedsRenewal(session.Token, session.TokenExpiry, options.now()))
        PlatformLogin(session, session.PlatformUrl, session.LoginUser, session.LoginTissueId, true, session.LoginPwd,
                      options);
    headers.append(QList<HttpHeader>{{"token", session.Token.toUtf8()},
                                     {"Sec-Fetch-Dest", "empty"},
                                     {"Sec-Fetch-Mode", "cors"},
                                     {"Sec-Fetch-Site", "same-origin"}});
    return headers;
}

QList<HttpHeader> PrepareRequestHeaders(EmissionSession& session, bool withToken, const TransportOptions& options)
{
    QList<HttpHeader> headers = commonHeaders();
    if (!withToken)
        return headers;
    if (tokenNeedsRenewal(session.Token, session.TokenExpiry, options.now()))
        EmissionLogin(session, session.ServiceUrl, session.UserNo, Md5Lower(session.ServicePassword), true, options);
    headers.append(QList<HttpHeader>{{"Client", session.ClientId.toUtf8()}, {"Token", session.Token.toUtf8()}});
    return headers;
}

// One request sent and its answer decoded: either a JSON object under a 2xx status, or the
// reason it is not, with the status that came (-1 for none).
struct Delivery {
    bool ok = false;
    long status = -1;
    QString answerText; // the answer as received, also when it is not usable
    QJsonObject answer;
    QString errorText;
};

Delivery deliver(const QString& address, const QString& body, const QList<HttpHeader>& headers,
                 const PostLimits& limits)
{
    Delivery delivery;
    const QString encoded = EncodeAddress(address, &delivery.errorText);
    if (encoded.isEmpty())
        return delivery;
    const PostOutcome outcome = CurlPost(encoded, body.toUtf8(), headers, limits);
    delivery.status = outcome.status;
    if (!outcome.completed) {
        delivery.errorText = outcome.errorText;
        return delivery;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    delivery.answerText = utf8.decode(outcome.body);
    if (outcome.status < 200 || outcome.status > 299) {
        delivery.errorText = outcome.statusLine.isEmpty() ? QStringLiteral("HTTP %1").arg(outcome.status)
                                                          : QString::fromLatin1(outcome.statusLine);
        return delivery;
    }
    if (utf8.hasError()) {
        delivery.errorText = QStringLiteral("应答不是UTF-8文本");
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

void failWith(QJsonObject& envelope, const Delivery& delivery)
{
    envelope[QLatin1String("msg")] = delivery.errorText;
    envelope[QLatin1String("_COMMON_CODE_")] = QString::number(delivery.status);
}

} // namespace

TransportOptions platformTransport()
{
    return TransportOptions{PostLimits{5000, 5000}};
}

TransportOptions emissionTransport()
{
    return TransportOptions{PostLimits{8000, 8000}};
}

QString ResolvePlatformUrl(const PlatformSession& session, const QString& path)
{
    const QString trimmed = path.trimmed();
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
    QJsonObject envelope{{QLatin1String("code"), -1}, {QLatin1String("_COMMON_CODE_"), QString()}};
    if (refuseEmptyRequest(path, body, envelope))
        return CompactJson(envelope);
    const QString address = ResolvePlatformUrl(session, path);
    const QList<HttpHeader> headers = PrepareRequestHeaders(session, withToken, options);

    processPendingEvents();
    const Delivery delivery = deliver(address, body, headers, options.limits);
    processPendingEvents();

    if (!delivery.ok) {
        failWith(envelope, delivery);
        const bool dropsToken = delivery.status == 401 && withToken;
        if (delivery.status == 500) {
            envelope[QLatin1String("code")] = 500;
            envelope[QLatin1String("msg")] = QString::fromUtf8(kServiceErrorMessage);
        } else if (dropsToken || delivery.status == 404) {
            envelope[QLatin1String("code")] = static_cast<int>(delivery.status);
            envelope[QLatin1String("msg")] = QString::fromUtf8(kUnreachableMessage);
        }
        if (dropsToken)
            session.TokenExpiry = options.now().addSecs(-kTokenDropSeconds);
        processPendingEvents();
        return CompactJson(envelope);
    }

    const QString code = codeText(delivery.answer);
    if (code == QLatin1String("0"))
        return delivery.answerText;
    WriteErrorLog(body);
    envelope[QLatin1String("msg")] = JsonText(delivery.answer.value(QLatin1String("msg")));
    WriteErrorLog(CompactJson(envelope));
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
    const QList<HttpHeader> headers = PrepareRequestHeaders(session, withToken, options);
    const Delivery delivery = deliver(address.trimmed(), body, headers, options.limits);

    if (!delivery.ok) {
        failWith(envelope, delivery);
        if (delivery.status == 500)
            envelope[QLatin1String("msg")] = QString::fromUtf8(kServiceErrorMessage);
        else if (delivery.status == 404)
            envelope[QLatin1String("msg")] = QString::fromUtf8(kUnreachableMessage);
        WriteNamedLogIf(delivery.answerText, QString::fromLatin1(kTransportLogName), true);
        return CompactJson(envelope);
    }

    if (codeText(delivery.answer) == QLatin1String("0"))
        return delivery.answerText;
    envelope[QLatin1String("msg")] = JsonText(delivery.answer.value(QLatin1String("msg")));
    WriteRootErrorLog(body);
    return CompactJson(envelope);
}

} // namespace doruvura
