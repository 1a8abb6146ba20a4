/*
 * Exchanges JSON with the back-office platform to log in, list the organisations of a user and
 * save the device archive. Each request goes out through PostJson, and its answer is judged in two
 * steps: ParseAnswer must accept the text, then its code must be 0. A refusal in the first step
 * goes to the error log, one in the second to the fail log. A keeping login puts the token and its
 * expiry into the PlatformSession, which the archive save then relies on, while the login and the
 * organisation list are sent without a token.
 */
#include "backoffice/PlatformClient.h"

#include "backoffice/AnswerJson.h"
#include "foundation/LogFiles.h"

namespace doruvura {
namespace {

constexpr qint64 kPlatformTokenSeconds = 2 * 60 * 60;
constexpr auto kExpiryFormat = "yyyy-MM-dd HH:mm:ss";

// Puts exactly one slash in when the address lacks it: "base" and "base/" both give
// "base/api/sys/login".
QString joinEndpoint(const QString& url, const QString& endpoint)
{
    return url.endsWith(QLatin1Char('/')) ? url + endpoint : url + QLatin1Char('/') + endpoint;
}

// A missing key or a value that is no object gives an empty object, so lookups such as "data" and
// then "user" can be chained without checks between them.
QJsonObject member(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toObject();
}

QString text(const QJsonObject& object, const char* key)
{
    return JsonText(object.value(QLatin1String(key)));
}

QJsonObject loginBody(const QString& user, const QString& password, const QString& tissueId)
{
    QJsonObject body{{QLatin1String("username"), user}, {QLatin1String("password"), password}};
    bool isNumber = false;
    const qlonglong id = tissueId.toLongLong(&isNumber);
    // The organisation is sent only when the whole text reads as a positive number: "12" goes out
    // as the text "12", while "", "0", "-3" and "abc" leave the key out.
    if (isNumber && id > 0)
        body[QLatin1String("loginTissueId")] = tissueId;
    return body;
}

} // namespace

bool ConfigurePlatformSession(PlatformSession& session, const QString& url, const QString& user,
                              const QString& tissueId, bool loginNow, const QString& password,
                              const TransportOptions& options)
{
    session.PlatformUrl = url.trimmed();
    session.LoginUser = user.trimmed();
    session.LoginTissueId = tissueId.trimmed();
    session.LoginPwd = password.trimmed();
    // The token and nick name belong to the previous address or account, so they go before the
    // checks below; a call that returns false has dropped them too.
    session.Token.clear();
    session.TokenExpiry = QDateTime();
    session.NickName.clear();
    if (session.PlatformUrl.isEmpty() || session.LoginUser.isEmpty())
        return false;
    if (!loginNow)
        return true;
    // These arguments are references to the session's own fields, so PlatformLogin has to finish
    // reading them before it stores the answer.
    return PlatformLogin(session, session.PlatformUrl, session.LoginUser, session.LoginTissueId, true, session.LoginPwd,
                         options);
}

bool PlatformLogin(PlatformSession& session, const QString& url, const QString& user, const QString& tissueId,
                   bool keep, const QString& password, const TransportOptions& options)
{
    const QString base = url.trimmed();
    const QString account = user.trimmed();
    session.LoginError.clear();
    if (base.isEmpty() || account.isEmpty()) {
        session.LoginError = QStringLiteral("平台地址或账号为空");
        return false;
    }
    // Address, account, password and organisation are all used up here, before
    // session.LoginTissueId, which tissueId may refer to, is overwritten further down.
    const QString body = CompactJson(loginBody(account, password.trimmed(), tissueId.trimmed()));
    // Sent without a token, because with one PostJson would first renew a missing token, which
    // itself takes a login.
    const QString answerText =
        PostJson(session, joinEndpoint(base, QStringLiteral("api/sys/login")), body, false, options);

    const ParsedAnswer answer = ParseAnswer(answerText);
    if (!answer.ok) {
        session.LoginError = answer.error;
        WriteErrorLog(QStringLiteral("登录接口报错") + answer.error);
        return false;
    }
    if (AnswerCodeNumber(answer.object) != 0) {
        session.LoginError = text(answer.object, "msg");
        // A refusal without a message still leaves the caller a text to show.
        if (session.LoginError.isEmpty())
            session.LoginError = QStringLiteral("登录接口失败");
        WriteFailLog(QStringLiteral("登录接口失败") + answerText);
        return false;
    }
    // A mere test of the account ends here: the token, nick name and organisation already in the
    // session stay as they were.
    if (!keep) {
        WriteSuccessLog(QStringLiteral("登录接口成功") + answerText);
        return true;
    }
    const QJsonObject data = member(answer.object, "data");
    const QJsonObject person = member(data, "user");
    session.NickName = text(person, "nickName");
    // The organisation named in the answer replaces the one asked for.
    session.LoginTissueId = text(person, "loginTissueId");
    session.LoginTissueName = text(person, "loginTissueName");
    session.Token = text(data, "token");
    // The lifetime is counted on the options' clock from the handling of the answer, not read from
    // it: 2 * 60 * 60 = 7200 s, so a login at 10:00:00 expires at 12:00:00.
    session.TokenExpiry = options.now().addSecs(kPlatformTokenSeconds);
    WriteSuccessLog(QStringLiteral("登录成功 token失效时间") +
                    session.TokenExpiry.toString(QString::fromLatin1(kExpiryFormat)));
    return true;
}

// Needs no token, so it can be asked before any login. The answer is parsed only to judge it and
// returned as received; an empty text tells the caller of a failure, whose reason goes to the log
// alone.
QString GetUserTissueList(PlatformSession& session, const QString& url, const QString& user,
                          const TransportOptions& options)
{
    const QString body = CompactJson({{QLatin1String("username"), user.trimmed()}});
    const QString answerText = PostJson(
        session, joinEndpoint(url.trimmed(), QStringLiteral("api/sys/getUserTissueList")), body, false, options);
    const ParsedAnswer answer = ParseAnswer(answerText);
    if (!answer.ok) {
        WriteErrorLog(QStringLiteral("可登录组织接口报错") + answer.error);
        return {};
    }
    if (AnswerCodeNumber(answer.object) != 0) {
        WriteFailLog(QStringLiteral("可登录组织接口失败") + answerText);
        return {};
    }
    WriteSuccessLog(QStringLiteral("可登录组织接口成功") + answerText);
    return answerText;
}

bool SaveDeviceArchive(PlatformSession& session, TPWBaseLoadometer& archive, const TransportOptions& options)
{
    if (archive.code.trimmed().isEmpty()) {
        archive.saveMessage = QStringLiteral("设备Id不能为空");
        return false;
    }
    // Both fields are emptied before the request so that nothing from an earlier save remains; id
    // is not filled from the answer and stays empty after a success.
    archive.saveMessage.clear();
    archive.id.clear();
    const QJsonObject body{
        {QLatin1String("deviceId"), archive.code.trimmed()},
        {QLatin1String("loadometerNo"), archive.loadometerNo.trimmed()},
        {QLatin1String("loadometerName"), archive.loadometerName.trimmed()},
        {QLatin1String("loadometerPhone"), archive.loadometerPhone.trimmed()},
        {QLatin1String("reprintPassword"), archive.reprintPassword.trimmed()},
        {QLatin1String("tMark"), archive.tMark.trimmed()},
        {QLatin1String("commPort"), archive.commPort.trimmed()},
        {QLatin1String("commParity"), archive.commParity.trimmed()},
        {QLatin1String("commStopBits"), archive.commStopBits.trimmed()},
    };
    // The path is relative, so the session must already hold its PlatformUrl, to which the
    // transport joins it.
    const QString answerText =
        PostJson(session, QStringLiteral("api/sys/base/saveBaseLoadometerDevice"), CompactJson(body), true, options);
    const ParsedAnswer answer = ParseAnswer(answerText);
    if (!answer.ok) {
        archive.saveMessage = answer.error;
        WriteErrorLog(QStringLiteral("设备档案接口修改报错") + answer.error);
        return false;
    }
    if (AnswerCodeNumber(answer.object) != 0) {
        archive.saveMessage = text(answer.object, "msg");
        WriteFailLog(QStringLiteral("设备档案接口修改失败") + answerText);
        return false;
    }
    return true;
}

} // namespace doruvura
