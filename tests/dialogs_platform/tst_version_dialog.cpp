/*
 * Tests the version dialog and the downloader behind it: the verdict on a published version, the
 * download address, saving the archive, the closing question, and failed or cancelled transfers. A
 * loopback HTTP server runs on its own thread for the whole run, and the first folder in a
 * request's path picks how it behaves. Most tests build a ShownVersion in a fresh folder, click
 * buttons while a ModalDriver stands by for question boxes, then read back labels, files and
 * recorded URLs. The server has to be started before base_ is used, and stopping_ has to be raised
 * before the server is stopped and its thread joined.
 */
#include "../dialogs_lanes/DialogDriving.h"
#include "TestRoot.h"

#include "backoffice/CurlDownload.h"
#include "dialogs/DocumentOpener.h"
#include "dialogs/FrmVersion.h"
#include "ledger/LedgerCheckpoint.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <thread>

using namespace doruvura;

// Qt Test runs the private slots as tests, with initTestCase first and cleanupTestCase last. A
// slot ending in _data fills a table, and the slot of the same name without that ending runs once
// per row. startArchiveServer is not a slot, so it is not taken for a test.
class TestVersionDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void emptyConfiguration();
    void showsTheSigningPublicKey();
    void versionComparison_data();
    void versionComparison();
    void addressComposition_data();
    void addressComposition();
    void handPlacedArchiveNo();
    void handPlacedArchiveYes();
    void downloadCompletes();
    void brokenDownloads_data();
    void brokenDownloads();
    void escapeCancelsADownload();
    void downloaderRefusesOtherSchemesAndKeepsTheTarget();

private:
    void startArchiveServer();
    QString base_; // http://127.0.0.1:P/
    httplib::Server server_;
    std::thread listener_;
    // Written by the test thread and read inside response handlers on the server's threads, hence
    // atomic.
    std::atomic<bool> stopping_{false};
};

namespace {
constexpr auto kCurrent = "21.12.23.109";
constexpr auto kPublished = "21.12.24.1";
// 300,004 bytes in all, so a transfer cut into 16,384-byte pieces takes many writes and can be
// broken off in the middle.
const QByteArray kArchiveBytes = QByteArray("PK\x03\x04", 4) + QByteArray(300000, 'z');

// Records what would have been opened on the desktop.
struct RecordingOpener : DocumentOpener {
    QList<QUrl> opened;
    bool open(const QUrl& url) override
    {
        // The URL is recorded before it is judged, so a refused one shows up in the list too. An
        // empty list therefore means that no opening was even tried.
        opened << url;
        return IsOpenableUrl(url);
    }
};

// The version dialog in a fresh program folder, shown as the main window shows it.
struct ShownVersion {
    // Members are destroyed in reverse order: the dialog goes first, while the opener it reports
    // to and the folder it works in still exist.
    TestRoot root;
    PlatformSession session;
    RecordingOpener opener;
    std::unique_ptr<TFrmVersion> dialog;

