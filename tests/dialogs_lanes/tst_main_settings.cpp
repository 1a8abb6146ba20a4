/*
 * Plays the operator in front of the console window: a shortcut or button starts a password keypad
 * and then a settings dialog, and a ModalDriver works through the steps queued for them. The steps
 * are queued before the key or click, because the tests check done() directly after it.
 * MessageCapture collects the message texts, and the window's settings, its timer and the settings
 * file in a temporary program folder show what took effect. A refused password, a cancelled dialog
 * or a failed save must leave those as they were.
 */
#include "DialogDriving.h"
#include "TestRoot.h"

#include "app/MainWindow.h"
#include "app/MemoView.h"
#include "dialogs/FrmConfig_carCamera.h"
#include "foundation/SecretBox.h"
#include "foundation/Utilities.h"

#include <QPushButton>
#include <QScopeGuard>

using namespace doruvura;

// Each slot makes its own program folder and window, so no test relies on settings an earlier one
// saved.
class TestMainSettings : public QObject {
    Q_OBJECT
private slots:
    void wrongPasswordOpensNothing();
    void laneSettingsAreStoredAndSetTheClock();
    void laneSettingsThatCannotBeSavedKeepTheDialogOpen();
    void unreadablePasswordsAreReportedAtStart();
    void otherShortcutsOpenTheirDialogs();
    void askYesNo();
    void exitButtonNeedsThePassword();
};

