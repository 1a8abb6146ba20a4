#include "TestRoot.h"

#include "backoffice/CurlPost.h"
#include "backoffice/EmissionClient.h"
#include "foundation/Settings.h"
#include "foundation/Utilities.h"

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace doruvura;

// doruvura-sitesim and doruvura-diag as an engineer runs them: the stand-in as its own process,
// the diag tool reading the console's settings under --root.
class BackofficeToolsTest : public QObject {
    Q_OBJECT

private:
    TestRoot root;
    QProcess sitesim;
    QString base;

    static QString binary(const char* name) { return qEnvironmentVariable("DORUVURA_BIN_DIR") + "/" + name; }

    // Runs doruvura-diag on the test's program folder; its stdout, and its exit status in *status.
    QByteArray diag(const QStringList& arguments, int* status = nullptr)
    {
        QProcess process;
        // The subcommand has to come first, so --root goes in right behind it: {"emission-check",
        // "--plate", "x"} is run as emission-check --root <folder> --plate x. The list must not be
        // empty, because first() is taken from it.
        process.start(binary("doruvura-diag"),
                      QStringList{arguments.first(), "--root", root.dir.path()} + arguments.mid(1));
        // On a timeout the result is empty and *status is left untouched, so a caller who needs to
        // notice this gives it a starting value no exit status would have.
        if (!process.waitForFinished(30000))
            return {};
        if (status)
            *status = process.exitCode();
        return process.readAllStandardOutput().trimmed();
    }

    // A fault that makes the service at this path refuse the account.
    static QByteArray refusal(const char* path)
    {
        // The refusal travels in an answer with HTTP status 200; only the code 1 in its body says
        // no. That sets it apart from an outage, where the HTTP status itself is 500. The answer
        // is put in as a string, so it is JSON text inside JSON.
        const QJsonObject answer{{"code", 1}, {"msg", QStringLiteral("账号或密码错误")}};
        return QJsonDocument(QJsonObject{{"status", 200},
                                         {"path", path},
                                         {"body", QString::fromUtf8(QJsonDocument(answer).toJson())}})
            .toJson(QJsonDocument::Compact);
    }

    void setFault(const QByteArray& json)
    {
        QCOMPARE(CurlPost(base + "_sim/fault", json, {}, PostLimits{}).status, 200L);
    }

    QJsonObject diagJson(const QStringList& arguments) { return QJsonDocument::fromJson(diag(arguments)).object(); }

    void store(const char* key, const QString& value)
    {
        QString text = value;
        QVERIFY(
            AccessFormSetting(QString::fromLatin1(kMainSection), QString::fromLatin1(key), text, SettingsMode::Write));
    }

private slots:
    void initTestCase()
    {
        const QString vehicles = qEnvironmentVariable("DORUVURA_SOURCE_DIR") + "/tools/sitesim/vehicles.sample.json";
        // Port 0 lets the system pick a free one, so runs side by side do not collide. The port
        // really taken is read from the first line the process prints.
        sitesim.start(binary("doruvura-sitesim"), {"--port", "0", "--vehicles", vehicles});
        QVERIFY(sitesim.waitForReadyRead(10000));
        const QJsonObject first = QJsonDocument::fromJson(sitesim.readLine()).object();
        const int port = first.value("port").toInt();
        // Output that is not JSON, or has no port in it, gives 0 and stops the test here.
        QVERIFY(port > 0);
        // Ends in a slash, so paths are appended without a leading one, as in base + "sso/login".
        base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        store("EmissionServiceUrl", base);
        store("PW_PlatformUrl", base);
        store("PW_LoginPwd", Md5Lower(QStringLiteral("888888")));
    }
    void cleanupTestCase()
    {
        // The service runs until it is killed; waiting for its end keeps the QProcess from being
        // destroyed while its child still runs.
        sitesim.kill();
        sitesim.waitForFinished();
    }

