/*
 * Checks the client of the management platform against a simulated server: configuring a session,
 * logging in, listing a user's organisations and saving a device archive. Each test starts with a
 * new simulator and a session that has credentials but no token. Calls that need a token log in
 * first when it is missing or its expiry has passed, so the order of recorded paths is the main
 * evidence of how the session behaves. The rest is read from the session's fields, the archive's
 * saveMessage and the logs.
 */
#include "SimFixture.h"

#include "backoffice/PlatformClient.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace doruvura;

namespace {
// Has no leading slash, like the path given to a fault; the recorded paths carry one, hence "/" +
// kSavePath in the expectations.
const QString kSavePath = QStringLiteral("api/sys/base/saveBaseLoadometerDevice");

// Builds an archive whose fields are picked to show what saving does: loadometerNo and
// loadometerName have blanks to trim, while id and saveMessage hold old values that a successful
// save has to clear.
TPWBaseLoadometer filledArchive()
{
    TPWBaseLoadometer archive;
    archive.code = QStringLiteral("DEV-0001");
    archive.loadometerNo = QStringLiteral(" 3 ");
    archive.loadometerName = QStringLiteral("东门地磅 ");
    archive.loadometerPhone = QStringLiteral("13800000000");
    // Already a digest when it enters the archive; the saved record must hold this same text, so
    // saving does not hash it again.
    archive.reprintPassword = Md5Lower(QStringLiteral("4321"));
    archive.tMark = QStringLiteral("2");
    archive.commPort = QStringLiteral("1");
    archive.commParity = QStringLiteral("0.1");
    archive.commStopBits = QStringLiteral("0");
    archive.id = QStringLiteral("old-id");
    archive.saveMessage = QStringLiteral("old message");
    return archive;
}
} // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimFixture> sim;
    PlatformSession session;

    // The keep flag decides whether the result is written into the session. A null password stands
    // for the session's own LoginPwd; an empty but non-null string would be sent as it is.
    bool login(bool keep, const QString& tissueId = QString(), const QString& password = QString())
    {
        return PlatformLogin(session, sim->base(), session.LoginUser, tissueId, keep,
                             password.isNull() ? session.LoginPwd : password, sim->options);
    }

