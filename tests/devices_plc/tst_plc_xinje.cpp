/*
 * Tests a Modbus TCP reader of PLC inputs at three levels: the static functions that build a
 * request and pick a bit out of text, whole exchanges over loopback with a ModbusPeer, and the
 * doruvura-diag program run as a separate process. A network test points the reader at the peer's
 * port, calls Connect with a socket the test owns, and only then reads. Outcomes are checked from
 * both ends: the reader's return values, caption and bit text, and the requests and connections
 * the peer counted. Failure cases also check that the socket ends up closed or that nothing was
 * sent.
 */
#include "ModbusPeer.h"
#include "TestRoot.h"

#include "devices/PlcXinJe.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace doruvura;

namespace {
QByteArray bytesOf(const std::vector<uint8_t>& raw)
{
    // The explicit size matters: a Modbus frame is full of zero bytes, and a length found by
    // looking for a terminator would end at the first one. The constructor copies, so the result
    // does not depend on raw afterwards.
    return QByteArray(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Listening without a port number lets the system choose a free one. The server is destroyed
    // on return, after its port has been read, so a later connection to that port is refused at
    // once instead of timing out.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}
} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is no test
// itself: it fills the table for the slot of the same name, which then runs once per row.
class TestPlcXinJe : public QObject {
    Q_OBJECT
private slots:
    void requestFrame();
    void bitOfText_data();
    void bitOfText();
    void readsTwelveInputsFromRealPeer();
    void refusedReplies_data();
    void refusedReplies();
    void silentPeerEndsAfterThreeTries();
    void connectionRefused();
    void readBeforeConnectTouchesNoNetwork();
    void diagPlcRead();
};

// The length field counts what follows it: unit, function, two bytes of start and two of count, so
// 6 of the 12 bytes. fromHex skips the blank inside the string.
void TestPlcXinJe::requestFrame()
{
    // transaction 00 00, protocol 00 00, length 00 06, unit 00, read coils 01, start 50 00, 12 bits 00 0C
    QCOMPARE(TPLC_XinJe::ReadBitsRequest(0, TPLC_XinJe::AreaStart(QStringLiteral("X")), 12),
             QByteArray::fromHex("000000000006000150 00000C"));
    // Area letters work in either case. M starts at 0, and D, which is no bit area here, also
    // gives 0, so a result of 0 does not tell a caller that the letter was unknown.
    QCOMPARE(TPLC_XinJe::AreaStart(QStringLiteral("x")), quint16(0x5000));
    QCOMPARE(TPLC_XinJe::AreaStart(QStringLiteral("y")), quint16(0x6000));
    QCOMPARE(TPLC_XinJe::AreaStart(QStringLiteral("M")), quint16(0));
    QCOMPARE(TPLC_XinJe::AreaStart(QStringLiteral("D")), quint16(0));
    // The lowest bit comes first in the text, so that the character index equals the input's
    // offset: 0x05 has bits 0 and 2 set and puts ones at index 0 and 2, while 0x80 puts its one at
    // index 7.
    QCOMPARE(TPLC_XinJe::ByteToBitText(0x05), QStringLiteral("10100000"));
    QCOMPARE(TPLC_XinJe::ByteToBitText(0x80), QStringLiteral("00000001"));
}

// Input names count in octal: X13 is 1 * 8 + 3 = 11, the twelfth character, and X10 is index 8,
// the first one past a text of eight. Whatever cannot be looked up gives "0", the same answer as
// an input that is off.
void TestPlcXinJe::bitOfText_data()
{
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("X0 on") << "101000000001"
                           << "X0"
                           << "1";
    QTest::newRow("X1 off") << "101000000001"
                            << "X1"
                            << "0";
    QTest::newRow("X13 is the twelfth") << "101000000001"
                                        << "X13"
                                        << "1";
    QTest::newRow("lower-case name") << "101000000001"
                                     << "x2"
                                     << "1";
    QTest::newRow("X10 beyond eight bits") << "11111111"
                                           << "X10"
                                           << "0";
    QTest::newRow("X7 within eight bits") << "00000001"
                                          << "X7"
                                          << "1";
    // Seven ones still give "0" for X0: a text under eight characters, less than one data byte,
    // counts as no reading at all.
    QTest::newRow("shorter than eight") << "1111111"
                                        << "X0"
                                        << "0";
    QTest::newRow("blank text") << "   "
                                << "X0"
                                << "0";
    QTest::newRow("empty text") << ""
                                << "X0"
                                << "0";
    QTest::newRow("padded text") << "  101000000001 "
                                 << "X2"
                                 << "1";
    // 8 is no octal digit, so X8 names no input and gives "0" even though every character of the
    // text is a one.
    QTest::newRow("unknown name") << "111111111111"
                                  << "X8"
                                  << "0";
    QTest::newRow("empty name") << "111111111111"
                                << ""
                                << "0";
}

void TestPlcXinJe::bitOfText()
{
    QFETCH(QString, bits);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(TPLC_XinJe::BitOfText(bits, name), expected);
}

// Covers the good path from Connect to single bits, and that the socket is opened for an exchange
// and closed after it rather than kept open.
void TestPlcXinJe::readsTwelveInputsFromRealPeer()
{
    TestRoot root;
    ModbusPeer peer;
    QVERIFY(peer.listening());
    peer.setInput(0, true);  // X0
    peer.setInput(2, true);  // X2
    peer.setInput(11, true); // X13: data bytes 05 08
    QTcpSocket client;
    TPLC_XinJe plc;
    // 502 is the standard Modbus TCP port and the reader's default; the peer listens on a port of
    // its own, so it has to be set before Connect.
    QCOMPARE(plc.port(), quint16(502));
    plc.setPort(peer.port());

    QVERIFY(plc.Connect(&client, QStringLiteral("127.0.0.1"), 0));
    QCOMPARE(plc.AppCaption(), QStringLiteral("在线"));
    QVERIFY(plc.Status());
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState); // closed again between exchanges

    // Twelve bits arrive as two bytes: 05 becomes "10100000" and 08 becomes "00010000". Only the
    // first four characters of the second belong to the request, which gives "101000000001".
    QVERIFY(plc.ReadArea(QStringLiteral("x"), 12));
    QCOMPARE(bytesOf(peer.lastRequest()), QByteArray::fromHex("000000000006000150 00000C"));
    QCOMPARE(plc.CoilValue(), QStringLiteral("101000000001"));
    QCOMPARE(plc.BitOf(QStringLiteral("X0")), QStringLiteral("1"));
    QCOMPARE(plc.BitOf(QStringLiteral("X1")), QStringLiteral("0"));
    QCOMPARE(plc.BitOf(QStringLiteral("X2")), QStringLiteral("1"));
    QCOMPARE(plc.BitOf(QStringLiteral("X13")), QStringLiteral("1"));
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);