    void emissionCheckWithTheStoredAccount_data()
    {
        QTest::addColumn<QString>("plate");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QString>("message");
        QTest::newRow("known, stage 5") << "京A12345"
                                        << "蓝色" << true << "国五排放标准";
        QTest::newRow("unknown") << "粤Z99999"
                                 << "蓝色" << false << "查询无结果";
    }
    void emissionCheckWithTheStoredAccount()
    {
        QFETCH(QString, plate);
        QFETCH(QString, colour);
        QFETCH(bool, passed);
        QFETCH(QString, message);
        // No address or account is given on the command line, so the tool has to take them from
        // the settings stored in initTestCase.
        const QJsonObject answer = diagJson({"emission-check", "--plate", plate, "--colour", colour});
        QCOMPARE(answer.value("enabled").toBool(), true);
        QCOMPARE(answer.value("passed").toBool(), passed);
        QCOMPARE(answer.value("message").toString(), message);
    }

    void platformLoginAndPost()
    {
        const QJsonObject login = diagJson({"platform-login"});
        QCOMPARE(login.value("ok").toBool(), true);
        QCOMPARE(login.value("nickName").toString(), QStringLiteral("系统管理员"));
        QCOMPARE(login.value("tissueName").toString(), QStringLiteral("Ormel销售"));
        const QJsonObject saved =
            QJsonDocument::fromJson(diag({"platform-post", "--path", "api/sys/base/saveBaseLoadometerDevice", "--body",
                                          R"({"deviceId":"D-1"})", "--token"}))
                .object();
        QCOMPARE(saved.value("code").toInt(), 0);
    }

    void faultEndpointShowsAnOutage()
    {
        // With no path given, the fault hits the emission check and the raw login post alike. The
        // _sim/fault path itself still answers, which is how the fault can be cleared further
        // down.
        const PostOutcome set = CurlPost(base + "_sim/fault", R"({"status":500})", {}, PostLimits{});
        QCOMPARE(set.status, 200L);
        const QJsonObject down = diagJson({"emission-check", "--plate", "京A12345", "--colour", "蓝色"});
        // An outage shows as enabled false, whereas a vehicle that is merely unknown gives enabled
        // true with passed false.
        QCOMPARE(down.value("enabled").toBool(), false);
        const QByteArray raw = diag({"emission-post", "--url", base + "sso/login", "--body", "{}"});
        QCOMPARE(QJsonDocument::fromJson(raw).object().value("_COMMON_CODE_").toString(), QStringLiteral("500"));

        QCOMPARE(CurlPost(base + "_sim/fault", "{}", {}, PostLimits{}).status, 200L);
        // Checks that the service has really recovered, so that the fault does not spill over into
        // later tests.
        QCOMPARE(diagJson({"emission-check", "--plate", "京A12345", "--colour", "蓝色"}).value("passed").toBool(),
                 true);
    }

    void faultOnEveryNthRequest()
    {
        // One login in three fails; the other endpoints are neither failed nor counted.
        QCOMPARE(
            CurlPost(base + "_sim/fault", R"({"status":500,"every":3,"path":"sso/login"})", {}, PostLimits{}).status,
            200L);
        QList<long> statuses;
        for (int i = 0; i < 6; ++i) {
            statuses << CurlPost(base + "sso/login", "{}", {}, PostLimits{}).status;
            QCOMPARE(CurlPost(base + "api/sys/getUserTissueList", "{}", {}, PostLimits{}).status, 200L);
        }
        // Logins 3 and 6 fail. If the list requests in between were counted too, the logins would
        // be requests 1, 3, 5, 7, 9 and 11, and the second and fifth would fail instead.
        QCOMPARE(statuses, (QList<long>{200, 200, 500, 200, 200, 500}));
        QCOMPARE(CurlPost(base + "_sim/fault", "{}", {}, PostLimits{}).status, 200L);
    }

