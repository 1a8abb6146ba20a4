/*
 * Checks the pure functions that turn plate text into bytes for the camera's display, clip lists
 * for its speaker and names for files. Most tests are table-driven: a _data slot lists inputs with
 * the expected output, and the slot of the same name runs once per row. The check sum is tested
 * against a known value first-hand, because the frame tests use that same function to verify their
 * last two bytes. The frame test through the diagnostic program is the exception, as it starts a
 * separate process and is skipped when that program is absent.
 */
#include "devices/PlateDisplayFrame.h"
#include "devices/PlateVoiceClips.h"
#include "foundation/SafeFileName.h"
#include "foundation/TextCodec.h"

#include <QtTest>

using namespace doruvura;

// The byte-level protocol of the plate cameras: display-board frames, voice clip lists and the
// names derived from what a camera reports.
class TestPlateProtocol : public QObject {
    Q_OBJECT
private slots:
    void diagFrameArguments_data();
    void diagFrameArguments();
    void crcCheckValue();
    void screenFrames_data();
    void screenFrames();
    void screenFrameCutsLongTextAtCharacter_data();
    void screenFrameCutsLongTextAtCharacter();
    void screenFrameRejectsOtherCommand();
    void clipTable();
    void clipIndexOf_data();
    void clipIndexOf();
    void plateToClipList_data();
    void plateToClipList();
    void announcement_data();
    void announcement();
    void safeFileName_data();
    void safeFileName();
};

// This is the published check value of CRC-16/Modbus for the digits 1 to 9. It ties the function
// to the standard, since screenFrames() computes its expected check bytes with the same function
// and would not notice an error in it.
void TestPlateProtocol::crcCheckValue()
{
    QCOMPARE(ModbusCrc16("123456789", 9), quint16(0x4B37));
}

void TestPlateProtocol::screenFrames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("option");
    QTest::addColumn<QByteArray>("frame");
    // head 00 64 FF FF, command 30, L = 2 + 1, option 01, "AB", CRC low B7, high CA
    QTest::newRow("prompt AB") << "AB" << 0x30 << 1
                               << QByteArray::fromHex("0064FFFF30030141"
                                                      "42B7CA");
    // head, command 62, L = 0 + 19, option 02, fixed parameters, N = 00, 00, CRC 0E 07
    QTest::newRow("display empty") << "" << 0x62 << 2
                                   << QByteArray::fromHex("0064FFFF621302150100"
                                                          "3C15010300FF0000000000000000000E07");
    // an option other than 0..2 is sent as 01: same frame as the first
    QTest::newRow("prompt option 7") << "AB" << 0x30 << 7
                                     << QByteArray::fromHex("0064FFFF30030141"
                                                            "42B7CA");
    // This frame ends before the check bytes; screenFrames() accepts that and works them out
    // itself.
    QTest::newRow("prompt option 0") << "AB" << 0x30 << 0
                                     << QByteArray::fromHex("0064FFFF30030041"
                                                            "42");
    // GBK: 京 = BE A9, 0 = 30; L = 4 + 1
    QTest::newRow("prompt GBK") << QStringLiteral("京A0") << 0x30 << 2 << QByteArray::fromHex("0064FFFF300502BEA94130");
    // $62 keeps its option as it is and counts the text in L (4 + 19 = 17) and N (04)
    QTest::newRow("display GBK") << QStringLiteral("京A0") << 0x62 << 5
                                 << QByteArray::fromHex("0064FFFF621705150100"
                                                        "3C15010300FF0000000000000004"
                                                        "00BEA94130");
}

