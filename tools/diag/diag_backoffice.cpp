// Commissioning commands for the back-office services: the emission check, the platform login
// and raw posts through the transport, with the account and password from the settings.
#include "DiagCommand.h"

#include "backoffice/AnswerJson.h"
#include "backoffice/EmissionClient.h"
#include "backoffice/PlatformClient.h"
#include "foundation/Settings.h"

namespace doruvura::diag {
namespace {

// Both structures travel together because one read fills both; the emission check then uses main,
// the platform commands use platform.
struct StoredSettings {
    MainSettings main;
    PlatformSession platform;
};

// Each caller gets its own copy. A command may overwrite an address in it for this run, and no
// command here writes the settings back.
StoredSettings readSettings()
{
    StoredSettings stored;
    ExchangeMainSettings(stored.main, stored.platform, SettingsMode::Read);
    return stored;
}

// Shared by the commands whose --url replaces a base address from the settings. emission-post
// defines its own --url, as it wants a whole address.
QCommandLineOption urlOption(const QString& description)
{
    return {QStringLiteral("url"), description, QStringLiteral("BASE")};
}

// A raw post's answer as it came; it succeeded when its "code" reads as 0 (as the platform's
// callers read it: a missing "code" too).
int printAnswer(const QString& answerText)
{
    // Printed before it is parsed, so the operator sees the answer even when it is not readable
    // JSON. Such a text then gives status 1, as does a "code" other than 0.
    printText(answerText);
    const ParsedAnswer answer = ParseAnswer(answerText);
    return answer.ok && AnswerCodeNumber(answer.object) == 0 ? kSucceeded : kFailed;
}

// Returns 0 when every name is set, otherwise the status of usageError for the first one absent.
// Callers use the result directly as a condition, which works because that status is 2 and never
// 0. Only presence is tested: an option given with an empty value passes.
int requireOptions(const QCommandLineParser& parser, const QStringList& names)
{
    for (const QString& name : names)
        if (!parser.isSet(name))
            return usageError(QStringLiteral("--%1 is required").arg(name));
    return 0;
}

const Registration emissionCheck({
    QStringLiteral("emission-check"),
    QStringLiteral("--plate P --colour C [--url BASE]"),
    [](QCommandLineParser& parser) {
        parser.addOption({QStringLiteral("plate"), QStringLiteral("Plate text."), QStringLiteral("P")});
        parser.addOption(
            {QStringLiteral("colour"), QStringLiteral("Plate colour (蓝色, 黄色, ...)."), QStringLiteral("C")});
        parser.addOption(urlOption(QStringLiteral("Vehicle service base address instead of EmissionServiceUrl.")));
    },
    [](const QCommandLineParser& parser) {
        if (const int error = requireOptions(parser, {QStringLiteral("plate"), QStringLiteral("colour")}))
            return error;
        StoredSettings stored = readSettings();
        // Must come before OpenEmissionSession, which takes the address from these settings; the
        // check below then uses the ServiceUrl held by the session.
        if (parser.isSet(QStringLiteral("url")))
            stored.main.emissionServiceUrl = parser.value(QStringLiteral("url"));
        EmissionSession session;
        const bool enabled = OpenEmissionSession(session, stored.main);
        // Without an open session no check is made: passed keeps its default, and the message
        // carries the reason the session did not open.
        EmissionVerdict verdict;
        if (enabled)
            verdict = EmissionCheck(session, session.ServiceUrl, parser.value(QStringLiteral("plate")),
                                    parser.value(QStringLiteral("colour")));
        else
            verdict.message = session.LoginError;
        // The enabled field lets the caller tell a session that did not open from a vehicle that
        // was checked and not passed.
        printJson({{QStringLiteral("enabled"), enabled},
                   {QStringLiteral("passed"), verdict.passed},
                   {QStringLiteral("message"), verdict.message}});
        return verdict.passed ? kSucceeded : kFailed;
    },
});

const Registration emissionPost({
    QStringLiteral("emission-post"),
    QStringLiteral("--url ADDRESS --body JSON"),
    [](QCommandLineParser& parser) {
        parser.addOption(
            {QStringLiteral("url"), QStringLiteral("Whole address to post to."), QStringLiteral("ADDRESS")});
        parser.addOption({QStringLiteral("body"), QStringLiteral("JSON body."), QStringLiteral("JSON")});
    },
    [](const QCommandLineParser& parser) {
        if (const int error = requireOptions(parser, {QStringLiteral("url"), QStringLiteral("body")}))
            return error;
        // A fresh session without any stored settings: the address and the body both come from the
        // command line.
        EmissionSession session;
        return printAnswer(PostEmissionJson(session, parser.value(QStringLiteral("url")),
                                            parser.value(QStringLiteral("body")), false));
    },
});

const Registration platformLogin({
    QStringLiteral("platform-login"),
    QStringLiteral("[--url BASE]"),
    [](QCommandLineParser& parser) {
        parser.addOption(urlOption(QStringLiteral("Platform base address instead of PW_PlatformUrl.")));
    },
    [](const QCommandLineParser& parser) {
        StoredSettings stored = readSettings();
        // A reference, so that what PlatformLogin writes to the session is what the answer below
        // reads.
        PlatformSession& session = stored.platform;
        const QString url =
            parser.isSet(QStringLiteral("url")) ? parser.value(QStringLiteral("url")) : session.PlatformUrl;
        const bool ok = PlatformLogin(session, url, session.LoginUser, session.LoginTissueId, true, session.LoginPwd);
        // The names are blanked after a failed login because the session may still hold values
        // from the settings; LoginTissueId, for one, is an input to the login and would look like
        // a result.
        QJsonObject answer{{QStringLiteral("ok"), ok},
                           {QStringLiteral("nickName"), ok ? session.NickName : QString()},
                           {QStringLiteral("tissueId"), ok ? session.LoginTissueId : QString()},
                           {QStringLiteral("tissueName"), ok ? session.LoginTissueName : QString()}};
        // The message key exists only after a failure; a caller should test ok and not the
        // message.
        if (!ok)
            answer.insert(QStringLiteral("message"), session.LoginError);
        printJson(answer);
        return ok ? kSucceeded : kFailed;
    },
});

const Registration platformPost({
    QStringLiteral("platform-post"),
    QStringLiteral("--path PATH --body JSON [--token] [--url BASE]"),
    [](QCommandLineParser& parser) {
        parser.addOption(
            {QStringLiteral("path"), QStringLiteral("Platform path or whole address."), QStringLiteral("PATH")});
        parser.addOption({QStringLiteral("body"), QStringLiteral("JSON body."), QStringLiteral("JSON")});
        // Declared without a value name, which makes it a plain switch; run asks only whether it
        // is set.
        parser.addOption(
            {QStringLiteral("token"), QStringLiteral("Log in with the stored account and send the token.")});
        parser.addOption(urlOption(QStringLiteral("Platform base address instead of PW_PlatformUrl.")));
    },
    [](const QCommandLineParser& parser) {
        if (const int error = requireOptions(parser, {QStringLiteral("path"), QStringLiteral("body")}))
            return error;
        StoredSettings stored = readSettings();
        // PostJson gets no base address of its own, only the session, so the override has to be
        // placed in PlatformUrl before the call.
        if (parser.isSet(QStringLiteral("url")))
            stored.platform.PlatformUrl = parser.value(QStringLiteral("url"));
        return printAnswer(PostJson(stored.platform, parser.value(QStringLiteral("path")),
                                    parser.value(QStringLiteral("body")), parser.isSet(QStringLiteral("token"))));
    },
});

} // namespace
} // namespace doruvura::diag