    explicit ShownVersion(const TPWBaseConfig& config = downloadConfig(), const QString& platformUrl = {})
    {
        // An empty platformUrl leaves the session's own default in place. The session has to be
        // final here, because the dialog receives it in its constructor on the next step.
        if (!platformUrl.isEmpty())
            session.PlatformUrl = platformUrl;
        dialog = std::make_unique<TFrmVersion>(QString::fromLatin1(kCurrent), session);
        dialog->setDownloadConfig(config);
        dialog->setOpener(opener);
        // Short limits keep the failing cases quick. The 400 ms read limit must stay below the 3 s
        // silence of the slow route and above the 50 ms gaps of the trickle route, or those tests
        // would no longer reach the path they are meant for.
        DownloadLimits limits;
        limits.connectTimeoutMs = 2000;
        limits.readTimeoutMs = 400;
        dialog->setDownloadLimits(limits);
        dialog->show();
        // Focus checks and key presses need an active window; without one
        // QApplication::focusWidget() may return null.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    }
    QString text(const char* name) const { return fieldText(dialog.get(), QString::fromLatin1(name)); }
    QString stateLine() const { return child<QLabel>(dialog.get(), "lbl_msg")->text(); }
    QUrl folderUrl() const { return QUrl::fromLocalFile(root.dir.path()); }
    // Lists plain files at the top of the folder; subfolders and hidden files are left out. Log
    // files in a subfolder thus do not disturb the checks for an empty folder.
    QStringList folderEntries() const { return QDir(root.dir.path()).entryList(QDir::Files); }
};

// Builds a configuration in which configName carries the site's base address and configValue3 the
// published version. The internet base, configValue2, stays as downloadConfig() gives it unless a
// test sets it.
TPWBaseConfig publishedAt(const QString& base, const QString& version = QString::fromLatin1(kPublished))
{
    TPWBaseConfig config = downloadConfig();
    config.configName = base;
    config.configValue3 = version;
    return config;
}

QString archiveName(const char* version)
{
    return QStringLiteral("quorCementCamera%1.zip").arg(QString::fromLatin1(version));
}
} // namespace

// Routes are registered before the listening thread starts, so the table of handlers is not
// changed while requests are served. A path that matches no route gets a 404, which the tests use
// through "missing/".
void TestVersionDialog::startArchiveServer()
{
    server_.Get("/pkg/.*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kArchiveBytes.toStdString(), "application/zip");
    });
    // Announces the whole archive and closes the connection half-way.
    server_.Get("/broken/.*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            size_t(kArchiveBytes.size()), "application/zip", [](size_t offset, size_t length, httplib::DataSink& sink) {
                // Half of the archive is 150,002 bytes. Nine pieces of 16,384 make 147,456, still
                // below it, so a tenth goes out; at offset 163,840 the provider returns false and
                // the connection ends short of the announced 300,004 bytes.
                if (offset >= size_t(kArchiveBytes.size() / 2))
                    return false;
                sink.write(kArchiveBytes.constData() + offset, std::min<size_t>(length, 16384));
                return true;
            });
    });
    // Sends a few bytes, then nothing for longer than the read time-out.
    server_.Get("/slow/.*", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(size_t(kArchiveBytes.size()), "application/zip",
                                      [this](size_t offset, size_t, httplib::DataSink& sink) {
                                          // The first call sends 64 bytes, so the client has seen
                                          // a response begin. The next call comes with offset 64
                                          // and falls into the silent loop.
                                          if (offset == 0)
                                              return sink.write(kArchiveBytes.constData(), 64);
                                          // Up to 150 naps of 20 ms, 3 s in total. Looking at
                                          // stopping_ between naps lets the handler finish early
                                          // when the run is being shut down.
                                          for (int i = 0; i < 150 && !stopping_; ++i)
                                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                          return false;
                                      });
    });
    // One byte every 50 ms, of no announced size, until the client goes away.
    server_.Get("/trickle/.*", [this](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Returning false ends the response. That happens at shutdown, or when the write fails
            // because the client has gone.
            return !stopping_ && sink.write("z", 1);
        });
    });
    // The system picks a free port, so parallel runs do not collide; a failed bind gives a
    // negative number. The port must be known before base_ can be composed.
    const int port = server_.bind_to_any_port("127.0.0.1");
    QVERIFY(port > 0);
    base_ = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
    listener_ = std::thread([this] { server_.listen_after_bind(); });
}

void TestVersionDialog::initTestCase()
{
    startArchiveServer();
}

void TestVersionDialog::cleanupTestCase()
{
    // The flag goes up first: the join below waits for the listening loop, which in turn waits for
    // handlers still running, and those leave their loops on seeing it.
    stopping_ = true;
    server_.stop();
    // If binding failed, no thread was started, and joining an empty std::thread would throw.
    if (listener_.joinable())
        listener_.join();
}

void TestVersionDialog::showsTheSigningPublicKey()
{
    QTemporaryDir config;
    const QString keyFile = config.filePath(QStringLiteral("signing.key"));
    // Points the key lookup at a file that does not exist yet, inside a temporary folder, so a
    // real key on the machine plays no part.
    qputenv("DORUVURA_SIGNING_KEY_FILE", QFile::encodeName(keyFile));
    {
        ShownVersion shown;
        QCOMPARE(shown.text("edt_publicKey"), QStringLiteral("无签名密钥")); // the dialog never makes one
        QVERIFY(!QFile::exists(keyFile));
    }
    // The file was just shown to be missing, so this load has to create the key. A second dialog
    // is then built, which must show the public half of that same key.
    const QString publicKey = SigningKey::load(keyFile, true)->publicKeyText();
    ShownVersion shown;
    QCOMPARE(shown.text("edt_publicKey"), publicKey);
    // The variable belongs to the whole process; left set, it would reach the dialogs of later
    // tests.
    qunsetenv("DORUVURA_SIGNING_KEY_FILE");
}