// Compares the frame with the row's bytes and verifies the check sum over everything before the
// last two bytes. The low byte goes first: for the prompt AB the frame ends in B7 CA, which is the
// value 0xCAB7.
void TestPlateProtocol::screenFrames()
{
    QFETCH(QString, text);
    QFETCH(int, command);
    QFETCH(int, option);
    QFETCH(QByteArray, frame);
    const QByteArray built = BuildScreenFrame(toGbk(text), command, option);
    // The expectations without check bytes leave them to the CRC, checked separately here.
    const QByteArray body = built.left(built.size() - 2);
    const quint16 crc = ModbusCrc16(body.constData(), body.size());
    QCOMPARE(static_cast<quint8>(built.at(built.size() - 2)), quint8(crc & 0xFF));
    QCOMPARE(static_cast<quint8>(built.at(built.size() - 1)), quint8(crc >> 8));
    QCOMPARE(built.left(frame.size()), frame);
    // A row may leave out the two check bytes, so the frame is either exactly as long or 2 longer.
    // Any other surplus would pass the prefix comparison above and is caught here.
    QVERIFY(built.size() == frame.size() || built.size() == frame.size() + 2);
}

// The length byte counts what lies between it and the check bytes, so it limits the text: 255 - 1
// = 254 bytes for command 0x30 and 255 - 19 = 236 for 0x62. A leading A shifts the two-byte
// characters to odd offsets; then 1 + 126 * 2 = 253 bytes are kept, as one more character would
// need 255.
void TestPlateProtocol::screenFrameCutsLongTextAtCharacter_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("keptBytes");
    const QString chinese = QString(130, QChar(0x4EAC)); // 京 x 130 = 260 bytes
    QTest::newRow("prompt, even") << 0x30 << chinese << 254;
    QTest::newRow("prompt, odd start") << 0x30 << (QStringLiteral("A") + chinese) << 253;
    QTest::newRow("display, even") << 0x62 << chinese << 236;
    QTest::newRow("display, odd start") << 0x62 << (QStringLiteral("A") + chinese) << 235;
    QTest::newRow("prompt, ASCII") << 0x30 << QString(300, QLatin1Char('x')) << 254;
}

void TestPlateProtocol::screenFrameCutsLongTextAtCharacter()
{
    QFETCH(int, command);
    QFETCH(QString, text);
    QFETCH(int, keptBytes);
    const QByteArray frame = BuildScreenFrame(toGbk(text), command, 1);
    // The text starts after 7 bytes in a prompt and after 25 in a display frame. Of these, 1 and
    // 19 bytes follow the length byte and are counted in it.
    const int header = command == 0x30 ? 7 : 25;
    QCOMPARE(frame.size(), header + keptBytes + 2);
    QCOMPARE(static_cast<quint8>(frame.at(5)), quint8(keptBytes + (command == 0x30 ? 1 : 19)));
    QCOMPARE(frame.mid(header, keptBytes), toGbk(text).left(keptBytes));
    // Half a character at the end would decode to the replacement character, so its absence shows
    // that the cut fell between characters.
    QVERIFY(!fromGbk(frame.mid(header, keptBytes)).contains(QChar::ReplacementCharacter));
}

// An unknown command yields an empty array, not a frame with a default command. This differs from
// an unknown option of command 0x30, which is replaced by 01.
void TestPlateProtocol::screenFrameRejectsOtherCommand()
{
    QVERIFY(BuildScreenFrame("AB", 0x31, 1).isEmpty());
}

// A clip's place in the table is the number sent to the camera, so inserting or removing an entry
// would shift every later number and play the wrong words. The size and a few spread-out entries
// are pinned to catch that.
void TestPlateProtocol::clipTable()
{
    QCOMPARE(VoiceClipTable.size(), std::size_t(146));
    QCOMPARE(QString::fromUtf8(VoiceClipTable[32]), QStringLiteral("已进场"));
    QCOMPARE(QString::fromUtf8(VoiceClipTable[84]), QStringLiteral("J"));
    QCOMPARE(QString::fromUtf8(VoiceClipTable[115]), QStringLiteral("京"));
    QCOMPARE(QString::fromUtf8(VoiceClipTable[145]), QStringLiteral("此卡可用日期"));
    // Every clip name is a text the camera's code page can carry.
    for (const char* name : VoiceClipTable)
        QCOMPARE(fromGbk(toGbk(QString::fromUtf8(name))), QString::fromUtf8(name));
}