    // The same frame for "X" as for "x"; a second read reconnects on its own.
    peer.setInput(2, false);
    // The input was switched off after the first read, so a "0" for X2 proves that the text comes
    // from a new exchange and not from the earlier one.
    QVERIFY(plc.ReadArea(QStringLiteral("X"), 12));
    QCOMPARE(bytesOf(peer.lastRequest()), QByteArray::fromHex("000000000006000150 00000C"));
    QCOMPARE(plc.BitOf(QStringLiteral("X2")), QStringLiteral("0"));
    QCOMPARE(peer.connections(), 3); // Connect's probe and one per exchange

    // The unit identifier given to Connect goes into every request.
    QVERIFY(plc.Connect(&client, QStringLiteral("127.0.0.1"), 7));
    QVERIFY(plc.ReadArea(QStringLiteral("X"), 12));
    // Byte 6 follows the transaction, protocol and length fields of two bytes each.
    QCOMPARE(int(peer.lastRequest().at(6)), 7);
}

// The behaviour travels as an int, which QFETCH must name as the same type, and is cast back to
// the enum in the test.
void TestPlcXinJe::refusedReplies_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("reason"); // in the log line of each failed try
    QTest::newRow("wrong unit identifier") << int(ModbusPeer::Behaviour::WrongUnit) << "应答不符";
    QTest::newRow("exception reply") << int(ModbusPeer::Behaviour::Exception) << "应答不符";
    // Twelve bits need two data bytes. This row sends a reply whose count admits to one; the next
    // has a count of two but carries one, so checking the count alone would not catch it.
    QTest::newRow("one data byte of two")
        << int(ModbusPeer::Behaviour::ShortCount) << "应答过短, 数据 1 字节 (计数 1), 需要 2 字节";
    QTest::newRow("count says two, one came")
        << int(ModbusPeer::Behaviour::ShortData) << "应答过短, 数据 1 字节 (计数 2), 需要 2 字节";
}

