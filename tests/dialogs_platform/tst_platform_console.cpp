#include "PlatformRig.h"

#include "app/MainWindow.h"
#include "app/ScreenPanel.h"
#include "dialogs/DocumentOpener.h"
#include "dialogs/FrmVersion.h"
#include "dialogs/PlatformAddresses.h"

#include <QRadioButton>

using namespace doruvura;

class TestPlatformConsole : public QObject {
    Q_OBJECT
private slots:
    void platformWizardIsStoredWhenConfirmed();
    void platformWizardThatCannotBeSavedStaysOpen();
    void addressSwitchLogsInAndIsStored();
    // Last: "是" ends the application.
    void versionDialogFromTheDeviceNumber();
};

namespace {
// Notes the address and reports success, so no file manager starts on the test machine and the
// caller carries on as after a real opening.
struct RecordingOpener : DocumentOpener {
    QList<QUrl> opened;
    bool open(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};

// The console window in the rig's program folder, talking to the rig's platform stand-in.
struct Console {
    // The order of the members matters: the rig creates the folder and starts the server before
    // the window exists, and the window is destroyed before the opener and the rig.
    PlatformRig rig;
    MessageCapture capture;
    RecordingOpener opener;
    std::unique_ptr<TFrmMain_dozeriVuvezi> window;
    Console()
    {
        ConsoleOptions options;
        options.firstTickMs = 3600000;
        window = std::make_unique<TFrmMain_dozeriVuvezi>(options);
        window->setDocumentOpener(opener);
        // Just the address is handed over; account and password stay as the window set them up
        // until a test fills them.
        window->platformSession().PlatformUrl = rig.sim.baseUrl();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
};

// A key that was never written reads as an empty string, which the cancelled wizard run relies on.
QString stored(const char* key)
{
    QString value;
    AccessFormSetting(QString::fromLatin1(kMainSection), QString::fromLatin1(key), value, SettingsMode::Read);
    return value;
}

ModalDriver::Action typeOperationPassword()
{
    return [](QWidget* keypad) {
        QTest::keyClicks(child<QLineEdit>(keypad, "edt_tareWeigh"), QStringLiteral("908172"));
        QTest::keyClick(child<QLineEdit>(keypad, "edt_tareWeigh"), Qt::Key_Return);
    };
}
// Clicks once the driver's step has returned, so that the driver can act on a dialog the click
// opens (a timer's slot does not run again inside itself).
void clickLater(QWidget* dialog, const char* button)
{
    // The dialog is also the timer's context object: if it is destroyed before the timer fires,
    // the click is dropped instead of reaching a dead widget.
    QTimer::singleShot(0, dialog, [dialog, button] { click(dialog, button); });
}
} // namespace

void TestPlatformConsole::platformWizardIsStoredWhenConfirmed()
{
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
    QVERIFY(!window.settings().machineCode.isEmpty());
    // The machine code doubles as the device number of the archive, and the wizard shows it again
    // in edt_deviceId.
    QCOMPARE(window.deviceArchive().code, window.settings().machineCode);

    // Cancelled after "下一步": the session changed in memory, the file did not.
    ModalDriver driver;
    driver.expect("TFrmPasswordUpdate", typeOperationPassword());
    driver.expect("TFrmConfig_dozeriVuvezi", [](QWidget* wizard) {
        click(wizard, "BtnLoginTissue");
        setField(wizard, QStringLiteral("edt_loginPwd"), QStringLiteral("888888"));
        click(wizard, "Btn5");
        QTest::keyClick(wizard, Qt::Key_Escape);
    });
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QVERIFY(driver.done());
    // 101 is the first organisation fetched, which the list selects by itself. It stays in the
    // session although the wizard was cancelled.
    QCOMPARE(window.platformSession().LoginTissueId, QStringLiteral("101"));
    QCOMPARE(stored("PW_LoginTissueId"), QString());

    // Confirmed with "完成": every PW_ key is written, the password protected.
    QString shownDeviceId;
    driver.expect("TFrmPasswordUpdate", typeOperationPassword());
    driver.expect("TFrmConfig_dozeriVuvezi", [&shownDeviceId](QWidget* wizard) {
        shownDeviceId = fieldText(wizard, "edt_deviceId");
        click(wizard, "BtnLoginTissue");
        // Takes the second organisation, 102. The stored id can then come from this run alone,
        // since the cancelled one had 101.
        chooseIndex(child<QComboBox>(wizard, "edt_loginTissue"), 1);
        setField(wizard, QStringLiteral("edt_loginPwd"), QStringLiteral("888888"));
        click(wizard, "Btn5");
        click(wizard, "Btn7");
    });
    QTest::keyClick(&window, Qt::Key_F2, Qt::ControlModifier);
    QVERIFY(driver.done());
    QCOMPARE(shownDeviceId, window.settings().machineCode);
    QCOMPARE(stored("PW_PlatformUrl"), console.rig.sim.baseUrl());
    QCOMPARE(stored("PW_LoginUser"), QStringLiteral("Admin"));
    QCOMPARE(stored("PW_LoginTissueId"), QStringLiteral("102"));
    QCOMPARE(stored("PW_LoginTissueName"), QStringLiteral("Ormel收料"));
    // Two checks on the password: the stored value carries the enc1: mark, and the raw file must
    // not contain the MD5 digest that the session holds.
    QVERIFY(stored("PW_LoginPwd").startsWith(QStringLiteral("enc1:")));
    QVERIFY(!console.rig.root.read(QStringLiteral("bin/FormLayout.ini"))
                 .contains(Md5Lower(QStringLiteral("888888")).toLatin1()));
    // One message for each "下一步", in the cancelled run and in the confirmed one; "完成" adds none.
    QCOMPARE(console.capture.messages, (QStringList{QStringLiteral("登录成功"), QStringLiteral("登录成功")}));
}

// "完成" with a folder in place of the settings file: the wizard says why and stays open.
void TestPlatformConsole::platformWizardThatCannotBeSavedStaysOpen()
{
    Console console;
    const QString file = console.rig.root.path(QStringLiteral("bin/FormLayout.ini"));
    // A directory under the file's name makes the save fail; the login before it does not depend
    // on the file and still succeeds.
    QVERIFY(QFile::remove(file) && QDir().mkpath(file));
    ModalDriver driver;
    bool stayedOpen = false;
    driver.expect("TFrmPasswordUpdate", typeOperationPassword());
    driver.expect("TFrmConfig_dozeriVuvezi", [&stayedOpen](QWidget* wizard) {
        click(wizard, "BtnLoginTissue");
        setField(wizard, QStringLiteral("edt_loginPwd"), QStringLiteral("888888"));
        click(wizard, "Btn5");
        click(wizard, "Btn7");
        // Read before Escape closes the wizard, otherwise it would be false in either case.
        stayedOpen = wizard->isVisible();
        QTest::keyClick(wizard, Qt::Key_Escape);
    });
    QTest::keyClick(console.window.get(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(driver.done());
    QVERIFY(stayedOpen);
    // The last message is the one to look at, because the login of "下一步" has already reported
    // success before the save fails.
    QVERIFY2(console.capture.messages.last().startsWith(QStringLiteral("设置保存失败")) &&
                 console.capture.messages.last().contains(file),
             qPrintable(console.capture.messages.join(QLatin1Char('|'))));
}

void TestPlatformConsole::addressSwitchLogsInAndIsStored()
{
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
    // Fills the rig's session, so the three account fields are copied into the window's session
    // below.
    console.rig.storeAccount();
    PlatformSession& session = window.platformSession();
    session.LoginUser = console.rig.session.LoginUser;
    session.LoginTissueId = console.rig.session.LoginTissueId;
    session.LoginPwd = console.rig.session.LoginPwd;
    // The current address answers nobody. A successful login therefore proves that the newly
    // chosen address was used.
    session.PlatformUrl = closedLoopbackUrl();
    QString siteValue = console.rig.sim.baseUrl();
    AccessFormSetting(QString::fromLatin1(kWeightUrlSection), QString::fromLatin1(kPublicUrl2Key), siteValue,
                      SettingsMode::Write);

    ModalDriver driver;
    QString current;
    driver.expect("TFrmPasswordUpdate", typeOperationPassword());
    driver.expect("TFrmWeightUrl", [&current](QWidget* dialog) {
        current = fieldText(dialog, "edt_serverIp");
        QRadioButton* entry = dialog->findChildren<QRadioButton*>().value(2);
        // Clicks near the left edge, on the round mark. The button can be wider than its text, and
        // a click in the empty part would not select it.
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(10, entry->height() / 2));
        click(dialog, "BtnThree");
    });
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(driver.done());
    QCOMPARE(current, closedLoopbackUrl());
    QCOMPARE(console.capture.messages, QStringList{QStringLiteral("登录成功")});
    QCOMPARE(session.PlatformUrl, console.rig.sim.baseUrl());
    QCOMPARE(stored("PW_PlatformUrl"), console.rig.sim.baseUrl());
}

void TestPlatformConsole::versionDialogFromTheDeviceNumber()
{
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
    auto* deviceNumber = child<ClickableLabel>(&window, "edt_MachineCode");
    // An empty file will do: what gets opened below is the folder that holds it, not the archive
    // itself.
    QFile archive(console.rig.root.path(QStringLiteral("quorCementCamera21.12.23.109.zip")));
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.close();

    // "否": the dialog stays, the console runs on after it is closed.
    ModalDriver driver;
    QString version;
    driver.expect("TFrmVersion", [&version](QWidget* dialog) {
        version = fieldText(dialog, "edt_version");
        clickLater(dialog, "BtnExeSave");
    });
    driver.expect("TFrmChoiseMessage3", [](QWidget* box) { click(box, "BtnClose"); });
    // The version dialog is expected a second time, because it is the active modal dialog again
    // once the question box has closed.
    driver.expect("TFrmVersion", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    QTest::mouseDClick(deviceNumber, Qt::LeftButton);
    // Polls instead of checking once, since part of the steps run from a timer.
    QTRY_VERIFY(driver.done());
    QCOMPARE(version, QStringLiteral("v1.21.12.23.109"));
    // The folder is opened even when the answer is "否", so there is one entry here and a second
    // after the next round.
    QCOMPARE(console.opener.opened, QList<QUrl>{QUrl::fromLocalFile(console.rig.root.dir.path())});
    QVERIFY(window.isVisible());

    // "是": the folder opens and the console ends.
    driver.expect("TFrmVersion", [](QWidget* dialog) { clickLater(dialog, "BtnExeSave"); });
    driver.expect("TFrmChoiseMessage3", [](QWidget* box) { click(box, "BtnSave"); });
    QTest::mouseDClick(deviceNumber, Qt::LeftButton);
    QTRY_VERIFY(driver.done());
    QCOMPARE(console.opener.opened.size(), 2);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestPlatformConsole)
#include "tst_platform_console.moc"
