/*
 * Drives the vehicle-emission client against a simulated service and checks verdicts, session
 * state, requests sent and log text. Before each test a fresh simulator is built and an
 * EmissionSession is opened on it; check() then sends one plate and colour through EmissionCheck
 * with that session. A test shapes the service's behaviour with a scripted fault, a stopped server
 * or a moved clock, then reads back what the simulator received and what was logged. Two tests use
 * SharedEmissionSession instead, which has to be opened before it gives verdicts.
 */
#include "SimFixture.h"

#include "backoffice/EmissionClient.h"
#include "backoffice/SharedEmissionSession.h"

#include <QJsonDocument>

#include <memory>
#include <optional>
#include <thread>

using namespace doruvura;

namespace {
// Written without a leading slash, which suits the fault path; the simulator records paths with
// one, so expectations build "/" + kQueryPath.
const QString kQueryPath = QStringLiteral("api/vehicle/emissionStandards");
}

// Qt Test runs init and cleanup around each test slot and around each of its data rows, so a row
// may spoil the session, the settings or the simulator without touching the next one.
class EmissionTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimFixture> sim;
    EmissionSession session;
    MainSettings settings;

    // Takes the address from the session itself, so it needs a session that has been opened
    // successfully; init sees to that.
    EmissionVerdict check(const QString& plate, const QString& colour)
    {
        return EmissionCheck(session, session.ServiceUrl, plate, colour, sim->options);
    }