    // Exit status 0 only when the call succeeded, 1 when the service refused or failed, with the
    // reason in the JSON.
    void exitStatusSaysWhatHappened_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // in "message" (or the raw answer's "msg"); empty: not looked at
        QTest::newRow("vehicle passes") << QStringList{"emission-check", "--plate", "京A12345", "--colour", "蓝色"}
                                        << QByteArray() << 0 << "国五排放标准";
        QTest::newRow("vehicle refused") << QStringList{"emission-check", "--plate", "粤Z99999", "--colour", "蓝色"}
                                         << QByteArray() << 1 << "查询无结果";
        QTest::newRow("login fails") << QStringList{"emission-check", "--plate", "京A12345", "--colour", "蓝色"}
                                     << QByteArray(R"({"status":500,"path":"sso/login"})") << 1
                                     << "服务错误！请稍等后，再测试！";
        QTest::newRow("login refused") << QStringList{"emission-check", "--plate", "京A12345", "--colour", "蓝色"}
                                       << refusal("sso/login") << 1 << "账号或密码错误";
        // The blank address on the command line takes the place of the stored one, so the check
        // fails although the settings hold a good address.
        QTest::newRow("no service address")
            << QStringList{"emission-check", "--plate", "京A12345", "--colour", "蓝色", "--url", " "} << QByteArray()
            << 1 << QString::fromUtf8(kNoServiceAddressMessage);
        QTest::newRow("platform login refused")
            << QStringList{"platform-login"} << refusal("api/sys/login") << 1 << "账号或密码错误";
        // Needs no fault: the empty body carries no account, and the service refuses it by itself.
        QTest::newRow("raw post refused") << QStringList{"emission-post", "--url", "BASEsso/login", "--body", "{}"}
                                          << QByteArray() << 1 << "账号或密码错误";
        QTest::newRow("raw post answered")
            << QStringList{"platform-post", "--path", "api/sys/getUserTissueList", "--body", R"({"username":"Admin"})"}
            << QByteArray() << 0 << "";
    }
    void exitStatusSaysWhatHappened()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, fault);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Turns "BASEsso/login" into the service's real address; arguments without BASE stay as
        // they are.
        arguments.replaceInStrings(QStringLiteral("BASE"), base);
        if (!fault.isEmpty())
            setFault(fault);
        // Neither 0 nor 1, so a run that timed out cannot pass for a success or a refusal.
        int exitStatus = -1;
        const QJsonObject answer = QJsonDocument::fromJson(diag(arguments, &exitStatus)).object();
        // Cleared before the comparisons, because a failed QCOMPARE leaves the function at once
        // and the fault would then spoil the next row.
        setFault("{}");
        QCOMPARE(exitStatus, status);
        if (!message.isEmpty())
            QCOMPARE(answer.contains("message") ? answer.value("message").toString() : answer.value("msg").toString(),
                     message);
    }

    void emptyServiceAddressIsLogged()
    {
        // The printed answer is ignored here; what counts is the line the tool leaves in the log
        // under the shared folder.
        diag({"emission-check", "--plate", "京A12345", "--colour", "蓝色", "--url", " "});
        QFile failures(root.path(QStringLiteral("Log/FailLog_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"))));
        QVERIFY(failures.open(QIODevice::ReadOnly));
        // The two texts are joined before the search, so the message must follow the prefix
        // directly in the log.
        QVERIFY(
            QString::fromUtf8(failures.readAll()).contains(QStringLiteral("登录接口失败") + kNoServiceAddressMessage));
    }

    void missingOptionIsAUsageError()
    {
        QProcess process;
        // --colour is left out. Status 2 keeps a wrong command line apart from status 1, which
        // stands for a call that was refused or failed.
        process.start(binary("doruvura-diag"), {"emission-check", "--root", root.dir.path(), "--plate", "x"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(BackofficeToolsTest)
#include "tst_backoffice_tools.moc"
