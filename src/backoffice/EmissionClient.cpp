/*
 * Logs in at the vehicle service and asks it for a verdict on a plate, both as JSON sent through
 * PostEmissionJson. The EmissionSession ties the calls together: a keeping login stores the client
 * id and token there, and PostEmissionJson puts them on each check. When the token has run out or
 * is refused, the transport may call EmissionLogin again from inside a check, using the address
 * and credentials that OpenEmissionSession stored. That function therefore comes first.
 * EmissionCheck itself does not look at Enabled.
 */
#include "backoffice/EmissionClient.h"

#include "backoffice/AnswerJson.h"
#include "foundation/LogFiles.h"
#include "foundation/Utilities.h"

namespace doruvura {
namespace {

constexpr qint64 kEmissionTokenSeconds = 60 * 60;
constexpr auto kExpiryFormat = "yyyy-MM-dd HH:mm:ss";
constexpr auto kStandardsLog = "emissionStandards";
constexpr auto kStandardsErrorLog = "emissionStandards_error";
constexpr auto kNoResultMarker = "无结果";

QString joinEndpoint(const QString& url, const QString& endpoint)
{
    return url.endsWith(QLatin1Char('/')) ? url + endpoint : url + QLatin1Char('/') + endpoint;
}

void writeForced(const QString& text, const char* log)
{
    WriteNamedLogIf(text, QString::fromLatin1(log), true);
}

// "1" blue, "2" yellow, "3" any other colour.
QString colourCode(const QString& colour)
{
    // The match is exact, so the caller trims first. "3" is not sent: EmissionCheck settles that
    // case itself.
    if (colour == QStringLiteral("黄色"))
        return QStringLiteral("2");
    if (colour == QStringLiteral("蓝色"))
        return QStringLiteral("1");
    return QStringLiteral("3");
}

} // namespace

bool EmissionLogin(EmissionSession& session, const QString& address, const QString& user, const QString& digest,
                   bool keep, const TransportOptions& options)
{
    const QString base = address.trimmed();
    const QString account = user.trimmed();
    const QString password = digest.trimmed();
    // Cleared up front so that a success leaves it empty; each failing return below sets it again.
    session.LoginError.clear();
    if (base.isEmpty() || account.isEmpty() || password.isEmpty()) {
        // Nothing to send; the log says why automatic lifting stays off.
        session.LoginError =
            base.isEmpty() ? QString::fromUtf8(kNoServiceAddressMessage) : QString::fromUtf8(kNoServiceAccountMessage);
        WriteRootFailLog(QStringLiteral("登录接口失败") + session.LoginError);
        return false;
    }
    // The "password" field carries the digest as passed in; nothing is hashed here.
    const QString body = CompactJson({{QLatin1String("userNo"), account}, {QLatin1String("password"), password}});
    // Sent without a token. This also ends the recursion, since a request with one may itself
    // start a login.
    const QString answerText =
        PostEmissionJson(session, joinEndpoint(base, QStringLiteral("sso/login")), body, false, options);

    const ParsedAnswer answer = ParseAnswer(answerText);
    if (!answer.ok) {
        session.LoginError = answer.error;
        WriteRootErrorLog(QStringLiteral("登录接口报错") + answer.error);
        return false;
    }
    // Failed requests land here as well: PostEmissionJson reports them as an envelope with code -1
    // and the reason in "msg".
    if (AnswerCodeNumber(answer.object) != 0) {
        session.LoginError = JsonText(answer.object.value(QLatin1String("msg")));
        if (session.LoginError.isEmpty())
            session.LoginError = QStringLiteral("登录接口失败");
        WriteRootFailLog(QStringLiteral("登录接口失败") + answerText);
        return false;
    }
    // Without keep this only tries the credentials: the token and names in the session stay as
    // they were, though LoginError has been updated.
    if (!keep) {
        WriteRootSuccessLog(QStringLiteral("登录接口成功") + answerText);
        return true;
    }
    const QJsonObject result = answer.object.value(QLatin1String("result")).toObject();
    session.ServiceUserName = JsonText(result.value(QLatin1String("user")).toObject().value(QLatin1String("userName")));
    session.ClientId = JsonText(result.value(QLatin1String("Client")));
    session.Token = JsonText(result.value(QLatin1String("Token")));
    // Counted on the local clock from when the answer was handled: a login at 10:00:00 stores
    // 11:00:00.
    session.TokenExpiry = options.now().addSecs(kEmissionTokenSeconds);
    WriteRootSuccessLog(QStringLiteral("登录成功 token失效时间") +
                        session.TokenExpiry.toString(QString::fromLatin1(kExpiryFormat)));
    return true;
}

EmissionVerdict EmissionCheck(EmissionSession& session, const QString& address, const QString& plate,
                              const QString& colour, const TransportOptions& options)
{
    const QString base = address.trimmed();
    const QString carCode = plate.trimmed();
    const QString carColour = colour.trimmed();
    // The default verdict has passed and answered both false, so missing input counts as no
    // verdict.
    if (carCode.isEmpty() || carColour.isEmpty())
        return {};
    const QString code = colourCode(carColour);
    // Passed and answered, with no message and no request made.
    if (code == QLatin1String("3"))
        return {true, QString(), true};

    const QString body = CompactJson({{QLatin1String("tissueName"), QString::fromUtf8(kEmissionTissueName)},
                                      {QLatin1String("carCode"), carCode},
                                      {QLatin1String("carColor"), code}});
    // May log in before sending, and once more if the token is refused, so one check can take
    // several requests.
    const QString answerText = PostEmissionJson(
        session, joinEndpoint(base, QStringLiteral("api/vehicle/emissionStandards")), body, true, options);

    EmissionVerdict verdict;
    const ParsedAnswer answer = ParseAnswer(answerText);
    if (!answer.ok) {
        verdict.message = answer.error;
        const QString line = QStringLiteral("车辆排放接口") + answer.error;
        WriteRootErrorLog(line);
        writeForced(line, kStandardsLog);
        return verdict;
    }
    // Taken before the code is judged, so that a refusal also carries the service's words.
    verdict.message = JsonText(answer.object.value(QLatin1String("msg")));
    if (AnswerCodeNumber(answer.object) != 0) {
        WriteRootFailLog(QStringLiteral("车辆排放接口") + answerText);
    } else {
        // Only an unambiguous JSON true lets a vehicle in.
        verdict.answered = true;
        // The string "true" or the number 1 gives false here, and so does a missing "result". The
        // verdict still counts as answered.
        verdict.passed = answer.object.value(QLatin1String("result")).toBool(false);
    }
    writeForced(body, kStandardsLog);
    writeForced(answerText, kStandardsLog);
    // Such exchanges are written a second time, to a log of their own.
    if (verdict.message.contains(QString::fromUtf8(kNoResultMarker))) {
        writeForced(body, kStandardsErrorLog);
        writeForced(answerText, kStandardsErrorLog);
    }
    return verdict;
}

bool OpenEmissionSession(EmissionSession& session, const MainSettings& settings, const TransportOptions& options)
{
    // Stays off until the login has succeeded, and with the invalid expiry below no earlier token
    // can be reused.
    session.Enabled = false;
    session.ClientId.clear();
    session.Token.clear();
    session.TokenExpiry = QDateTime();
    session.ServiceUserName.clear();
    // These three stay in the session even when the login fails, because a later renewal logs in
    // from them.
    session.ServiceUrl = settings.emissionServiceUrl;
    session.UserNo = settings.emissionUserNo;
    session.ServicePassword = settings.emissionPassword;
    session.Enabled =
        EmissionLogin(session, session.ServiceUrl, session.UserNo, Md5Lower(session.ServicePassword), true, options);
    return session.Enabled;
}

} // namespace doruvura