// Words are matched without regard to case, and a word with no clip gives a single space, not an
// empty string. The letters run without I: A is 76 and J is 84, leaving eight places for A to H,
// and Z is 76 + 24 = 100.
void TestPlateProtocol::clipIndexOf_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("index");
    QTest::newRow("digit") << "0"
                           << "0";
    QTest::newRow("letter") << "A"
                            << "76";
    QTest::newRow("lower-case letter") << "z"
                                       << "100";
    QTest::newRow("no I") << "I"
                          << " ";
    QTest::newRow("phrase any case") << "CALL In"
                                     << "36";
    QTest::newRow("entry") << QStringLiteral("已进场") << "32";
    QTest::newRow("exit") << QStringLiteral("已出场") << "33";
    QTest::newRow("province") << QStringLiteral("粤") << "134";
    QTest::newRow("unknown") << QStringLiteral("无") << " ";
    QTest::newRow("empty") << ""
                           << " ";
}

void TestPlateProtocol::clipIndexOf()
{
    QFETCH(QString, word);
    QFETCH(QString, index);
    QCOMPARE(ClipIndexOf(word), index);
}

void TestPlateProtocol::plateToClipList_data()
{
    QTest::addColumn<QByteArray>("plate");
    QTest::addColumn<QString>("clips");
    QTest::newRow("京A12345") << toGbk(QStringLiteral("京A12345")) << "115,76,1,2,3,4,5";
    QTest::newRow("letter I") << toGbk(QStringLiteral("京AI2345")) << "115,76, ,2,3,4,5";
    QTest::newRow("dot") << toGbk(QStringLiteral("粤B.123")) << "134,77, ,1,2,3";
    QTest::newRow("lower case") << toGbk(QStringLiteral("沪b7")) << "110,77,7";
    QTest::newRow("no plate") << toGbk(QStringLiteral("无牌车")) << " , , ";
    QTest::newRow("two Chinese") << toGbk(QStringLiteral("京警")) << "115,116";
    QTest::newRow("last byte alone") << QByteArray("A\xBE") << "76, ";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestPlateProtocol::plateToClipList()
{
    QFETCH(QByteArray, plate);
    QFETCH(QString, clips);
    QCOMPARE(PlateToClipList(plate), clips);
}

// The position decides the ending: 1 and 2 get the entry clip and text, 11 and 12 the exit ones,
// and 3 and 13 only the plate. The entry text on the serial line is worded differently from the
// name of clip 32, so one cannot be derived from the other.
void TestPlateProtocol::announcement_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("plate");
    QTest::addColumn<QString>("clips");
    QTest::addColumn<QString>("serial");
    const QByteArray plate = toGbk(QStringLiteral("京A12345"));
    QTest::newRow("lane A entry") << 1 << plate << "115,76,1,2,3,4,5,32" << QStringLiteral("京A12345 已入场");
    QTest::newRow("lane B entry") << 2 << plate << "115,76,1,2,3,4,5,32" << QStringLiteral("京A12345 已入场");
    QTest::newRow("lane A exit") << 11 << plate << "115,76,1,2,3,4,5,33" << QStringLiteral("京A12345 已出场");
    QTest::newRow("lane B exit") << 12 << plate << "115,76,1,2,3,4,5,33" << QStringLiteral("京A12345 已出场");
    QTest::newRow("third pair") << 3 << plate << "115,76,1,2,3,4,5" << QStringLiteral("京A12345");
    QTest::newRow("third pair exit") << 13 << plate << "115,76,1,2,3,4,5" << QStringLiteral("京A12345");
    // 9 Chinese characters are 18 bytes: only 8 (16 bytes) fit the plate field.
    QTest::newRow("overlong") << 1 << toGbk(QStringLiteral("京京京京京京京京京"))
                              << "115,115,115,115,115,115,115,115,32" << QStringLiteral("京京京京京京京京 已入场");
}