namespace {
// The console window, its first tick far away, in a fresh program folder.
struct Console {
    // Declared before the window so that it is destroyed after it: the program folder outlasts the
    // window that uses it.
    TestRoot root;
    std::unique_ptr<TFrmMain_dozeriVuvezi> window;
    Console()
    {
        ConsoleOptions options;
        // 3600000 ms is one hour, so the first tick does not come due while a test is running.
        options.firstTickMs = 3600000;
        window = std::make_unique<TFrmMain_dozeriVuvezi>(options);
        window->show();
    }
};

ModalDriver::Action typePassword(const QString& digits)
{
    // The digits are captured by value because the step runs later, when the keypad appears and
    // this function has long returned.
    return [digits](QWidget* keypad) {
        QTest::keyClicks(child<QLineEdit>(keypad, "edt_tareWeigh"), digits);
        QTest::keyClick(child<QLineEdit>(keypad, "edt_tareWeigh"), Qt::Key_Return);
    };
}

ModalDriver::Action pressEscape()
{
    return [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
}
} // namespace

void TestMainSettings::wrongPasswordOpensNothing()
{
    MessageCapture capture;
    Console console;
    ModalDriver driver;
    // One step does both: it enters wrong digits and then leaves with Escape, so the modal keypad
    // is not left waiting after the refusal.
    driver.expect("TFrmPasswordUpdate", [](QWidget* keypad) {
        typePassword(QStringLiteral("123"))(keypad);
        QTest::keyClick(keypad, Qt::Key_Escape);
    });
    QTest::keyClick(console.window.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(driver.done());
    QCOMPARE(capture.messages, QStringList{QStringLiteral("操作密码 错误！")});
    // Gives a settings dialog that might open late the time to appear; it would then be listed in
    // driver.seen beside the keypad.
    QTest::qWait(100);
    QCOMPARE(driver.seen, QStringList{QStringLiteral("doruvura::TFrmPasswordUpdate")});
}

void TestMainSettings::laneSettingsAreStoredAndSetTheClock()
{
    MessageCapture capture;
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
    // Set in memory and not in the file, so finding it in edt_weightIp shows that the dialog is
    // filled from the window's live settings.
    window.settings().weightIP = QStringLiteral("192.168.1.20");
    // The digest comes from the platform session; a stored upper-case digest still matches.
    window.platformSession().OperatePasswordHash = Md5Lower(Md5Lower(QStringLiteral("2468"))).toUpper();

    ModalDriver driver;
    QString shownWeightIp;
    QString logoUrl;
    driver.expect("TFrmPasswordUpdate", typePassword(QStringLiteral("2468")));
    // Capturing by reference is fine here, as the step runs while the key click below is still in
    // progress and the locals are alive.
    driver.expect("TFrmConfig_carCamera", [&](QWidget* dialog) {
        shownWeightIp = fieldText(dialog, QStringLiteral("edt_weightIp"));
        logoUrl = qobject_cast<TFrmConfig_carCamera*>(dialog)->logoUrl();
        setField(dialog, QStringLiteral("edt_weightIPRate"), QStringLiteral("700"));
        setField(dialog, QStringLiteral("edt_weight_aleftIp"), QStringLiteral("192.168.1.11"));
        setField(dialog, QStringLiteral("cmbb_weight_aleftScreen"), QStringLiteral("3"));
        setField(dialog, QStringLiteral("ckb_outputOpenGate"), QStringLiteral("1"));
        click(dialog, "BtnYes");
    });
    QTest::keyClick(&window, Qt::Key_F1, Qt::ControlModifier);
    QVERIFY2(driver.done(), qPrintable(capture.messages.join(QLatin1Char('|'))));
    QCOMPARE(shownWeightIp, QStringLiteral("192.168.1.20"));
    QCOMPARE(logoUrl, QStringLiteral("http://127.0.0.1:26000/logo.jpg"));

    // The rate field is taken as milliseconds: "700" typed in the dialog becomes an interval of
    // 700.
    QCOMPARE(window.weightTimer().interval(), 700);
    // Reads through AccessFormSetting instead of window.settings(), so the checks see what was
    // saved. Field and key names differ: edt_weight_aleftIp ends up under aLeftIP.
    const auto stored = [](const char* key) {
        QString value;
        AccessFormSetting(QString::fromLatin1(kMainSection), QString::fromLatin1(key), value, SettingsMode::Read);
        return value;
    };
    QCOMPARE(stored("weightIPRate"), QStringLiteral("700"));
    QCOMPARE(stored("aLeftIP"), QStringLiteral("192.168.1.11"));
    QCOMPARE(stored("aLeftScreen"), QStringLiteral("3"));
    QCOMPARE(stored("outputOpenGate"), QStringLiteral("1"));

    // Cancelled: nothing is stored, the clock keeps its interval.
    driver.expect("TFrmPasswordUpdate", typePassword(QStringLiteral("2468")));
    driver.expect("TFrmConfig_carCamera", [](QWidget* dialog) {
        setField(dialog, QStringLiteral("edt_weightIPRate"), QStringLiteral("900"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // The first round came in by Ctrl+F1, this one by Ctrl+Q; both lead to the same keypad and
    // dialog.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(driver.done());
    QCOMPARE(window.weightTimer().interval(), 700);
    QCOMPARE(stored("weightIPRate"), QStringLiteral("700"));
}

// The operator learns why, and keeps what was typed: the dialog stays open until the file can be
// written, and nothing takes effect before.
void TestMainSettings::laneSettingsThatCannotBeSavedKeepTheDialogOpen()
{
    MessageCapture capture;
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
    const QString file = console.root.path("bin/FormLayout.ini");
    // The removal must succeed, so the console has to have created the file by now. A directory of
    // that name then makes opening it for writing fail.
    QVERIFY(QFile::remove(file) && QDir().mkpath(file)); // a folder in place of the settings file

    ModalDriver driver;
    bool stayedOpen = false;
    QString clockWhileOpen;
    // No digest was put into the platform session here, and these are the digits the keypad
    // accepts in that case.
    driver.expect("TFrmPasswordUpdate", typePassword(QStringLiteral("908172")));
    driver.expect("TFrmConfig_carCamera", [&](QWidget* dialog) {
        setField(dialog, QStringLiteral("edt_weightIPRate"), QStringLiteral("900"));
        click(dialog, "BtnYes");
        stayedOpen = dialog->isVisible();
        // Sampled between the two confirms: the dialog shows 900 while the window still has to
        // hold 700.
        clockWhileOpen = window.settings().weightIPRate;
        // Clears the obstacle while the dialog is open, so the second click repeats the same save
        // with the values already typed.
        QVERIFY(QDir(file).removeRecursively());
        click(dialog, "BtnYes");
    });
    QTest::keyClick(&window, Qt::Key_F1, Qt::ControlModifier);
    QVERIFY(driver.done());
    QVERIFY(stayedOpen);
    QCOMPARE(clockWhileOpen, QStringLiteral("700"));
    // One message for two confirms: the failed save reports, the successful one is silent.
    QCOMPARE(capture.messages.size(), 1);
    QVERIFY2(capture.messages.first().startsWith(QStringLiteral("设置保存失败")) &&
                 capture.messages.first().contains(file),
             qPrintable(capture.messages.first()));
    // The failure also has to reach the error log, not just the operator's message.
    QFile errors(logs().namedLogPath(QStringLiteral("ErrorLog")));
    QVERIFY(errors.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(errors.readAll()).contains(QStringLiteral("设置保存失败")));
    // The second confirm saved and applied the values.
    QCOMPARE(window.settings().weightIPRate, QStringLiteral("900"));
    QCOMPARE(window.weightTimer().interval(), 900);
    QString stored;
    QVERIFY(AccessFormSetting(QString::fromLatin1(kMainSection), QStringLiteral("weightIPRate"), stored,
                              SettingsMode::Read));
    QCOMPARE(stored, QStringLiteral("900"));
}

// Passwords sealed with another key: the console starts, says so once in its memo, and keeps them.
void TestMainSettings::unreadablePasswordsAreReportedAtStart()
{
    TestRoot root;
    // Sealed with a key file of its own, other.key, so the console cannot open the value with its
    // own key.
    const QString sealed = SecretBox(root.path("other.key")).protect(QStringLiteral("platformSecretPw"));
    QVERIFY(QDir().mkpath(root.path("bin")));
    QFile file(root.path("bin/FormLayout.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file must be complete before the window is constructed, because the test looks at what
    // start-up alone leaves in the memo.
    file.write(("[FRMMAIN_DOZERIVUVEZI]\nMACHINECODE=M-1\nPW_LOGINPWD=" + sealed + "\n").toUtf8());
    file.close();

    ConsoleOptions options;
    options.firstTickMs = 3600000;
    TFrmMain_dozeriVuvezi window(options);
    auto* memo = window.findChild<MemoView*>(QStringLiteral("edt_memo"));
    QVERIFY(memo);
    QStringList lines;
    // The first 15 characters of a memo line are its time stamp; they are cut off so that the text
    // can be compared exactly.
    for (qsizetype row = 0; row < memo->lineCount(); ++row)
        lines << memo->line(row).mid(15); // without the stamp
    QCOMPARE(lines.count(QStringLiteral("读取失败 保存的密码(后台登录密码) 请重新输入")), 1);
    // An unreadable password becomes an empty one in the session; the sealed text must not be used
    // as if it were the password.
    QVERIFY(window.platformSession().LoginPwd.isEmpty());
}

void TestMainSettings::otherShortcutsOpenTheirDialogs()
{
    Console console;
    // Each dialog has two shortcuts, a function key and a letter. One console serves the whole
    // table, while each row gets a new driver so that seen starts empty.
    for (const auto& [key, name, dialog] :
         {std::tuple{Qt::Key_F2, "Ctrl+F2", "TFrmConfig_dozeriVuvezi"},
          std::tuple{Qt::Key_W, "Ctrl+W", "TFrmConfig_dozeriVuvezi"},
          std::tuple{Qt::Key_F5, "Ctrl+F5", "TFrmWeightUrl"}, std::tuple{Qt::Key_T, "Ctrl+T", "TFrmWeightUrl"},
          std::tuple{Qt::Key_F3, "Ctrl+F3", "TFrmVehicleRecords"},
          std::tuple{Qt::Key_E, "Ctrl+E", "TFrmVehicleRecords"}}) {
        ModalDriver driver;
        driver.expect("TFrmPasswordUpdate", typePassword(QStringLiteral("908172")));
        driver.expect(dialog, pressEscape());
        QTest::keyClick(console.window.get(), key, Qt::ControlModifier);
        QVERIFY2(driver.done(), name);
        // A short wait before counting: two dialogs are right, the keypad and its target, and a
        // shortcut that fired twice would add more.
        QTest::qWait(60);
        QCOMPARE(driver.seen.size(), 2);
    }
    // Without Ctrl the letters are ordinary keys.
    ModalDriver driver;
    QTest::keyClick(console.window.get(), Qt::Key_Q);
    QTest::qWait(60);
    QVERIFY(driver.seen.isEmpty());

    // The status bar's "车辆记录" asks the password too; without it nothing opens.
    auto* records = console.window->findChild<QPushButton*>(QStringLiteral("BtnRecords"));
    QCOMPARE(records->text(), QStringLiteral("车辆记录"));
    ModalDriver refused;
    refused.expect("TFrmPasswordUpdate", pressEscape());
    QTest::mouseClick(records, Qt::LeftButton);
    QVERIFY(refused.done());
    QTest::qWait(60);
    QCOMPARE(refused.seen, QStringList{"doruvura::TFrmPasswordUpdate"});
    ModalDriver opened;
    opened.expect("TFrmPasswordUpdate", typePassword(QStringLiteral("908172")));
    opened.expect("TFrmVehicleRecords", pressEscape());
    QTest::mouseClick(records, Qt::LeftButton);
    QVERIFY(opened.done());
}

void TestMainSettings::askYesNo()
{
    Console console;
    ModalDriver driver;
    QString question;
    driver.expect("TFrmChoiseMessage3", [&question](QWidget* box) {
        question = child<QPlainTextEdit>(box, "edt_msg")->toPlainText();
        click(box, "BtnSave");
    });
    // AskYesNo returns after the box has closed, so its result already reflects the step: BtnSave
    // gives true, Escape below gives false.
    QVERIFY(console.window->AskYesNo(QStringLiteral("是否下载更新？")));
    QCOMPARE(question, QStringLiteral("是否下载更新？"));
    driver.expect("TFrmChoiseMessage3", pressEscape());
    QVERIFY(!console.window->AskYesNo(QStringLiteral("是否下载更新？")));
}

void TestMainSettings::exitButtonNeedsThePassword()
{
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
    // The window must really be visible first, otherwise the check after the closing click would
    // prove nothing.
    QTRY_VERIFY(window.isVisible());
    ModalDriver driver;
    driver.expect("TFrmPasswordUpdate", pressEscape());
    click(&window, "BtnClose");
    QVERIFY(driver.done());
    QVERIFY(window.isVisible());

    driver.expect("TFrmPasswordUpdate", typePassword(QStringLiteral("908172")));
    click(&window, "BtnClose");
    QVERIFY(driver.done());
    QVERIFY(!window.isVisible());
}

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestMainSettings)
#include "tst_main_settings.moc"