void TestVersionDialog::emptyConfiguration()
{
    ShownVersion shown;
    // The label puts "v1." before the version handed to the constructor, 21.12.23.109. With no
    // newer version published, the archive name and LatestVersion() fall back to that same
    // version.
    QCOMPARE(shown.text("edt_version"), QStringLiteral("v1.21.12.23.109"));
    QCOMPARE(shown.text("edt_exeUrl"), archiveName(kCurrent));
    QCOMPARE(shown.stateLine(), QStringLiteral(" 已经是 最新版！ "));
    QCOMPARE(shown.dialog->LatestVersion(), QString::fromLatin1(kCurrent));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("edt_version"));
    QVERIFY(!shown.dialog->CloseApplication());

    // The bare archive name is no web address: nothing is fetched, nothing asked.
    ModalDriver driver;
    click(shown.dialog.get(), "BtnExeSave");
    // Lets pending events run, so that a question box opened with a delay would still be noticed.
    QTest::qWait(60);
    QVERIFY(driver.seen.isEmpty());
    QVERIFY(shown.folderEntries().isEmpty());
    QVERIFY(shown.opener.opened.isEmpty());

    click(shown.dialog.get(), "BtnExe"); // only the folder opens
    QCOMPARE(shown.opener.opened, QList<QUrl>{shown.folderUrl()});
    shown.opener.opened.clear();
    click(shown.dialog.get(), "BtnHelp");
    click(shown.dialog.get(), "BtnDir");
    // The folder was found empty above, so the help document is not there, yet its URL is still
    // passed on: the dialog does not check for the file first.
    QCOMPARE(
        shown.opener.opened,
        (QList<QUrl>{QUrl::fromLocalFile(shown.root.path(QStringLiteral("无人地磅软件操作.doc"))), shown.folderUrl()}));
    QVERIFY(shown.dialog->isVisible());

    click(shown.dialog.get(), "SBtnClose");
    QVERIFY(!shown.dialog->isVisible());
    // Closing the dialog is not a request to end the program. CloseApplication() turns true in
    // handPlacedArchiveYes, where the question is answered with yes.
    QVERIFY(!shown.dialog->CloseApplication());
}

void TestVersionDialog::versionComparison_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("stateLine");
    QTest::newRow("none published") << ""
                                    << " 已经是 最新版！ ";
    QTest::newRow("same") << "21.12.23.109"
                          << " 已经是 最新版！ ";
    QTest::newRow("9 sorts after 12") << "21.9.1.1"
                                      << " 有新版可以更新！ v1.21.9.1.1";
    QTest::newRow("11 sorts after 109") << "21.12.23.11"
                                        << " 有新版可以更新！ v1.21.12.23.11";
    QTest::newRow("numerically newer, sorts before") << "21.12.23.1000"
                                                     << " 已经是 最新版！ ";
    QTest::newRow("shorter prefix") << "21.12.23.1"
                                    << " 已经是 最新版！ ";
    QTest::newRow("next year") << "22.1.1.1"
                               << " 有新版可以更新！ v1.22.1.1.1";
    QTest::newRow("10 sorts before 12") << "21.10.1.1"
                                        << " 已经是 最新版！ ";
}

void TestVersionDialog::versionComparison()
{
    QFETCH(QString, published);
    QFETCH(QString, stateLine);
    ShownVersion shown(publishedAt(QString(), published));
    QCOMPARE(shown.stateLine(), stateLine);
    // Checks the comparison function against the same row, taking the expected verdict from the
    // label text, so the function and the label cannot drift apart.
    QCOMPARE(IsNewerVersion(QString::fromLatin1(kCurrent), published), stateLine.contains(QStringLiteral("有新版")));
}

// Rows give platform address, site base, internet base and expected result. The site base is used
// for a platform on the site, the internet base for one outside; if the internet base is empty the
// site base steps in, and with neither the bare archive name remains.
void TestVersionDialog::addressComposition_data()
{
    QTest::addColumn<QString>("platformUrl");
    QTest::addColumn<QString>("siteBase");
    QTest::addColumn<QString>("internetBase");
    QTest::addColumn<QString>("address");
    const QString name = QStringLiteral("quorCementCamera21.12.24.1.zip");
    QTest::newRow("site platform: site base") << "http://192.168.1.10:26000/"
                                              << "http://192.168.1.10:8080/down/"
                                              << "https://dl.example.com/"
                                              << "http://192.168.1.10:8080/down/" + name;
    QTest::newRow("outside platform: internet base") << "http://203.0.113.10:26000/"
                                                     << "http://192.168.1.10:8080/down/"
                                                     << "https://dl.example.com/"
                                                     << "https://dl.example.com/" + name;
    QTest::newRow("outside platform, no internet base") << "http://203.0.113.10:26000/"
                                                        << "http://192.168.1.10:8080/down/"
                                                        << ""
                                                        << "http://192.168.1.10:8080/down/" + name;
    QTest::newRow("no bases") << "http://203.0.113.10:26000/"
                              << ""
                              << "" << name;
}

