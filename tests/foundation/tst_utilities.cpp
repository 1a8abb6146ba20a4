/*
 * Checks a set of independent helpers: identifiers and digests, random digits, recognition of site
 * addresses, a clock value, speech output, loading a library at run time and the filter for keys
 * typed into number fields. Most tests feed a table of inputs to one function and compare its
 * answer. The speech and library tests also depend on the machine, on whether it has an audio
 * device and libcurl. The number filter is tested twice, once by typing whole sequences and once
 * with a single key at a chosen caret or selection.
 */
#include "TestRoot.h"

#include "foundation/OnDemandLibrary.h"
#include "foundation/Utilities.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace doruvura;

class TestUtilities : public QObject {
    Q_OBJECT
private slots:
    void guidsAndDigests();
    void randomDigitsLength_data();
    void randomDigitsLength();
    void siteNetworkAddress_data();
    void siteNetworkAddress();
    void unixMillisIsLocalClockLessEightHours();
    void speakFailsFastAndLogs();
    void onDemandLibraryResolves_data();
    void onDemandLibraryResolves();
    void numericKeySequences_data();
    void numericKeySequences();
    void numericKeyWithSelection_data();
    void numericKeyWithSelection();
};

void TestUtilities::guidsAndDigests()
{
    const QString text = NewGuidText();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(text).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(NewGuidHex()).hasMatch());
    QVERIFY(NewGuidText() != text);
    // An empty string still has a digest, the known MD5 value of zero bytes; it must not come back
    // empty.
    QCOMPARE(Md5Lower(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(Md5Lower(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(Md5Lower(QStringLiteral("中")), QStringLiteral("aed1dfbc31703955e64806b799b67645")); // UTF-8 bytes
}

void TestUtilities::randomDigitsLength_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("shortest");
    // Lengths 0 and 1 are replaced by 6, while 20 is cut to 9. The column holds the shorter of the
    // two lengths that may come back.
    QTest::newRow("1 counts as 6") << 1 << 6;
    QTest::newRow("0 counts as 6") << 0 << 6;
    QTest::newRow("4") << 4 << 4;
    QTest::newRow("20 capped") << 20 << 9;
}

void TestUtilities::randomDigitsLength()
{
    QFETCH(int, n);
    QFETCH(int, shortest);
    // The result has either the asked length or one digit more, so 4 may give 4 or 5 digits. Fifty
    // draws make it likely that both are seen, and none may start with 0.
    for (int i = 0; i < 50; ++i) {
        const QString digits = RandomDigits(n);
        QVERIFY2(digits.size() == shortest || digits.size() == shortest + 1, qPrintable(digits));
        QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]*$")).match(digits).hasMatch());
    }
}

void TestUtilities::siteNetworkAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("site");
    QTest::newRow("upper-case scheme 192.168") << "HTTP://192.168.1.5:8080/" << true;
    QTest::newRow("https 10.") << " https://10.0.0.1 " << true;
    QTest::newRow("127.") << "127.0.0.1" << true;
    QTest::newRow("any 172.") << "172.40.1.1" << true;
    QTest::newRow("public") << "203.0.113.5" << false;
    QTest::newRow("name") << "http://example.org/" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only scheme") << "http://" << false;
}

void TestUtilities::siteNetworkAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, site);
    QCOMPARE(IsSiteNetworkAddress(address), site);
}

void TestUtilities::unixMillisIsLocalClockLessEightHours()
{
    const QDateTime local = QDateTime::currentDateTime();
    // The local clock's reading is taken as if it were UTC, then 8 hours (28800000 ms) are
    // subtracted. That equals real Unix time only where the clock runs at UTC+8; elsewhere it is
    // off by the difference.
    const qint64 expected = QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch() - 28800000LL;
    const qint64 actual = UnixMillisNow().toLongLong();
    // Five seconds allow for the time between the two clock readings.
    QVERIFY(qAbs(actual - expected) < 5000);
}

void TestUtilities::speakFailsFastAndLogs()
{
    TestRoot root(true);
    // Blank text is refused before anything is tried, so no log appears. This has to come before
    // the real call, which writes to the same log file.
    QVERIFY(!Speak(QStringLiteral("   ")));
    QVERIFY(!QFile::exists(root.path("Log/Debug/2026-03/SAPI_SpVoice_20260307.txt")));
    if (Speak(QStringLiteral("正在启动抓拍服务请稍等")))
        QSKIP("this machine has an audio device: speech played");
    const QByteArray log = root.read("Log/Debug/2026-03/SAPI_SpVoice_20260307.txt");
    // Which message appears depends on how far the attempt got, loading or playing, so either one
    // is accepted.
    QVERIFY(log.contains("播放报错") || log.contains("加载报错"));
}

void TestUtilities::onDemandLibraryResolves_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<QString>("missing"); // what the error names; empty when the symbol resolves
    QTest::newRow("present") << "curl" << 4 << QByteArray("curl_version") << QString();
    QTest::newRow("no such symbol") << "curl" << 4 << QByteArray("curl_doruvura") << "curl_doruvura";
    QTest::newRow("no such library") << "doruvura-absent" << 1 << QByteArray("f") << "doruvura-absent";
}

