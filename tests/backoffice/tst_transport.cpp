/*
 * Tests the HTTP layer under both back-office clients, in its two variants: PostJson for the
 * platform and PostEmissionJson for the vehicle service. Most tests are table-driven: post() sends
 * one probe body through the chosen variant, the simulator answers as its fault dictates, and the
 * returned text, session, headers and logs are compared. Success comes back as the answer's own
 * text, while transport failures become a JSON envelope with "code", "msg" and usually
 * "_COMMON_CODE_". Address building, time-outs, character sets and Qt event handling are covered
 * too. TricklingPeer adds a raw socket server for an answer whose head arrives byte by byte.
 */
#include "SimFixture.h"

#include "backoffice/CurlPost.h"
#include "backoffice/EmissionClient.h"
#include "backoffice/HttpJsonTransport.h"
#include "foundation/TextCodec.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace doruvura;

namespace {
const QString kPlatformPath = QStringLiteral("api/sys/base/saveBaseLoadometerDevice");
const QString kEmissionPath = QStringLiteral("api/vehicle/emissionStandards");
// Contains a non-ASCII character, so the body compared on the wire also proves the UTF-8 encoding.
// TricklingPeer relies on this exact text to recognise the end of a request.
const QString kProbeBody = QStringLiteral(R"({"probe":"探针"})");
} // namespace

// Answers the one request it gets with fixed bytes, one every gapMs, from a loopback port of its
// own: a peer whose answer head trickles in.
class TricklingPeer {
public:
    // On return the socket is already listening, so a client may connect at once even if the
    // thread has not reached accept yet; the kernel queues the connection.
    TricklingPeer(QByteArray answer, int gapMs) : answer_(std::move(answer)), gapMs_(gapMs)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one. Parallel test runs therefore
        // do not compete for a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // An input for bind and an in-out value for getsockname, which writes the chosen port back
        // into address.
        socklen_t length = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        // The kernel stores the port in network byte order.
        port_ = ntohs(address.sin_port);
        // Started last, when the listener exists and the members that serve() uses have their
        // values.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: shutdown wakes a thread still blocked in accept, join waits until it has
    // stopped using the descriptor, and only then is the descriptor closed. Joining first could
    // wait for ever if no client had come.
    ~TricklingPeer()
    {
        ::shutdown(listener_, SHUT_RDWR); // ends an accept still waiting
        thread_.join();
        ::close(listener_);
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/api/vehicle/emissionStandards").arg(port_); }

private:
    void serve()
    {
        // Accepts a single connection; a later one would get no answer.
        const int client = ::accept(listener_, nullptr, nullptr);
        // Reached when the destructor shuts the listener down before anyone has connected.
        if (client < 0)
            return;
        QByteArray request;
        char buffer[4096];
        // Head and body may arrive in separate pieces, so seeing the blank line is not enough. The
        // loop goes on until the bytes also end with the probe body, which spares it from parsing
        // Content-Length but ties it to requests with that body.
        while (!request.contains("\r\n\r\n") || !request.endsWith(kProbeBody.toUtf8())) {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            // Zero means that the client closed its side, a negative value an error; either way no
            // more of the request will come.
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        for (const char byte : std::as_const(answer_)) {
            // The pause comes before each byte, the first one included, so an answer of n bytes
            // takes at least n times gapMs_.
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs_));
            // MSG_NOSIGNAL turns a connection closed by the client into a failed send. Without it
            // the SIGPIPE would end the whole test program.
            if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1)
                break;
        }
        ::close(client);
    }

    QByteArray answer_;
    int gapMs_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