void TestVersionDialog::addressComposition()
{
    QFETCH(QString, platformUrl);
    QFETCH(QString, siteBase);
    QFETCH(QString, internetBase);
    QFETCH(QString, address);
    TPWBaseConfig config = publishedAt(siteBase);
    config.configValue2 = internetBase;
    ShownVersion shown(config, platformUrl);
    QCOMPARE(shown.text("edt_exeUrl"), address);
}

void TestVersionDialog::handPlacedArchiveNo()
{
    ShownVersion shown;
    // With nothing published, the dialog looks for the archive of the current version. Its
    // presence in the folder is what leads to the question; emptyConfiguration makes the same
    // click without the file and nothing is asked.
    QFile archive(shown.root.path(archiveName(kCurrent)));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write("placed by hand");
    archive.close();

    ModalDriver driver;
    QString question;
    // The answer must be registered before the click, because the click does not return until the
    // modal box has been closed.
    driver.expect("TFrmChoiseMessage3", [&question](QWidget* box) {
        question = child<QPlainTextEdit>(box, "edt_msg")->toPlainText();
        click(box, "BtnClose"); // "否"
    });
    click(shown.dialog.get(), "BtnExeSave");
    QVERIFY(driver.done());
    // Compared here and not in the callback, where a failed check would leave just the lambda and
    // let the test run on.
    QCOMPARE(question, QString::fromUtf8(TFrmVersion::kCloseQuestion));
    QVERIFY(shown.dialog->isVisible());
    QVERIFY(!shown.dialog->CloseApplication());
    // The folder is opened even when the answer is no, and the file placed by hand keeps its
    // content.
    QCOMPARE(shown.opener.opened, QList<QUrl>{shown.folderUrl()});
    QCOMPARE(shown.root.read(archiveName(kCurrent)), QByteArray("placed by hand"));
}

void TestVersionDialog::handPlacedArchiveYes()
{
    ShownVersion shown;
    QFile archive(shown.root.path(archiveName(kCurrent)));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    // Closed without a write, so the archive is 0 bytes long: its presence is enough for the
    // question, its content is not looked at.
    archive.close();

    ModalDriver driver;
    driver.expect("TFrmChoiseMessage3", [](QWidget* box) { click(box, "BtnSave"); });
    click(shown.dialog.get(), "BtnExeSave");
    QVERIFY(driver.done());
    QVERIFY(shown.dialog->CloseApplication());
    QVERIFY(!shown.dialog->isVisible());
    QCOMPARE(shown.opener.opened, QList<QUrl>{shown.folderUrl()});
}

void TestVersionDialog::downloadCompletes()
{
    ShownVersion shown(publishedAt(base_ + QStringLiteral("pkg/")));
    QCOMPARE(shown.stateLine(), QStringLiteral(" 有新版可以更新！ v1.21.12.24.1"));
    ModalDriver driver;
    // Answering no keeps the dialog open, which the web page step further down needs.
    driver.expect("TFrmChoiseMessage3", [](QWidget* box) { click(box, "BtnClose"); });
    click(shown.dialog.get(), "BtnExeSave");
    QVERIFY(driver.done());
    QCOMPARE(shown.folderEntries(), QStringList{archiveName(kPublished)}); // no temporary file left
    QCOMPARE(shown.root.read(archiveName(kPublished)), kArchiveBytes);
    QCOMPARE(shown.dialog->ArchivePath(), shown.root.path(archiveName(kPublished)));
    // The progress text shown during the transfer has given way to the version verdict again.
    QCOMPARE(shown.stateLine(), QStringLiteral(" 有新版可以更新！ v1.21.12.24.1"));

    // Opening the web page hands the address to the browser, then opens the folder.
    shown.opener.opened.clear();
    click(shown.dialog.get(), "BtnExe");
    QCOMPARE(shown.opener.opened,
             (QList<QUrl>{QUrl(base_ + QStringLiteral("pkg/") + archiveName(kPublished)), shown.folderUrl()}));
}

// Each row fails differently: fewer bytes than announced, a 404, a pause beyond the read limit,
// and a refused connection. "closed" is no folder on the server but a marker that the test turns
// into another address.
void TestVersionDialog::brokenDownloads_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("connection closed half-way") << "broken/";
    QTest::newRow("not found") << "missing/";
    QTest::newRow("server falls silent") << "slow/";
    QTest::newRow("nothing listens") << "closed";
}