void TestPlateProtocol::announcement()
{
    QFETCH(int, position);
    QFETCH(QByteArray, plate);
    QFETCH(QString, clips);
    QFETCH(QString, serial);
    PlateAnnouncement announcement;
    ComposeAnnouncement(plate.constData(), plate.size(), position, announcement);
    QCOMPARE(QString::fromLatin1(announcement.clips), clips);
    QCOMPARE(QByteArray(announcement.serial, announcement.serialLength), toGbk(serial));
    // The terminator sits just past the counted bytes, so the text can be used with its length or
    // as a C string. The length itself must not include it, or a zero byte would be sent to the
    // display.
    QCOMPARE(announcement.serial[announcement.serialLength], '\0');
}

// Each character that cannot stay is replaced by one underscore, so the length is unchanged: the
// nine characters of ../../etc become six underscores and etc. Dots inside an address remain, but
// names made only of dots are replaced because they mean the current or parent folder. An empty
// text stays empty, so a caller needing a name must handle that case.
void TestPlateProtocol::safeFileName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");
    QTest::newRow("address") << "192.168.1.11"
                             << "192.168.1.11";
    QTest::newRow("plate") << QStringLiteral("京A12345") << QStringLiteral("京A12345");
    QTest::newRow("no plate") << QStringLiteral("无牌车") << QStringLiteral("无牌车");
    QTest::newRow("parent") << "../../etc"
                            << "______etc";
    QTest::newRow("only dots") << ".."
                               << "__";
    QTest::newRow("single dot") << "."
                                << "_";
    QTest::newRow("backslash") << "..\\x"
                               << "___x";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "_etc_passwd";
    QTest::newRow("control") << QStringLiteral("A\n\t\u0001B") << "A___B";
    QTest::newRow("windows forbidden") << "C:a*b?\"<>|"
                                       << "C_a_b_____";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPlateProtocol::safeFileName()
{
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(SafeFileName(text), safe);
}

// The option has to fit one byte: 255 is accepted, while 256 and -1 end with exit code 2. An empty
// text is valid, but leaving out the text argument is an error. An empty hex column means that the
// frame is not compared, not that it should be empty.
void TestPlateProtocol::diagFrameArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("hex");
    QTest::newRow("prompt line") << QStringList{"--command", "0x30", "--option", "1", "--text", "AB"} << 0
                                 << "0064FFFF3003014142B7CA";
    QTest::newRow("empty text") << QStringList{"--command", "0x62", "--option", "2", "--text", ""} << 0
                                << "0064FFFF6213021501003C15010300FF0000000000000000000E07";
    QTest::newRow("option 255") << QStringList{"--command", "0x30", "--option", "255", "--text", "A"} << 0 << "";
    QTest::newRow("option 256") << QStringList{"--command", "0x30", "--option", "256", "--text", "A"} << 2 << "";
    QTest::newRow("negative option") << QStringList{"--command", "0x30", "--option", "-1", "--text", "A"} << 2 << "";
    QTest::newRow("no text") << QStringList{"--command", "0x30", "--option", "1"} << 2 << "";
}

// Runs the diagnostic program as a user would, with a temporary folder as its root so that nothing
// is written to a real installation. Without DORUVURA_BIN_DIR the path points to the file system
// root, where the program is normally not found, and the test is skipped.
void TestPlateProtocol::diagFrameArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, hex);
    const QString diag = qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-diag");
    if (!QFileInfo::exists(diag))
        QSKIP("doruvura-diag is not built");
    QTemporaryDir root;
    QProcess process;
    process.start(diag, QStringList{"frame", "--root", root.path()} + arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray output = process.readAllStandardOutput();
    // Output and failure exclude each other: a successful run must print something and a rejected
    // one must leave standard output empty, so a script reading it never mistakes an error for a
    // frame.
    QCOMPARE(output.isEmpty(), exitCode != 0);
    if (!hex.isEmpty())
        QCOMPARE(QJsonDocument::fromJson(output).object().value("hex").toString(), hex);
}

// The guiless variant creates only a core application, so these tests need no display.
QTEST_GUILESS_MAIN(TestPlateProtocol)
#include "tst_plate_protocol.moc"