// Keeps one session for each variant side by side. Both point at the same simulator, so a row
// chooses its client by name and the remaining steps can be shared.
class TransportTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimFixture> sim;
    PlatformSession platform;
    EmissionSession emission;

    // Posts the probe body through one variant to the path that carries the fault.
    QString post(const QString& variant, bool withToken, const QString& path = QString())
    {
        // The variants take their target differently: the platform resolves a relative path
        // against its session, while the emission call needs the complete address. An empty path
        // selects the variant's usual one.
        if (variant == QLatin1String("platform"))
            return PostJson(platform, path.isEmpty() ? kPlatformPath : path, kProbeBody, withToken, sim->options);
        return PostEmissionJson(emission, sim->address(path.isEmpty() ? kEmissionPath : path), kProbeBody, withToken,
                                sim->options);
    }

private slots:
    void init()
    {
        sim = std::make_unique<SimFixture>();
        platform = sim->platformSession();
        // Valid tokens, so that no login comes between the test and its request.
        const QDateTime later = sim->root.clock.now().addSecs(600);
        // Made-up text that the simulator never issued. It serves to recognise the token in a
        // header; the client judges its validity by the expiry alone until an answer refuses it.
        platform.Token = QStringLiteral("platform-token");
        platform.TokenExpiry = later;
        // User and password are not set here. A test that expects a successful emission login has
        // to fill them in, as expiredTokenIsRenewedBeforeTheCall does.
        emission = EmissionSession();
        emission.ServiceUrl = sim->base();
        emission.ClientId = QStringLiteral("client-1");
        emission.Token = QStringLiteral("emission-token");
        emission.TokenExpiry = later;
    }
    void cleanup() { sim.reset(); }

    void resolvesPlatformUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slash added") << "http://127.0.0.1:26000"
                                     << "api/sys/login"
                                     << "http://127.0.0.1:26000/api/sys/login";
        QTest::newRow("base ends in slash") << "http://127.0.0.1:26000/"
                                            << "api/sys/login"
                                            << "http://127.0.0.1:26000/api/sys/login";
        // Joining adds a missing slash but removes none: a base ending in one and a path starting
        // with one give two.
        QTest::newRow("both slashes kept") << "http://127.0.0.1:26000/"
                                           << "/api/sys/login"
                                           << "http://127.0.0.1:26000//api/sys/login";
        QTest::newRow("path trimmed") << "http://127.0.0.1:26000"
                                      << "  api/x  "
                                      << "http://127.0.0.1:26000/api/x";
        // A path that is an address itself replaces the base completely, after trimming.
        QTest::newRow("https address unchanged") << "http://127.0.0.1:26000/"
                                                 << " https://10.0.0.5:26000/a "
                                                 << "https://10.0.0.5:26000/a";
        // The check looks for "http" anywhere in the path, not just at its start. This relative
        // path has it in its query, so it is returned without the base.
        QTest::newRow("http anywhere") << "http://127.0.0.1:26000/"
                                       << "x?next=http://a/b"
                                       << "x?next=http://a/b";
    }
    void resolvesPlatformUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // A local session with nothing but the base address, so no token or login state can
        // influence the result.
        PlatformSession session;
        session.PlatformUrl = base;
        QCOMPARE(ResolvePlatformUrl(session, path), expected);
    }

    void encodesAddressPerPart_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "http://127.0.0.1:26000/api/sys/login"
                               << "http://127.0.0.1:26000/api/sys/login";
        // Path characters are encoded as their UTF-8 bytes: the one Chinese character becomes the
        // three groups %e8%bd%a6, and the blank becomes %20.
        QTest::newRow("space and Chinese in path") << "http://127.0.0.1:1/a b/车"
                                                   << "http://127.0.0.1:1/a%20b/%e8%bd%a6";
        // An existing %20 must not have its percent sign encoded again, which would give %2520 and
        // name another resource.
        QTest::newRow("encoded stays encoded") << "http://127.0.0.1:1/a%20b"
                                               << "http://127.0.0.1:1/a%20b";
        // Query rules differ from path rules: a blank becomes +, and a parameter is split at its
        // first equals sign. In x=a=b the name is x and the value a=b, whose own sign becomes %3d.
        QTest::newRow("query parameters") << "http://127.0.0.1:1/q?plate=京A 1&x=a=b"
                                          << "http://127.0.0.1:1/q?plate=%e4%ba%acA+1&x=a%3db";
        QTest::newRow("no scheme means http") << "127.0.0.1:1/x"
                                              << "http://127.0.0.1:1/x";
    }
    void encodesAddressPerPart()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QString error;
        // Both sides are lowered because the case of hex digits in %E8 and %e8 carries no meaning.
        QCOMPARE(EncodeAddress(address, &error).toLower(), expected.toLower());
        QVERIFY(error.isEmpty());
    }

    void emptyRequestSendsNothing_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        const QString address = QStringLiteral("api/x");
        // Each variant gets two rows, one with a blank address and one with a blank body. The
        // blanks show that the texts are trimmed before the emptiness test.
        for (const QString& variant : {QStringLiteral("platform"), QStringLiteral("emission")}) {
            QTest::addRow("%s empty address", qPrintable(variant))
                << variant << " " << kProbeBody << kEmptyAddressMessage;
            QTest::addRow("%s empty body", qPrintable(variant)) << variant << address << "  " << kEmptyBodyMessage;
        }
    }
    void emptyRequestSendsNothing()
    {
        QFETCH(QString, variant);
        QFETCH(QString, address);
        QFETCH(QString, body);
        QFETCH(QString, message);
        platform.Token.clear(); // a token call would log in first: empty requests must not even do that
        emission.Token.clear();
        // Calls the two functions directly, since post() would replace an empty path by the
        // default and always sends the probe body.
        const QString answer = variant == QLatin1String("platform")
                                   ? PostJson(platform, address, body, true, sim->options)
                                   : PostEmissionJson(emission, address, body, true, sim->options);
        const QJsonObject envelope = parsedObject(answer);
        QCOMPARE(envelope.value("code").toInt(), -1);
        QCOMPARE(envelope.value("msg").toString(), message);
        // The platform's envelope has the member with an empty value, the emission envelope lacks
        // it. The next line cannot tell these apart, because toString() is empty for both.
        QCOMPARE(envelope.contains("_COMMON_CODE_"), variant == QLatin1String("platform"));
        QCOMPARE(envelope.value("_COMMON_CODE_").toString(), QString());
        QVERIFY(sim->server.requests().isEmpty());
    }

    // Failed exchanges: the status rules of each variant.
    void statusRules_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("status"); // 0: the server is gone (connection refused)
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message"); // "*": the HTTP client's own error text
        QTest::addColumn<QString>("commonCode");
        QTest::addColumn<bool>("tokenDropped");
        const QString serviceError = kServiceErrorMessage;
        const QString unreachable = kUnreachableMessage;
        QTest::newRow("platform 500") << "platform" << 500 << false << 500 << serviceError << "500" << false;
        // With a token, 401 means that the platform refused it: the expiry is dropped and the code
        // is 401. Without a token, as in the next row, there is nothing to drop, and the same
        // status is reported as code -1 with the status line as its message.
        QTest::newRow("platform 401 with token") << "platform" << 401 << true << 401 << unreachable << "401" << true;
        QTest::newRow("platform 401 without token") << "platform" << 401 << false << -1 << "HTTP/1.1 401 Unauthorized"
                                                    << "401" << false;
        QTest::newRow("platform 404") << "platform" << 404 << true << 404 << unreachable << "404" << false;
        // A status without a rule of its own falls back to code -1 and the status line; the number
        // survives in _COMMON_CODE_.
        QTest::newRow("platform 502") << "platform" << 502 << true << -1 << "HTTP/1.1 502 Bad Gateway"
                                      << "502" << false;
        QTest::newRow("platform refused") << "platform" << 0 << true << -1 << "*"
                                          << "-1" << false;
        // In the emission rows "code" is -1 whatever the status, so _COMMON_CODE_ is the place
        // where a caller can tell 500 from 404.
        QTest::newRow("emission 500") << "emission" << 500 << true << -1 << serviceError << "500" << false;
        QTest::newRow("emission 401 with token") << "emission" << 401 << true << -1 << "HTTP/1.1 401 Unauthorized"
                                                 << "401" << false;
        QTest::newRow("emission 404") << "emission" << 404 << true << -1 << unreachable << "404" << false;
        QTest::newRow("emission refused") << "emission" << 0 << true << -1 << "*"
                                          << "-1" << false;
    }
    void statusRules()
    {
        QFETCH(QString, variant);
        QFETCH(int, status);
        QFETCH(bool, withToken);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, commonCode);
        QFETCH(bool, tokenDropped);
        const QString path = variant == QLatin1String("platform") ? kPlatformPath : kEmissionPath;
        // The fault sends HTML with the status, so the expected messages cannot come from the
        // body; they have to be derived from the status.
        if (status > 0)
            sim->fault(path, status, "<html><body>oops</body></html>", "text/html");
        else
            sim->server.stop();
        const QDateTime expiryBefore =
            variant == QLatin1String("platform") ? platform.TokenExpiry : emission.TokenExpiry;

        const QJsonObject envelope = parsedObject(post(variant, withToken));
        QCOMPARE(envelope.value("code").toInt(), code);
        QCOMPARE(envelope.value("_COMMON_CODE_").toString(), commonCode);
        // The refused-connection text comes from the HTTP client, so just the part common to
        // "Connect" and "connect" is required.
        if (message == QLatin1String("*"))
            QVERIFY2(envelope.value("msg").toString().contains("onnect"), qPrintable(envelope.value("msg").toString()));
        else
            QCOMPARE(envelope.value("msg").toString(), message);
        if (variant == QLatin1String("platform")) {
            // A dropped token shows as an expiry before the present time of the fixture's clock.
            // init placed it 600 s ahead and no test step moves the clock here, so a change can
            // only come from the call.
            QCOMPARE(platform.TokenExpiry < sim->root.clock.now(), tokenDropped);
            QCOMPARE(platform.Token, QStringLiteral("platform-token")); // the token stays; its expiry goes
            QVERIFY(sim->debugLog("ErrorLog").isEmpty());               // this path logs nothing
        } else {
            // Compared with the value taken before the call: in this variant a failed exchange,
            // 401 included, leaves the expiry as it was.
            QCOMPARE(emission.TokenExpiry, expiryBefore);
            // The answer text (empty when none came) goes to the forced transport log.
            QCOMPARE(sim->debugLog("vintrairon").contains("oops"), status > 0);
        }
    }

    // Answers that did arrive: which count as success, and what a failure returns and logs.
    void answers_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("unchanged");  // the answer text comes back as it is
        QTest::addColumn<QString>("message"); // else: the envelope's "msg" begins with this
        QTest::addColumn<QString>("log");     // where the failure is logged: "", "debug", "root", "transport"
        const QByteArray json = "application/json";
        // 5 MiB of filler, 5242880 bytes before the JSON around it, against a limit of 4194304.
        // The text is valid JSON with code 0, so nothing but its size can make it fail.
        const QByteArray bigAnswer = "{\"code\":0,\"msg\":\"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
        for (const QString& variant : {QStringLiteral("platform"), QStringLiteral("emission")}) {
            const bool platformVariant = variant == QLatin1String("platform");
            const char* v = platformVariant ? "platform" : "emission";
            // Code "0" and code 0 both count as success in both variants: the answer comes back
            // untouched and nothing is logged.
            QTest::addRow("%s code text 0", v)
                << variant << QByteArray(R"({"code":"0","msg":"好"})") << json << true << ""
                << "";
            QTest::addRow("%s code number 0", v)
                << variant << QByteArray(R"({"code":0,"msg":"好"})") << json << true << ""
                << "";
            // The variants part here. A readable answer whose code is missing or not 0 is handed
            // to the platform's caller unchanged and logged under debug; the emission variant
            // replaces it with an envelope carrying the same message and logs it in the root error
            // log.
            QTest::addRow("%s code missing", v) << variant << QByteArray(R"({"msg":"无代码"})") << json
                                                << platformVariant << "无代码" << (platformVariant ? "debug" : "root");
            QTest::addRow("%s code 1", v) << variant << QByteArray(R"({"code":1,"msg":"拒绝"})") << json
                                          << platformVariant << "拒绝" << (platformVariant ? "debug" : "root");
            // For answers that cannot be used at all, the emission variant writes its transport
            // log while the platform variant writes nothing.
            const QString transportLog = platformVariant ? QString() : QStringLiteral("transport");
            QTest::addRow("%s html page", v) << variant << QByteArray("<html><body>登录</body></html>")
                                             << QByteArray("text/html") << false << "应答不是JSON：" << transportLog;
            // Valid JSON is not enough; the outermost value must be an object, even when the array
            // holds a well-formed answer.
            QTest::addRow("%s array", v) << variant << QByteArray(R"([{"code":0}])") << json << false
                                         << "应答不是JSON对象" << transportLog;
            QTest::addRow("%s number", v)
                << variant << QByteArray("0") << json << false << "应答不是JSON" << transportLog;
            // The byte \xb9 cannot start a UTF-8 character, so decoding has to fail. The answer
            // must be reported and not passed on with replacement characters.
            QTest::addRow("%s not UTF-8", v) << variant << QByteArray("{\"code\":0,\"msg\":\"\xb9\xfa\xce\xe5\"}")
                                             << json << false << "应答不是UTF-8文本" << transportLog;
            QTest::addRow("%s over the size limit", v)
                << variant << bigAnswer << json << false << "应答超过 4194304 字节的上限" << transportLog;
        }
    }
    void answers()
    {
        QFETCH(QString, variant);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, type);
        QFETCH(bool, unchanged);
        QFETCH(QString, message);
        QFETCH(QString, log);
        const bool platformVariant = variant == QLatin1String("platform");
        // Status 200 throughout, so the outcome depends on the content alone.
        sim->fault(platformVariant ? kPlatformPath : kEmissionPath, 200, answer, type);

        const QString text = post(variant, true);
        if (unchanged) {
            // Compared as a whole text: an answer that was parsed and written out again could
            // differ in member order or spacing.
            QCOMPARE(text, QString::fromUtf8(answer));
        } else {
            const QJsonObject envelope = parsedObject(text);
            QCOMPARE(envelope.value("code").toInt(), -1);
            // A prefix is enough because some messages go on after it, for example with an excerpt
            // or a detail of the failure.
            QVERIFY2(envelope.value("msg").toString().startsWith(message), qPrintable(text));
            // A usable answer (code missing or not 0) carries no status; an unusable one carries 200.
            const QString common = log == QLatin1String("root") ? QString() : QStringLiteral("200");
            QCOMPARE(envelope.value("_COMMON_CODE_").toString(), common);
        }
        const QString debugErrors = sim->debugLog("ErrorLog");
        const QString rootErrors = sim->rootLog("ErrorLog");
        // The probe body serves as the mark of a logged failure. Testing both error logs in each
        // row also proves that a failure is not written to the wrong one.
        QCOMPARE(debugErrors.contains(kProbeBody), log == QLatin1String("debug"));
        if (log == QLatin1String("debug")) // the body, then an envelope with the answer's message
            QVERIFY(
                debugErrors.contains(QStringLiteral("\"_COMMON_CODE_\":\"\",\"code\":-1,\"msg\":\"%1\"").arg(message)));
        QCOMPARE(rootErrors.contains(kProbeBody), log == QLatin1String("root"));
        // The existence of the file is tested, not its content: rows without a transport failure
        // must not even create it.
        QCOMPARE(QFile::exists(logs().namedLogPath("vintrairon")), log == QLatin1String("transport"));
    }

    void readTimeoutFiresAtItsValue_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("platform") << "platform";
        QTest::newRow("emission") << "emission";
    }
    void readTimeoutFiresAtItsValue()
    {
        QFETCH(QString, variant);
        // Shortened for the test; options belongs to this row's fixture, so the value does not
        // leak into other tests.
        sim->options.limits.readTimeoutMs = 300;
        doruvura::sitesim::SimFault silence;
        // The simulator takes the request and then sends nothing, so the connection succeeds and
        // the read limit is the one that ends the call.
        silence.silent = true;
        sim->server.setFault(silence);
        QElapsedTimer clock;
        clock.start();
        const QJsonObject envelope = parsedObject(post(variant, true));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(envelope.value("code").toInt(), -1);
        // No HTTP status was received, so the common code is -1, the same as for a refused
        // connection.
        QCOMPARE(envelope.value("_COMMON_CODE_").toString(), QStringLiteral("-1"));
        // The message names the limit that was reached, so a reader of the log can tell which
        // setting was in force.
        QVERIFY2(envelope.value("msg").toString().contains("300"), qPrintable(envelope.value("msg").toString()));
        // The lower bound shows that the call did not give up early; the upper one is wide to
        // allow for a busy machine.
        QVERIFY2(elapsed >= 300 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        // A timed-out request is not sent again.
        QCOMPARE(sim->server.requests().size(), 1);
    }

    // A server that keeps every gap shorter than the read time-out still cannot hold a call past
    // the connect and read time-outs together.
    void tricklingAnswerEndsAtTheTotalBound_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("platform") << "platform";
        QTest::newRow("emission") << "emission";
    }
    void tricklingAnswerEndsAtTheTotalBound()
    {
        QFETCH(QString, variant);
        // Together the two limits give a total of 700 ms. The bytes come 100 ms apart, well below
        // the read limit of 300 ms, so the silence rule cannot fire and the total has to end the
        // call.
        sim->options.limits.connectTimeoutMs = 400;
        sim->options.limits.readTimeoutMs = 300;
        doruvura::sitesim::SimFault trickle;
        trickle.trickleMs = 100; // a 40-byte answer would take 4 s
        trickle.status = 200;
        // 45 bytes, about 4.5 s at this pace. The answer would be a success if it were awaited, so
        // a missing total bound would show in both the message and the time.
        trickle.body = R"({"code":0,"msg":"slowly, one byte at a time"})";
        sim->server.setFault(trickle);
        QElapsedTimer clock;
        clock.start();
        const QJsonObject envelope = parsedObject(post(variant, false));
        const qint64 elapsed = clock.elapsed();
        // The message names the read time-out value even though it was the total bound that ended
        // the call.
        QVERIFY2(envelope.value("msg").toString().startsWith(QStringLiteral("读取超时：300 毫秒")),
                 qPrintable(envelope.value("msg").toString()));
        QCOMPARE(envelope.value("code").toInt(), -1);
        // Not the silence rule (300 ms): bytes kept coming until the total bound.
        QVERIFY2(elapsed >= 700 && elapsed < 1500, qPrintable(QString::number(elapsed)));
    }

    // Bytes of a status line and of headers not yet complete are traffic too: an answer whose
    // head trickles in with gaps below the read time-out arrives whole.
    void tricklingHeadIsNotSilence()
    {
        // The Content-Length of 10 is exactly the size of {"code":0}; a wrong number would make
        // the client wait for more or cut the body. The head alone has 71 bytes, so at 40 ms each
        // it lasts far longer than the read limit.
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n"
                                  "{\"code\":0}";
        TricklingPeer peer(answer, 40); // about 3.4 s in all, no gap over 40 ms
        // Raised so that the total bound becomes 5300 ms and leaves room for the whole answer. The
        // read limit stays at 300 ms: counting silence until the head is complete would end the
        // call there.
        sim->options.limits.connectTimeoutMs = 5000;
        sim->options.limits.readTimeoutMs = 300;
        // Goes to the peer's own address instead of the simulator, and without a token, because
        // the peer accepts one connection and could not serve a login as well.
        const QString text = PostEmissionJson(emission, peer.address(), kProbeBody, false, sim->options);
        QCOMPARE(text, QStringLiteral(R"({"code":0})"));
    }

    void answerCharsets_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: the answer passes as the decoded text
        const QString answer = QStringLiteral(R"({"code":0,"msg":"国五排放标准"})");
        // The same text in GBK bytes, which the rows announce under different names and spellings.
        const QByteArray gbk = toGbk(answer);
        QTest::newRow("GBK") << QByteArray("application/json;charset=GBK") << gbk << "";
        QTest::newRow("gb2312, lower case, spaced") << QByteArray("application/json; charset=gb2312") << gbk << "";
        QTest::newRow("GB18030 quoted") << QByteArray("application/json; charset=\"GB18030\"") << gbk << "";
        // \x81 opens a two-byte GBK character, but the quote after it cannot complete one. A
        // declared character set is checked just as strictly as UTF-8.
        QTest::newRow("GBK that is not GBK") << QByteArray("application/json;charset=GBK")
                                             << QByteArray("{\"code\":0,\"msg\":\"\x81\"}") << "应答不是GBK文本";
        QTest::newRow("no charset: UTF-8") << QByteArray("application/json") << answer.toUtf8() << "";
        // Without a declared character set UTF-8 is required. The client does not try GBK as a
        // second guess, so these bytes fail although they would decode.
        QTest::newRow("no charset, GBK bytes") << QByteArray("application/json") << gbk << "应答不是UTF-8文本";
        // An unknown name is not an error by itself; the answer is then read as UTF-8.
        QTest::newRow("unknown charset: UTF-8")
            << QByteArray("application/json;charset=x-nonesuch") << answer.toUtf8() << "";
    }
    void answerCharsets()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        sim->fault(kEmissionPath, 200, body, contentType);
        const QString text = post(QStringLiteral("emission"), false);
        if (message.isEmpty())
            QCOMPARE(text, QStringLiteral(R"({"code":0,"msg":"国五排放标准"})"));
        else
            QCOMPARE(parsedObject(text).value("msg").toString(), message);
    }

    void headersOnTheWire_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("platform with token") << "platform" << true;
        QTest::newRow("platform without token") << "platform" << false;
        QTest::newRow("emission with token") << "emission" << true;
        QTest::newRow("emission without token") << "emission" << false;
    }
    void headersOnTheWire()
    {
        QFETCH(QString, variant);
        QFETCH(bool, withToken);
        // The returned text is ignored: what counts is the request as the server saw it.
        post(variant, withToken);
        // The stand-in does not know the made-up emission token: a login and a second try follow.
        QVERIFY(!sim->server.requests().isEmpty());
        const auto request = sim->server.requests().constFirst();
        QCOMPARE(request.body, kProbeBody.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json, text/html, */*"));
        QVERIFY(request.header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 6.1; WOW64)"));
        // libcurl may announce larger bodies with "Expect: 100-continue" and then wait for the
        // server's consent; that header must not be sent.
        QVERIFY(!request.hasHeader("Expect"));
        const bool platformVariant = variant == QLatin1String("platform");
        // An empty expected value stands for a header that was not sent, here and in the checks
        // below.
        QCOMPARE(request.header("Connection"), platformVariant ? QByteArray("keep-alive") : QByteArray());
        // Header names are case-insensitive: "token" on the platform, "Token" at the vehicle service.
        const QByteArray token = platformVariant ? "platform-token" : "emission-token";
        QCOMPARE(request.header("token"), withToken ? token : QByteArray());
        // The Sec-Fetch headers accompany the token on the platform; its calls without a token and
        // both kinds of emission call go without them.
        QCOMPARE(request.header("Sec-Fetch-Mode"), platformVariant && withToken ? QByteArray("cors") : QByteArray());
        QCOMPARE(request.header("Sec-Fetch-Dest"), platformVariant && withToken ? QByteArray("empty") : QByteArray());
        QCOMPARE(request.header("Sec-Fetch-Site"),
                 platformVariant && withToken ? QByteArray("same-origin") : QByteArray());
        // The emission variant identifies itself by a second header next to the token, taken from
        // the session's ClientId.
        QCOMPARE(request.header("Client"), !platformVariant && withToken ? QByteArray("client-1") : QByteArray());
    }

    void tokenWithLineBreakStartsNoHeader()
    {
        // CR LF ends a header line, so sent as it stands this token would add a header of its own.
        // The line break is removed and the rest stays joined in one value, "abcX-Injected: 1".
        platform.Token = QStringLiteral("abc\r\nX-Injected: 1");
        post(QStringLiteral("platform"), true);
        const auto request = sim->server.requests().constFirst();
        QCOMPARE(request.header("token"), QByteArray("abcX-Injected: 1"));
        QVERIFY(!request.hasHeader("X-Injected"));
    }

    void expiredTokenIsRenewedBeforeTheCall_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("platform") << "platform";
        QTest::newRow("emission") << "emission";
    }
    void expiredTokenIsRenewedBeforeTheCall()
    {
        QFETCH(QString, variant);
        // The emission login that follows needs these, and init leaves them empty; the platform
        // session already has its credentials from the fixture.
        emission.UserNo = QStringLiteral("hcyghl862");
        emission.ServicePassword = QStringLiteral("908172");
        sim->root.clock.advanceMs(601 * 1000); // past both expiries
        post(variant, true);
        const bool platformVariant = variant == QLatin1String("platform");
        // One login, then the call itself, which shows that the expiry was noticed before the
        // stale token was sent.
        QCOMPARE(sim->paths(), QStringList({platformVariant ? "/api/sys/login" : "/sso/login",
                                            "/" + (platformVariant ? kPlatformPath : kEmissionPath)}));
        const QString token = platformVariant ? platform.Token : emission.Token;
        QVERIFY(sim->server.issuedTokens().contains(token));
        // Compared with the session's present token: the waiting request must carry the new one
        // and not the text it had before the login.
        QCOMPARE(sim->server.requests().last().header(platformVariant ? "token" : "Token"), token.toUtf8());
    }

    void platformEventsAroundTheRequestNotDuringIt()
    {
        // Holds the answer back for 400 ms, long enough for the 50 ms timer to fall due while the
        // call is waiting.
        doruvura::sitesim::SimFault delay;
        delay.delayMs = 400;
        sim->server.setFault(delay);
        QElapsedTimer clock;
        clock.start();
        // Both marks start at -1, which no handled timer can produce, so a timer that never ran is
        // noticed.
        qsizetype requestsSeenBefore = -1;
        qint64 laterTimerAt = -1;
        // Due at once, but it runs when events are next processed. Seeing 0 requests then proves
        // that the platform call handles events before it sends.
        QTimer::singleShot(0, [&] { requestsSeenBefore = sim->server.requests().size(); });
        QTimer::singleShot(50, [&] { laterTimerAt = clock.elapsed(); });
        post(QStringLiteral("platform"), true);
        QCOMPARE(requestsSeenBefore, 0); // handled just before the request went out
        // Read directly after post() with no event processing in between, so the timer must have
        // run inside the call. A time of 400 ms or more places it after the answer.
        QVERIFY2(laterTimerAt >= 400, qPrintable(QString::number(laterTimerAt))); // not during it, but after
    }

    void emissionVariantLeavesEventsWaiting()
    {
        bool handled = false;
        QTimer::singleShot(0, [&] { handled = true; });
        post(QStringLiteral("emission"), true);
        // The timer was due before the call began, so a single round of event processing inside it
        // would have set the flag. Callers of this variant can rely on no slot running in the
        // middle of a check.
        QVERIFY(!handled);
        // The counter-check: one round of events sets the flag, so the timer had been waiting and
        // was not lost.
        QCoreApplication::processEvents();
        QVERIFY(handled);
    }
};

// The timers and processEvents() need an application object; this macro creates a
// QCoreApplication, which has no GUI.
QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