void TestVersionDialog::brokenDownloads()
{
    QFETCH(QString, folder);
    const QString base = folder == QLatin1String("closed") ? QStringLiteral("http://127.0.0.1:9/") : base_ + folder;
    ShownVersion shown(publishedAt(base));
    ModalDriver driver;
    click(shown.dialog.get(), "BtnExeSave");
    QTest::qWait(60);
    QVERIFY(driver.seen.isEmpty()); // nothing offered
    QVERIFY(shown.folderEntries().isEmpty());
    QVERIFY(shown.opener.opened.isEmpty());
    QVERIFY(shown.dialog->isVisible());
    QVERIFY(!shown.dialog->Downloading());
    // namedLogPath gives a full path while root.read wants one relative to the folder, so the
    // folder and the slash after it are cut off. With the folder "/tmp/x", 6 characters long,
    // mid(7) turns "/tmp/x/a/b.log" into "a/b.log".
    const QByteArray log = shown.root.read(
        logs().namedLogPath(QString::fromLatin1(TFrmVersion::kLogName)).mid(shown.root.dir.path().size() + 1));
    QVERIFY2(log.contains(QStringLiteral("下载失败").toUtf8()), log.constData());
    // Buttons are switched off while a download runs, as escapeCancelsADownload shows, so a
    // failure has to switch them back on.
    for (const char* button : {"BtnExe", "BtnExeSave", "BtnHelp", "BtnDir"})
        QVERIFY(child<QWidget>(shown.dialog.get(), button)->isEnabled());
}

void TestVersionDialog::escapeCancelsADownload()
{
    ShownVersion shown(publishedAt(base_ + QStringLiteral("trickle/")));
    QString progress;
    bool buttonsOff = false;
    // Set before the click, since the click returns once the download is over and this one ends
    // only by being cancelled. The timer fires in the event loop that runs meanwhile; by 400 ms at
    // most about eight one-byte pieces have come in.
    QTimer::singleShot(400, shown.dialog.get(), [&] {
        progress = shown.stateLine();
        buttonsOff = !child<QWidget>(shown.dialog.get(), "BtnExeSave")->isEnabled();
        QTest::keyClick(shown.dialog.get(), Qt::Key_Escape);
    });
    ModalDriver driver;
    click(shown.dialog.get(), "BtnExeSave");
    QVERIFY2(progress.contains(QStringLiteral("正在下载")), qPrintable(progress));
    QVERIFY(buttonsOff);
    QVERIFY(shown.dialog->isVisible()); // Esc ended the download, not the dialog
    QVERIFY(shown.folderEntries().isEmpty());
    QVERIFY(driver.seen.isEmpty());
    QCOMPARE(shown.stateLine(), QStringLiteral(" 有新版可以更新！ v1.21.12.24.1"));
    // With no download left to cancel, the same key now closes the dialog.
    QTest::keyClick(shown.dialog.get(), Qt::Key_Escape);
    QVERIFY(!shown.dialog->isVisible());
}

void TestVersionDialog::downloaderRefusesOtherSchemesAndKeepsTheTarget()
{
    TestRoot root;
    const QString target = root.path(QStringLiteral("archive.zip"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The first three addresses are no HTTP addresses, the last of them having no scheme at all;
    // the other two reach the server and fail there. In all five cases the existing target must
    // keep its old content, so a partial body may not be written over it.
    for (const QString& address : {QStringLiteral("file:///etc/hostname"), QStringLiteral("ftp://127.0.0.1/x.zip"),
                                   QStringLiteral("quorCementCamera.zip"), base_ + QStringLiteral("missing/x.zip"),
                                   base_ + QStringLiteral("broken/x.zip")}) {
        const DownloadOutcome outcome = DownloadToFile(address, target);
        QVERIFY2(!outcome.completed, qPrintable(address));
        QVERIFY(!outcome.errorText.isEmpty());
        QCOMPARE(root.read(QStringLiteral("archive.zip")), QByteArray("old"));
    }
    // The same target is now replaced, which shows that the file was kept because of the failures
    // and not because it already existed.
    const DownloadOutcome complete = DownloadToFile(base_ + QStringLiteral("pkg/x.zip"), target);
    QVERIFY2(complete.completed, qPrintable(complete.errorText));
    QCOMPARE(complete.status, 200L);
    QCOMPARE(complete.bytes, kArchiveBytes.size());
    QCOMPARE(root.read(QStringLiteral("archive.zip")), kArchiveBytes);
    // One file in the folder means that neither the five failures nor the success left a temporary
    // file behind.
    QCOMPARE(QDir(root.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("archive.zip")});
}

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestVersionDialog)
#include "tst_version_dialog.moc"
