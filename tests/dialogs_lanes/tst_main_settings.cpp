#include "DialogDriving.h"
#include "TestRoot.h"

#include "app/MainWindow.h"
#include "dialogs/FrmConfig_carCamera.h"
#include "foundation/Utilities.h"

#include <QPushButton>

using namespace doruvura;

class TestMainSettings : public QObject {
    Q_OBJECT
private slots:
    void wrongPasswordOpensNothing();
    void laneSettingsAreStoredAndSetTheClock();
    void otherShortcutsOpenTheirDialogs();
    void askYesNo();
    void exitButtonNeedsThePassword();
};

namespace {
// The console window, its first tick far away, in a fresh program folder.
struct Console {
    TestRoot root;
    std::unique_ptr<TFrmMain_dozeriVuvezi> window;
    Console()
    {
        ConsoleOptions options;
        options.firstTickMs = 3600000;
        window = std::make_unique<TFrmMain_dozeriVuvezi>(options);
        window->show();
    }
};

ModalDriver::Action typePassword(const QString& digits)
{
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
    driver.expect("TFrmPasswordUpdate", [](QWidget* keypad) {
        typePassword(QStringLiteral("123"))(keypad);
        QTest::keyClick(keypad, Qt::Key_Escape);
    });
    QTest::keyClick(console.window.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(driver.done());
    QCOMPARE(capture.messages, QStringList{QStringLiteral("操作密码 错误！")});
    QTest::qWait(100);
    QCOMPARE(driver.seen, QStringList{QStringLiteral("doruvura::TFrmPasswordUpdate")});
}

void TestMainSettings::laneSettingsAreStoredAndSetTheClock()
{
    MessageCapture capture;
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
    window.settings().weightIP = QStringLiteral("192.168.1.20");
    // The digest comes from the platform session; a stored upper-case digest still matches.
    window.platformSession().OperatePasswordHash = Md5Lower(Md5Lower(QStringLiteral("2468"))).toUpper();

    ModalDriver driver;
    QString shownWeightIp;
    QString logoUrl;
    driver.expect("TFrmPasswordUpdate", typePassword(QStringLiteral("2468")));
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

    QCOMPARE(window.weightTimer().interval(), 700);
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
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(driver.done());
    QCOMPARE(window.weightTimer().interval(), 700);
    QCOMPARE(stored("weightIPRate"), QStringLiteral("700"));
}

void TestMainSettings::otherShortcutsOpenTheirDialogs()
{
    Console console;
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
    QVERIFY(console.window->AskYesNo(QStringLiteral("是否下载更新？")));
    QCOMPARE(question, QStringLiteral("是否下载更新？"));
    driver.expect("TFrmChoiseMessage3", pressEscape());
    QVERIFY(!console.window->AskYesNo(QStringLiteral("是否下载更新？")));
}

void TestMainSettings::exitButtonNeedsThePassword()
{
    Console console;
    TFrmMain_dozeriVuvezi& window = *console.window;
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

QTEST_MAIN(TestMainSettings)
#include "tst_main_settings.moc"