private slots:
    void init()
    {
        sim = std::make_unique<SimFixture>();
        // The default settings already hold an account the simulator accepts, so the address is
        // the one thing to replace.
        settings = MainSettings();
        settings.emissionServiceUrl = sim->base();
        session = EmissionSession();
        // A failed QVERIFY in init makes Qt Test skip the test slot, so no test runs on a session
        // that did not open.
        QVERIFY(OpenEmissionSession(session, settings, sim->options));
        // Opening sends a login of its own. Dropping it from the record lets the tests count from
        // zero: one check that reaches the service leaves exactly one request.
        sim->server.clearRequests();
    }
    void cleanup() { sim.reset(); }

    void openingTheSessionLogsInWithTheSettings()
    {
        QVERIFY(session.Enabled);
        QCOMPARE(session.ServiceUrl, sim->base());
        QCOMPARE(session.UserNo, QStringLiteral("hcyghl862"));
        QCOMPARE(session.ServiceUserName, QStringLiteral("闸口抓拍"));
        QVERIFY(!session.ClientId.isEmpty());
        // The token's text is chosen by the server, so it is looked up among the issued ones
        // instead of being compared with a fixed value.
        QVERIFY(sim->server.issuedTokens().contains(session.Token));
        // An exact match works because the expiry is computed from the fixture's clock, which
        // moves when a test advances it, and not from the system time. The log line below shows
        // the same instant, 3600 s after the clock's present time.
        QCOMPARE(session.TokenExpiry, sim->root.clock.now().addSecs(3600));
        QVERIFY(sim->rootLog("SuccessLog").contains("登录成功 token失效时间2026-03-07 15:05:09"));
    }

    void failedOpeningLeavesItDisabled_data()
    {
        // An empty url keeps the simulator's address. The single space in the second row is a
        // different case: it is not empty, so it replaces the address and tests a blank one.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("requested");
        QTest::newRow("wrong password") << ""
                                        << "123" << true;
        QTest::newRow("no service address") << " "
                                            << "908172" << false;
        QTest::newRow("service unreachable") << "http://127.0.0.1:1/"
                                             << "908172" << true;
    }
    void failedOpeningLeavesItDisabled()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(bool, requested);
        if (!url.isEmpty())
            settings.emissionServiceUrl = url;
        settings.emissionPassword = password;
        // The session is already open from init, so the checks below prove that a failed second
        // opening wipes the earlier token, client id and expiry, not just that it sets none.
        QVERIFY(!OpenEmissionSession(session, settings, sim->options));
        QVERIFY(!session.Enabled);
        QVERIFY(session.Token.isEmpty());
        QVERIFY(session.ClientId.isEmpty());
        QVERIFY(!session.TokenExpiry.isValid());
        if (requested) // the stamp on a line of its own, then the text
            QVERIFY(sim->rootLog("FailLog").contains(" \r\n登录接口失败{"));
        // Counts what reached the simulator, not what was tried: the wrong password gives 1, the
        // blank address 0, and the unreachable row also 0 although requested is true, since its
        // login goes to another port.
        QCOMPARE(sim->server.requests().size(), url == QLatin1String("") ? 1 : 0);
    }

    void colourDecidesTheRequest_data()
    {
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("carColor"); // empty: no request
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("message");
        QTest::newRow("blue, stage 5") << "京A12345"
                                       << "蓝色"
                                       << "1" << true << "国五排放标准";
        // The blanks around plate and colour must not matter: the colour still maps to "2", and
        // the body and the log carry the trimmed plate.
        QTest::newRow("yellow, stage 6") << " 冀B67890 "
                                         << " 黄色 "
                                         << "2" << true << "国六排放标准";
        QTest::newRow("yellow, stage 4") << "晋C24680"
                                         << "黄色"
                                         << "2" << false << "国四排放标准，未达到国五排放标准";
        // A colour other than blue or yellow passes without a query, whereas the blank colour in
        // the next row is refused without one. Merging the two cases would let vehicles with no
        // recognised colour through.
        QTest::newRow("other colour passes at once") << "京A12345"
                                                     << "白色"
                                                     << "" << true << "";
        QTest::newRow("empty colour") << "京A12345"
                                      << " "
                                      << "" << false << "";
        QTest::newRow("empty plate") << ""
                                     << "蓝色"
                                     << "" << false << "";
    }
    void colourDecidesTheRequest()
    {
        QFETCH(QString, plate);
        QFETCH(QString, colour);
        QFETCH(QString, carColor);
        QFETCH(bool, passed);
        QFETCH(QString, message);
        const EmissionVerdict verdict = check(plate, colour);
        QCOMPARE(verdict.passed, passed);
        QCOMPARE(verdict.message, message);
        QCOMPARE(sim->server.requests().size(), carColor.isEmpty() ? 0 : 1);
        // Without a request there is no body to read, and constFirst() on an empty list is not
        // allowed.
        if (carColor.isEmpty())
            return;
        const QJsonObject body = QJsonDocument::fromJson(sim->server.requests().constFirst().body).object();
        QCOMPARE(body.value("carColor").toString(), carColor);
        QCOMPARE(body.value("carCode").toString(), plate.trimmed());
        QCOMPARE(body.value("tissueName").toString(), QStringLiteral("Ormel销售"));
        // One log holds both halves of the exchange: the plate comes from the request body, the
        // message from the verdict.
        const QString standards = sim->debugLog("emissionStandards");
        QVERIFY(standards.contains("\"carCode\":\"" + plate.trimmed()));
        QVERIFY(standards.contains(message));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("failLogged");
        // Separates two kinds of refusal. With code 0, as number or text, only the JSON value true
        // passes; "true" and 1 are refused, quietly. With another code or none, even result true
        // is refused, and the fail log gets a line.
        QTest::newRow("no result member") << QByteArray(R"({"code":0})") << false << "" << false;
        QTest::newRow("result true") << QByteArray(R"({"code":"0","msg":"达标","result":true})") << true << "达标"
                                     << false;
        QTest::newRow("result as text") << QByteArray(R"({"code":0,"msg":"达标","result":"true"})") << false << "达标"
                                        << false;
        QTest::newRow("result as number")
            << QByteArray(R"({"code":0,"msg":"达标","result":1})") << false << "达标" << false;
        QTest::newRow("code 5") << QByteArray(R"({"code":5,"msg":"接口停用","result":true})") << false << "接口停用"
                                << true;
        QTest::newRow("code missing") << QByteArray(R"({"msg":"缺少代码","result":true})") << false << "缺少代码"
                                      << true;
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, passed);
        QFETCH(QString, message);
        QFETCH(bool, failLogged);
        // The fault is tied to the query path and answers with HTTP 200, so each row tests how the
        // body is read and not how a status is handled.
        sim->fault(kQueryPath, 200, answer);
        const EmissionVerdict verdict = check(QStringLiteral("京A12345"), QStringLiteral("蓝色"));
        QCOMPARE(verdict.passed, passed);
        QCOMPARE(verdict.message, message);
        QCOMPARE(sim->rootLog("FailLog").contains("车辆排放接口"), failLogged);
    }

    void unknownVehicleGoesToTheErrorLog()
    {
        const EmissionVerdict verdict = check(QStringLiteral("粤Z99999"), QStringLiteral("蓝色"));
        QVERIFY(!verdict.passed);
        QVERIFY(verdict.message.contains("无结果"));
        const QString errors = sim->debugLog("emissionStandards_error");
        const qsizetype request = errors.indexOf(R"("carCode":"粤Z99999")");
        const qsizetype answer = errors.indexOf(R"("msg":"查询无结果")");
        // indexOf gives -1 for text it cannot find. With request at 0 or more, answer > request
        // proves both that the answer was logged and that it follows its request.
        QVERIFY(request >= 0 && answer > request);
    }

    void unreachableServiceFailsWithTheTransportMessage()
    {
        // Stopped after init has logged in: the token is still valid, so it is the query that
        // meets the dead port and not a login.
        sim->server.stop();
        const EmissionVerdict verdict = check(QStringLiteral("京A12345"), QStringLiteral("蓝色"));
        QVERIFY(!verdict.passed);
        // The leading letter is left out so that "Connect" and "connect" both match; the wording
        // belongs to the HTTP client.
        QVERIFY2(verdict.message.contains("onnect"), qPrintable(verdict.message));
        QVERIFY(sim->rootLog("FailLog").contains(verdict.message));
        // The request is logged even though no answer ever came.
        QVERIFY(sim->debugLog("emissionStandards").contains("\"carCode\":\"京A12345\""));
    }

    void expiredTokenIsRenewedThroughTheTransport()
    {
        const QString firstToken = session.Token;
        // One second past the 3600 s lifetime given at login.
        sim->root.clock.advanceMs(3601 * 1000);
        QVERIFY(check(QStringLiteral("京A12345"), QStringLiteral("蓝色")).passed);
        // The login comes before the one query, so the client judged the expiry by itself. A token
        // refused by the service would show a query first, as in rejectedTokenIsRenewedOnce.
        QCOMPARE(sim->paths(), QStringList({"/sso/login", "/" + kQueryPath}));
        QVERIFY(session.Token != firstToken);
        QCOMPARE(sim->server.requests().last().header("Token"), session.Token.toUtf8());
        QCOMPARE(sim->server.requests().last().header("Client"), session.ClientId.toUtf8());
    }

    // A service that forgot the token (restarted) or refuses it: cleared, one new login, the same
    // check once more; a second refusal refuses the vehicle.
    void rejectedTokenIsRenewedOnce_data()
    {
        QTest::addColumn<int>("status");        // HTTP status of the refusal; 200: in the answer
        QTest::addColumn<QByteArray>("answer"); // body of the refusal; empty: the service forgets its tokens
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("passed");
        QTest::newRow("service restarted: code 401") << 200 << QByteArray() << 1 << true;
        QTest::newRow("status 401") << 401 << QByteArray("{}") << 1 << true;
        QTest::newRow("status 403") << 403 << QByteArray("{}") << 1 << true;
        QTest::newRow("code 403") << 200 << QByteArray(R"({"code":403,"msg":"禁止"})") << 1 << true;
        // Code 1 alone is an ordinary failure; here the text of msg marks it as a refused token.
        QTest::newRow("code 1, msg 未登录") << 200 << QByteArray(R"({"code":1,"msg":"用户未登录"})") << 1 << true;
        QTest::newRow("refused twice") << 401 << QByteArray("{}") << 2 << false;
    }
    void rejectedTokenIsRenewedOnce()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(int, refusals);
        QFETCH(bool, passed);
        const QString oldToken = session.Token;
        doruvura::sitesim::SimFault fault;
        // An empty answer selects the simulator's own refusal after it has forgotten its tokens.
        // The status column is not used in that case.
        if (answer.isEmpty()) {
            fault.forgetTokens = true;
        } else {
            fault.path = kQueryPath;
            fault.status = status;
            fault.body = answer;
            // Limits how often the fault answers. With 1, the repeated query gets the simulator's
            // normal answer and passes; with 2, the repeat is refused as well.
            fault.times = refusals;
        }
        sim->server.setFault(fault);
        const EmissionVerdict verdict = check(QStringLiteral("京A12345"), QStringLiteral("蓝色"));
        QCOMPARE(verdict.passed, passed);
        // The same three calls are expected whether the vehicle passes or not: after a second
        // refusal there is no further login and no third query.
        QCOMPARE(sim->paths(), QStringList({"/" + kQueryPath, "/sso/login", "/" + kQueryPath}));
        QVERIFY(session.Token != oldToken);
        QCOMPARE(sim->server.requests().last().header("Token"), session.Token.toUtf8());
        QVERIFY(sim->rootLog("FailLog").contains("token被拒绝"));
    }

    // Both lanes find the token refused at once: one login serves them both.
    void sharedSessionRenewsOnceForBothLanes()
    {
        // Takes its own login through open(); the session opened in init plays no part here.
        SharedEmissionSession shared(sim->options);
        QVERIFY(shared.open(settings));
        doruvura::sitesim::SimFault restart;
        restart.forgetTokens = true;
        restart.path = kQueryPath;
        restart.delayMs = 300; // both first queries are out, and refused, before either lane logs in
        // One refusal for each lane. Both repeats then find the fault used up and are answered
        // normally.
        restart.times = 2;
        sim->server.setFault(restart);
        sim->server.clearRequests();
        // The optional stays empty when no verdict was given, which is different from a verdict
        // that refuses.
        std::optional<EmissionVerdict> laneA;
        std::optional<EmissionVerdict> laneB;
        std::thread a([&] { laneA = shared.check(QStringLiteral("京A12345"), QStringLiteral("蓝色")); });
        std::thread b([&] { laneB = shared.check(QStringLiteral("冀B67890"), QStringLiteral("黄色")); });
        // Both joins must come before the results are read: they make the threads' writes visible
        // here, and the lambdas refer to these local variables.
        a.join();
        b.join();
        QVERIFY(laneA && laneA->passed);
        QVERIFY(laneB && laneB->passed);
        // The lane that comes second has to notice that the token was already replaced and use the
        // new one; logging in on its own account would make this 2.
        QCOMPARE(sim->paths().count(QStringLiteral("/sso/login")), 1);
    }

    void sharedSessionChecksNothingUntilOpened()
    {
        SharedEmissionSession shared(sim->options);
        settings.emissionPassword = QStringLiteral("wrong");
        QVERIFY(!shared.open(settings));
        // The failed opening did send a login; it is removed so that the emptiness below speaks
        // for check() alone.
        sim->server.clearRequests();
        // The negation tests for a missing verdict, not for a refused vehicle.
        QVERIFY(!shared.check(QStringLiteral("京A12345"), QStringLiteral("蓝色")));
        QVERIFY(sim->server.requests().isEmpty());
        QCOMPARE(shared.snapshot().LoginError, QStringLiteral("账号或密码错误"));
    }

    void noSecretInAnyLog()
    {
        // One known and one unknown plate, so that both the ordinary and the error log of the
        // query are written before the search.
        check(QStringLiteral("京A12345"), QStringLiteral("蓝色"));
        check(QStringLiteral("粤Z99999"), QStringLiteral("黄色"));
        QVERIFY(EmissionLogin(session, sim->base(), "hcyghl862", Md5Lower("908172"), false, sim->options));
        QVERIFY(!EmissionLogin(session, sim->base(), "hcyghl862", Md5Lower("nope"), true, sim->options));
        sim->fault(QStringLiteral("sso/login"), 500, {});
        QVERIFY(!EmissionLogin(session, sim->base(), "hcyghl862", Md5Lower("908172"), true, sim->options));

        const QString logs = sim->allLogs();
        // Guards the loop below, which would also succeed on empty logs.
        QVERIFY(logs.contains("登录接口成功"));
        // Read after the last login, so it includes the tokens from init and from this test.
        QStringList secrets = sim->server.issuedTokens();
        secrets << QStringLiteral("908172") << Md5Lower(QStringLiteral("908172")) << Md5Lower(QStringLiteral("nope"));
        for (const QString& secret : secrets)
            QVERIFY2(!logs.contains(secret), qPrintable(secret));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(EmissionTest)
#include "tst_emission.moc"