void TestUtilities::onDemandLibraryResolves()
{
    QFETCH(QString, library);
    QFETCH(int, version);
    QFETCH(QByteArray, symbol);
    QFETCH(QString, missing);
    OnDemandLibrary opened(library, version);
    const char* (*function)() = nullptr;
    // resolve() fills in the pointer through its argument. On failure it returns false and the
    // pointer stays null, so a caller can test either.
    QCOMPARE(opened.resolve(function, symbol.constData()), missing.isEmpty());
    QCOMPARE(function != nullptr, missing.isEmpty());
    // Calling the function proves that the address really belongs to libcurl and isn't merely
    // non-null.
    if (missing.isEmpty())
        QVERIFY(QByteArray(function()).startsWith("libcurl/"));
    else
        QVERIFY2(opened.errorString().contains(missing), qPrintable(opened.errorString()));
}

// Types the keys one by one at the end of the text, as an edit box does.
static QString typeKeys(const QString& keys, int kind)
{
    QString text;
    for (const QChar key : keys) {
        // The caret is at the end and nothing is selected. A refused key is dropped and typing
        // goes on, so a later key can still be accepted.
        const NumericEditState state{text, int(text.size()), 0};
        if (AcceptNumericKey(state, key, kind))
            text += key;
    }
    return text;
}

void TestUtilities::numericKeySequences_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("result");
    // Kinds 2, 3, 4 and 7 allow 0, 1, 2 and 5 decimals. Here the 5 is refused because "12.34"
    // already has two. Kinds 22 and 24 behave like 2 and 4 in their rows.
    QTest::newRow("two decimals") << 4 << "12.345"
                                  << "12.34";
    QTest::newRow("no decimals rejects the dot") << 2 << "12.345"
                                                 << "12345";
    QTest::newRow("one decimal") << 3 << "0.55"
                                 << "0.5";
    QTest::newRow("five decimals") << 7 << "1.1234567"
                                   << "1.12345";
    QTest::newRow("minus only first") << 4 << "-1-2"
                                      << "-12";
    // The second dot is refused but the 3 after it is accepted, so 1.2 becomes 1.23.
    QTest::newRow("second dot") << 5 << "1.2.3"
                                << "1.23";
    QTest::newRow("letters and apostrophe") << 4 << "1a'b2"
                                            << "12";
    QTest::newRow("grid kind 24") << 24 << "12.345"
                                  << "12.34";
    QTest::newRow("grid kind 22") << 22 << "7.5"
                                  << "75";
    QTest::newRow("other kind takes all but apostrophe") << 1 << "ab'c"
                                                         << "abc";
}

void TestUtilities::numericKeySequences()
{
    QFETCH(int, kind);
    QFETCH(QString, keys);
    QFETCH(QString, result);
    QCOMPARE(typeKeys(keys, kind), result);
}

void TestUtilities::numericKeyWithSelection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accepted");
    // The number already has its two decimals, so a digit would be refused here; a control
    // character such as backspace has to get through all the same.
    QTest::newRow("control key passes") << "1.23" << 4 << 0 << "\b" << 4 << true;
    QTest::newRow("minus replacing selected minus") << "-12" << 0 << 1 << "-" << 4 << true;
    QTest::newRow("minus inside") << "12" << 1 << 0 << "-" << 4 << false;
    QTest::newRow("dot over selected dot") << "1.2" << 1 << 1 << "." << 4 << true;
    // The filter judges the text as it would be after the key. A dot after the 1 gives 1.234 with
    // three decimals and is refused; one place further on it gives 12.34 and is accepted.
    QTest::newRow("dot leaving too many decimals") << "1234" << 1 << 0 << "." << 4 << false;
    QTest::newRow("dot with two after") << "1234" << 2 << 0 << "." << 4 << true;
    // The selection covers "-1", so the result would be ".2", and a dot may not come first.
    QTest::newRow("dot over minus selection") << "-12" << 0 << 2 << "." << 4 << false;
    QTest::newRow("digit before dot") << "1.23" << 0 << 0 << "9" << 4 << true;
    // The selected 3 is replaced, giving 1.29, still two decimals. Without a selection, the next
    // row would give 1.239 and is refused.
    QTest::newRow("digit replacing a decimal") << "1.23" << 3 << 1 << "9" << 4 << true;
    QTest::newRow("digit past decimals") << "1.23" << 4 << 0 << "9" << 4 << false;
}

void TestUtilities::numericKeyWithSelection()
{
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, key);
    QFETCH(int, kind);
    QFETCH(bool, accepted);
    QCOMPARE(AcceptNumericKey({text, selStart, selLength}, key.at(0), kind), accepted);
}

QTEST_GUILESS_MAIN(TestUtilities)
#include "tst_utilities.moc"