void TestPlcXinJe::refusedReplies()
{
    QFETCH(int, behaviour);
    QFETCH(QString, reason);
    TestRoot root;
    ModbusPeer peer(static_cast<ModbusPeer::Behaviour>(behaviour));
    QTcpSocket client;
    TPLC_XinJe plc;
    plc.setPort(peer.port());
    // Connect succeeds even with a peer that answers wrongly, because it only probes the
    // connection and sends no request; the fault shows at the first read.
    QVERIFY(plc.Connect(&client, QStringLiteral("127.0.0.1"), 0));
    QVERIFY(plc.ReadArea(QStringLiteral("X"), 12) == false);
    QVERIFY(plc.CoilValue().isEmpty());
    // A refused reply is tried again like a lost one, up to kTries requests for a single ReadArea.
    QCOMPARE(peer.requests(), TPLC_XinJe::kTries);
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    // After a failed read BitOf answers "0", just like an input that is off. Only the return value
    // of ReadArea tells the two apart.
    QCOMPARE(plc.BitOf(QStringLiteral("X0")), QStringLiteral("0"));
    QFile log(logs().namedLogPath(QStringLiteral("PLC_XinJe")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    // One line per try, with the exact reason. The next check excludes the text for an incomplete
    // reply, so a reply refused for its content must not be reported as a timeout.
    QCOMPARE(int(lines.count(reason)), TPLC_XinJe::kTries);
    QVERIFY2(!lines.contains(QStringLiteral("未收到完整应答")), qPrintable(lines));
}

void TestPlcXinJe::silentPeerEndsAfterThreeTries()
{
    TestRoot root;
    ModbusPeer peer(ModbusPeer::Behaviour::Silent);
    QTcpSocket client;
    TPLC_XinJe plc;
    plc.setPort(peer.port());
    QVERIFY(plc.Connect(&client, QStringLiteral("127.0.0.1"), 0));
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!plc.ReadArea(QStringLiteral("X"), 12));
    // Only that the read ends: the bound plus generous slack for a loaded machine.
    QVERIFY2(elapsed.elapsed() < TPLC_XinJe::kLongestExchangeMs + 10000,
             qPrintable(QString::number(elapsed.elapsed())));
    // The peer may count the last request only after the read has given up, so this polls instead
    // of comparing once.
    QTRY_COMPARE(peer.requests(), TPLC_XinJe::kTries);
    QVERIFY(plc.CoilValue().isEmpty());
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

void TestPlcXinJe::connectionRefused()
{
    TestRoot root;
    QTcpSocket client;
    TPLC_XinJe plc;
    plc.setPort(closedPort());
    QVERIFY(!plc.Connect(&client, QStringLiteral("127.0.0.1"), 0));
    // The caption starts with the two characters for "offline"; an online reader shows 在线 instead.
    QVERIFY(plc.AppCaption().startsWith(QStringLiteral("脱机")));
    QVERIFY(plc.AppCaption().size() > 2); // the error text follows
    QVERIFY(!plc.Status());
    // The failed Connect leaves nothing that a later call could use by mistake: with the port
    // still closed, both Reconnect and a read report failure.
    QVERIFY(!plc.Reconnect());
    QVERIFY(!plc.ReadArea(QStringLiteral("X"), 12));
}

void TestPlcXinJe::readBeforeConnectTouchesNoNetwork()
{
    TestRoot root;
    ModbusPeer peer;
    // Declared outside the inner block so that the socket outlives the reader that was given it.
    QTcpSocket client;
    {
        TPLC_XinJe plc;
        plc.setPort(peer.port());
        QVERIFY(!plc.ReadBits(0x5000, 12));
        QVERIFY(!plc.Reconnect());
        QVERIFY(plc.CoilValue().isEmpty());

        // After a Disconnect the reader is back to the first state.
        QVERIFY(plc.Connect(&client, QStringLiteral("127.0.0.1"), 3));
        // Between exchanges a closed socket is reopened by the next read. After Disconnect it must
        // not be: the read below fails without a connection.
        plc.Disconnect();
        QVERIFY(!plc.Status());
        QVERIFY(plc.AppCaption().isEmpty());
        QCOMPARE(int(plc.AppMsg()), 0);
        QVERIFY(!plc.ReadBits(0x5000, 12));
    }
    // A stray connection would reach the peer with some delay, so time is given before counting.
    // The reader is already destroyed here, which puts its destructor under the same check.
    QTest::qWait(100);
    QCOMPARE(peer.connections(), 1); // only the Connect above
    QCOMPARE(peer.requests(), 0);
}

void TestPlcXinJe::diagPlcRead()
{
    // With the variable unset the path becomes "/doruvura-diag", which normally does not exist, so
    // the test is skipped rather than failed.
    const QString diag = qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag");
    if (!QFileInfo::exists(diag))
        QSKIP("doruvura-diag is not built");
    TestRoot root;
    ModbusPeer peer;
    // The inputs of the example in docs/lanes.md.
    peer.setInput(0, true);
    peer.setInput(2, true);
    peer.setInput(11, true);
    QProcess process;
    process.start(diag, {QStringLiteral("plc-read"), QStringLiteral("--root"), root.dir.path(),
                         QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                         QString::number(peer.port()), QStringLiteral("--unit"), QStringLiteral("5"),
                         QStringLiteral("--inputs"), QStringLiteral("X0,X2,X13")});
    // This wait blocks the thread without running its event loop, so the peer has to answer the
    // program without help from here.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray output = process.readAllStandardOutput();
    QFile doc(qEnvironmentVariable("DORUVURA_SOURCE_DIR") + QStringLiteral("/docs/lanes.md"));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    // The output must not hold anything that changes from run to run, such as the peer's port. An
    // empty output would pass this check, since every text contains the empty one; the parsed
    // values below rule that out.
    QVERIFY2(doc.readAll().contains(output), output.constData()); // the documented example, byte for byte
    const QJsonObject answer = QJsonDocument::fromJson(output).object();
    QCOMPARE(answer.value(QStringLiteral("connected")).toBool(), true);
    QCOMPARE(answer.value(QStringLiteral("caption")).toString(), QStringLiteral("在线"));
    QCOMPARE(answer.value(QStringLiteral("read")).toBool(), true);
    QCOMPARE(answer.value(QStringLiteral("coilValue")).toString(), QStringLiteral("101000000001"));
    const QJsonObject bits = answer.value(QStringLiteral("bits")).toObject();
    QCOMPARE(bits.size(), 3);
    QCOMPARE(bits.value(QStringLiteral("X0")).toString(), QStringLiteral("1"));
    QCOMPARE(bits.value(QStringLiteral("X2")).toString(), QStringLiteral("1"));
    QCOMPARE(bits.value(QStringLiteral("X13")).toString(), QStringLiteral("1"));
    // The unit given on the command line has to reach the frame itself, not just the program's
    // output.
    QCOMPARE(int(peer.lastRequest().at(6)), 5);
}

QTEST_GUILESS_MAIN(TestPlcXinJe)
#include "tst_plc_xinje.moc"