private slots:
    void init()
    {
        sim = std::make_unique<SimFixture>();
        // Reassigned for each row, so a token kept by one test cannot spare the next one its
        // login.
        session = sim->platformSession();
    }
    void cleanup() { sim.reset(); }

    void configureWithoutUserFailsAndDropsToken()
    {
        // Token, expiry and name are filled first, so that the checks can show them being dropped
        // rather than never set.
        session.Token = QStringLiteral("t");
        session.TokenExpiry = sim->root.clock.now().addSecs(60);
        session.NickName = QStringLiteral("n");
        // The user name is two blanks and counts as missing. Login is asked for, yet the empty
        // request record shows that the call stops before the network.
        QVERIFY(!ConfigurePlatformSession(session, sim->base(), QStringLiteral("  "), "101", true, "x", sim->options));
        QVERIFY(session.Token.isEmpty());
        QVERIFY(!session.TokenExpiry.isValid());
        QVERIFY(session.NickName.isEmpty());
        QVERIFY(sim->server.requests().isEmpty());
    }

    void configureStoresTrimmedValuesAndLogsInOnlyWhenAsked()
    {
        const QString digest = Md5Lower(QStringLiteral("888888"));
        // With the login flag false the call stores the trimmed values and succeeds without any
        // traffic; the second call differs in that flag and does log in.
        QVERIFY(ConfigurePlatformSession(session, " " + sim->base() + " ", " Admin ", " 102 ", false, digest,
                                         sim->options));
        QCOMPARE(session.PlatformUrl, sim->base());
        QCOMPARE(session.LoginUser, QStringLiteral("Admin"));
        QCOMPARE(session.LoginTissueId, QStringLiteral("102"));
        QVERIFY(sim->server.requests().isEmpty());

        QVERIFY(ConfigurePlatformSession(session, sim->base(), "Admin", "102", true, digest, sim->options));
        // The organisation's name is not among the arguments; it becomes known through the login.
        QCOMPARE(session.LoginTissueName, QStringLiteral("Ormel收料"));
        QVERIFY(sim->server.issuedTokens().contains(session.Token));
    }

    void loginSendsOrganisationOnlyWhenAPositiveNumber_data()
    {
        QTest::addColumn<QString>("tissueId");
        QTest::addColumn<bool>("sent");
        // The organisation goes out when the text is a number above zero. The login itself
        // succeeds in the other rows too; the member is just left out.
        QTest::newRow("positive") << "101" << true;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("negative") << "-3" << false;
        QTest::newRow("not a number") << "abc" << false;
        QTest::newRow("empty") << "" << false;
    }
    void loginSendsOrganisationOnlyWhenAPositiveNumber()
    {
        QFETCH(QString, tissueId);
        QFETCH(bool, sent);
        QVERIFY(login(false, tissueId));
        const QJsonObject body = QJsonDocument::fromJson(sim->server.requests().constFirst().body).object();
        QCOMPARE(body.value("username").toString(), QStringLiteral("Admin"));
        QCOMPARE(body.value("password").toString(), Md5Lower(QStringLiteral("888888")));
        // Tests for the member's presence, because toString() gives an empty string both for an
        // absent member and for an empty one.
        QCOMPARE(body.contains("loginTissueId"), sent);
        if (sent)
            QCOMPARE(body.value("loginTissueId").toString(), tissueId);
    }

    void keepingLoginFillsTheSession()
    {
        QVERIFY(login(true, QStringLiteral("101")));
        QCOMPARE(session.NickName, QStringLiteral("系统管理员"));
        QCOMPARE(session.LoginTissueId, QStringLiteral("101"));
        QCOMPARE(session.LoginTissueName, QStringLiteral("Ormel销售"));
        QVERIFY(sim->server.issuedTokens().contains(session.Token));
        // The lifetime is 7200 s on the fixture's clock, so the success log names an instant two
        // hours ahead.
        QCOMPARE(session.TokenExpiry, sim->root.clock.now().addSecs(7200));
        QVERIFY(sim->debugLog("SuccessLog").contains("登录成功 token失效时间2026-03-07 16:05:09"));
    }

    void testLoginLeavesTheSessionAlone()
    {
        // A login that is not kept tests the credentials: it reports success and is logged, while
        // token and name stay empty.
        QVERIFY(login(false));
        QVERIFY(session.Token.isEmpty());
        QVERIFY(session.NickName.isEmpty());
        const QString success = sim->debugLog("SuccessLog");
        QVERIFY(success.contains("登录接口成功{"));
        QVERIFY(success.contains("\"token\":\"******\""));
    }

    void loginFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged"); // the fail log's line, empty for none
        // Columns use neutral values for "leave as is": an empty url means the simulator, a null
        // password the session's own, and status 0 no fault. The blank url of the last row is not
        // empty and therefore does replace the address.
        QTest::newRow("wrong password") << "" << Md5Lower("000000") << 0 << "登录接口失败{\"code\":1";
        QTest::newRow("service error") << "" << QString() << 500
                                       << "登录接口失败{\"_COMMON_CODE_\":\"500\",\"code\":500";
        QTest::newRow("empty address") << " " << QString() << 0 << "";
    }
    void loginFailures()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, logged);
        if (status)
            sim->fault(QStringLiteral("api/sys/login"), status, {});
        QVERIFY(!PlatformLogin(session, url.isEmpty() ? sim->base() : url, session.LoginUser, QString(), true,
                               password.isNull() ? session.LoginPwd : password, sim->options));
        QVERIFY(session.Token.isEmpty());
        // contains() is true for an empty text, so the extra condition keeps the row without a log
        // line at false on both sides. What that row proves is in the next check: no request went
        // out.
        QCOMPARE(sim->debugLog("FailLog").contains(logged) && !logged.isEmpty(), !logged.isEmpty());
        QCOMPARE(sim->server.requests().isEmpty(), logged.isEmpty());
    }

    // Login treats a missing "code" as success, although the transport records the same answer as
    // an error. Both effects are wanted here, so tightening one side must not change the other.
    void loginAnswerWithoutCodeCountsAsSuccess()
    {
        sim->fault(QStringLiteral("api/sys/login"), 200, R"({"data":{"token":"T-1","user":{"nickName":"张三"}}})");
        QVERIFY(login(true));
        QCOMPARE(session.Token, QStringLiteral("T-1"));
        QCOMPARE(session.NickName, QStringLiteral("张三"));
        QVERIFY(sim->debugLog("ErrorLog").contains("\"username\":\"Admin\"")); // the transport still logs it
    }

    // A "code" that is no whole number is a failure, also one far beyond the integers.
    void loginAnswerWithUnusableCodeIsAFailure_data()
    {
        QTest::addColumn<QByteArray>("code");
        // Plain QJsonValue::toInt() would return its default 0 for all of these, and 0 means
        // success. The code therefore has to be checked as a whole number in range; 0.5 must not
        // be cut down to 0 either.
        QTest::newRow("word") << QByteArray(R"("denied")");
        QTest::newRow("fraction") << QByteArray("0.5");
        QTest::newRow("beyond the integers") << QByteArray("1e300");
        QTest::newRow("beyond the integers, negative") << QByteArray("-1e19");
    }
    void loginAnswerWithUnusableCodeIsAFailure()
    {
        QFETCH(QByteArray, code);
        // The code is spliced in as raw JSON, for example {"code":0.5,"data":{"token":"T-1"}}. The
        // token is present on purpose: it must not reach the session when the code is unusable.
        sim->fault(QStringLiteral("api/sys/login"), 200, R"({"code":)" + code + R"(,"data":{"token":"T-1"}})");
        QVERIFY(!login(true));
        QVERIFY(session.Token.isEmpty());
    }

    void organisationList_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("listed");
        // The blanks around the name must not keep the user from being found.
        QTest::newRow("known user") << " Admin " << true;
        QTest::newRow("unknown user (code 1)") << "nobody" << false;
    }
    void organisationList()
    {
        QFETCH(QString, user);
        QFETCH(bool, listed);
        const QString answer = GetUserTissueList(session, sim->base(), user, sim->options);
        // The call reports failure by an empty string; a non-empty result is the JSON answer,
        // whose "data" array the next lines read.
        QCOMPARE(!answer.isEmpty(), listed);
        if (listed) {
            const QJsonArray list = parsedObject(answer).value("data").toArray();
            QCOMPARE(list.size(), 2);
            QCOMPARE(list.at(0).toObject().value("tissueName").toString(), QStringLiteral("Ormel销售"));
            QVERIFY(sim->debugLog("SuccessLog").contains("可登录组织接口成功"));
        } else {
            QVERIFY(sim->debugLog("FailLog").contains("可登录组织接口失败"));
        }
    }

    void archiveWithoutDeviceNumberSendsNothing()
    {
        TPWBaseLoadometer archive = filledArchive();
        archive.code = QStringLiteral("  ");
        QVERIFY(!SaveDeviceArchive(session, archive, sim->options));
        QVERIFY(sim->server.requests().isEmpty());
        QVERIFY(!archive.saveMessage.isEmpty());
    }

    void archiveSaveLogsInFirstAndSendsTrimmedFields()
    {
        TPWBaseLoadometer archive = filledArchive();
        QVERIFY(SaveDeviceArchive(session, archive, sim->options));
        // The session starts without a token, so the save is preceded by a login that the test
        // never asked for.
        QCOMPARE(sim->paths(), QStringList({"/api/sys/login", "/" + kSavePath}));
        QVERIFY(archive.id.isEmpty());
        QVERIFY(archive.saveMessage.isEmpty());
        const QJsonObject saved = sim->server.savedArchive(QStringLiteral("DEV-0001"));
        QCOMPARE(saved.value("loadometerNo").toString(), QStringLiteral("3"));
        QCOMPARE(saved.value("loadometerName").toString(), QStringLiteral("东门地磅"));
        QCOMPARE(saved.value("reprintPassword").toString(), Md5Lower(QStringLiteral("4321")));
        QCOMPARE(saved.value("tMark").toString(), QStringLiteral("2"));
        QCOMPARE(saved.value("commParity").toString(), QStringLiteral("0.1"));
        // Nine members are sent: the fields of filledArchive without id and saveMessage.
        QCOMPARE(saved.keys().size(), 9);
    }

    // The platform no longer knows the token: "code" 403, then the next call logs in first.
    void forbiddenAnswerMakesTheNextCallLogIn()
    {
        session.Token = QStringLiteral("forgotten-token");
        // The expiry lies in the future, so the client trusts the made-up token and sends it; with
        // a past expiry it would log in first and never meet the refusal.
        session.TokenExpiry = sim->root.clock.now().addSecs(3600);
        TPWBaseLoadometer archive = filledArchive();
        QVERIFY(!SaveDeviceArchive(session, archive, sim->options));
        QCOMPARE(archive.saveMessage, QStringLiteral("token已失效，请重新登录"));
        // The refusal is remembered by moving the expiry into the past, which is what makes the
        // next call log in.
        QVERIFY(session.TokenExpiry < sim->root.clock.now());
        QVERIFY(sim->debugLog("FailLog").contains("设备档案接口修改失败"));

        QVERIFY(SaveDeviceArchive(session, archive, sim->options));
        // The refused save is not repeated by itself: the login and the second save belong to the
        // second call. EmissionCheck differs, as it repeats a refused query within one call.
        QCOMPARE(sim->paths(), QStringList({"/" + kSavePath, "/api/sys/login", "/" + kSavePath}));
    }

    void unauthorisedSaveDropsTheToken()
    {
        QVERIFY(login(true));
        // The last argument limits the fault to one answer, so the second save reaches the
        // simulator's normal handling. This refusal comes as an HTTP status with plain text, not
        // as a "code" in JSON.
        sim->fault(kSavePath, 401, "unauthorised", "text/plain", 1);
        TPWBaseLoadometer archive = filledArchive();
        QVERIFY(!SaveDeviceArchive(session, archive, sim->options));
        QCOMPARE(archive.saveMessage, QString::fromUtf8(kUnreachableMessage));
        QVERIFY(SaveDeviceArchive(session, archive, sim->options));
        QCOMPARE(sim->paths(), QStringList({"/api/sys/login", "/" + kSavePath, "/api/sys/login", "/" + kSavePath}));
    }

    void noSecretInAnyLog()
    {
        QVERIFY(login(true));
        QVERIFY(login(false));
        QVERIFY(!login(true, QString(), Md5Lower(QStringLiteral("wrong"))));
        // An answer without a code succeeds but is written to the error log by the transport, so
        // its token gets a chance to leak. It is not an issued token and has to be added to the
        // list by hand.
        sim->fault(QStringLiteral("api/sys/login"), 200, R"({"msg":"x","data":{"token":"T-secret-9"}})");
        QVERIFY(login(true));
        TPWBaseLoadometer archive = filledArchive();
        // A refused save is logged with its request, which contains the digest of the reprint
        // password.
        sim->fault(kSavePath, 200, R"({"code":7,"msg":"refused"})");
        QVERIFY(!SaveDeviceArchive(session, archive, sim->options));

        const QString logs = sim->allLogs();
        // Without any log text the search below would prove nothing.
        QVERIFY(!logs.isEmpty());
        QStringList secrets = sim->server.issuedTokens();
        secrets << QStringLiteral("888888") << Md5Lower(QStringLiteral("888888")) << Md5Lower(QStringLiteral("wrong"))
                << QStringLiteral("T-secret-9") << Md5Lower(QStringLiteral("4321"));
        for (const QString& secret : secrets)
            QVERIFY2(!logs.contains(secret), qPrintable(secret));
    }
};

QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
