#include "DialogDriving.h"
#include "TestRoot.h"

#include "dialogs/FrmChoiseMessage3.h"
#include "dialogs/FrmPasswordUpdate.h"
#include "dialogs/NumericKeyFilter.h"
#include "foundation/Settings.h"
#include "foundation/Utilities.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>

using namespace doruvura;

class TestKeypads : public QObject {
    Q_OBJECT
private slots:
    void typingFilterDropsAllButDigits();
    void onScreenKeysInjectRealKeys();
    void confirm_data();
    void confirm();
    void enterAndEscape();
    void yesNoBox();
    void numericRules_data();
    void numericRules();
};

namespace {
QLineEdit* entryOf(TFrmPasswordUpdate& keypad)
{
    return child<QLineEdit>(&keypad, "edt_tareWeigh");
}
} // namespace

void TestKeypads::typingFilterDropsAllButDigits()
{
    TFrmPasswordUpdate keypad;
    keypad.show();
    QLineEdit* entry = entryOf(keypad);
    QTest::keyClicks(entry, QStringLiteral("9a0.8-1'7+2 b"));
    QCOMPARE(entry->text(), QStringLiteral("908172"));
    QCOMPARE(entry->echoMode(), QLineEdit::Password);
    QTest::keyClick(entry, Qt::Key_Backspace);
    QCOMPARE(entry->text(), QStringLiteral("90817"));
}

void TestKeypads::onScreenKeysInjectRealKeys()
{
    TFrmPasswordUpdate keypad;
    keypad.show();
    QLineEdit* entry = entryOf(keypad);
    // The keys reach the entry as key events: a filter on it sees every one of them.
    int keyPresses = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::KeyPress;
            return false;
        }
    } counter(keyPresses);
    entry->installEventFilter(&counter);
    for (const char* key : {"Btn9", "Btn0", "Btn8", "BtnBack", "Btn1", "Btn7", "Btn2"})
        click(&keypad, key);
    QCOMPARE(entry->text(), QStringLiteral("90172"));
    QCOMPARE(keyPresses, 7);
    click(&keypad, "BtnClear");
    QVERIFY(entry->text().isEmpty());
}

void TestKeypads::confirm_data()
{
    QTest::addColumn<QString>("expectedHash");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    const QString hash = MainSettings::defaultOperationPasswordHash();
    QTest::newRow("right password") << hash << "908172" << true << "";
    QTest::newRow("upper-case stored digest") << hash.toUpper() << "908172" << true << "";
    QTest::newRow("wrong password") << hash << "908173" << false << "操作密码 错误！";
    QTest::newRow("single digest is not the password")
        << Md5Lower(QStringLiteral("908172")) << "908172" << false << "操作密码 错误！";
    QTest::newRow("empty entry") << hash << "" << false << "操作密码 不能为空！";
    QTest::newRow("no expected digest") << ""
                                        << "5" << true << "";
}

void TestKeypads::confirm()
{
    QFETCH(QString, expectedHash);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    MessageCapture capture;
    TFrmPasswordUpdate keypad;
    keypad.setExpectedHash(expectedHash);
    keypad.show();
    QCOMPARE(keypad.windowTitle(), QStringLiteral("输入操作密码"));
    QCOMPARE(child<QLabel>(&keypad, "lbl_tareWeigh")->text(), QStringLiteral("请输入 操作密码："));
    QTest::keyClicks(entryOf(keypad), typed);
    click(&keypad, "BtnSave");
    QCOMPARE(keypad.Accepted(), accepted);
    QCOMPARE(keypad.isVisible(), !accepted);
    QCOMPARE(capture.messages, message.isEmpty() ? QStringList() : QStringList{message});
    if (!accepted)
        QVERIFY(entryOf(keypad)->text().isEmpty()); // the next try starts from an empty field
}

void TestKeypads::enterAndEscape()
{
    MessageCapture capture;
    TFrmPasswordUpdate keypad;
    keypad.setExpectedHash(MainSettings::defaultOperationPasswordHash());
    keypad.show();
    QVERIFY(QTest::qWaitForWindowActive(&keypad));
    QCOMPARE(QApplication::focusWidget(), entryOf(keypad));

    QTest::keyClick(entryOf(keypad), Qt::Key_Return); // empty: nothing happens
    QVERIFY(keypad.isVisible());
    QVERIFY(capture.messages.isEmpty());
    QTest::keyClicks(entryOf(keypad), QStringLiteral("908172"));
    QTest::keyClick(entryOf(keypad), Qt::Key_Enter);
    QVERIFY(keypad.Accepted());
    QVERIFY(!keypad.isVisible());

    // Shown again: not accepted, entry empty; Esc closes without accepting.
    keypad.setItemName(QStringLiteral("管理密码"));
    keypad.show();
    QVERIFY(!keypad.Accepted());
    QVERIFY(entryOf(keypad)->text().isEmpty());
    QCOMPARE(child<QLabel>(&keypad, "lbl_tareWeigh")->text(), QStringLiteral("请输入 管理密码："));
    QTest::keyClicks(entryOf(keypad), QStringLiteral("908172"));
    QTest::keyClick(entryOf(keypad), Qt::Key_Escape);
    QVERIFY(!keypad.isVisible());
    QVERIFY(!keypad.Accepted());
}

void TestKeypads::yesNoBox()
{
    TFrmChoiseMessage3 box;
    QCOMPARE(box.Message(), QStringLiteral("是否确认"));
    box.setMessage(QStringLiteral("是否下载更新？"));
    box.show();
    QCOMPARE(box.windowTitle(), QStringLiteral("消息提示"));
    QCOMPARE(child<QPlainTextEdit>(&box, "edt_msg")->toPlainText(), QStringLiteral("是否下载更新？"));
    click(&box, "BtnSave");
    QVERIFY(box.Answer());
    QVERIFY(!box.isVisible());

    box.show();
    QVERIFY(!box.Answer());
    QTest::keyClick(child<QPlainTextEdit>(&box, "edt_msg"), Qt::Key_Escape);
    QVERIFY(!box.isVisible());
    QVERIFY(!box.Answer());

    box.show();
    click(&box, "BtnClose");
    QVERIFY(!box.Answer());
}

void TestKeypads::numericRules_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two decimals") << 4 << false << "12.345"
                                  << "12.34";
    QTest::newRow("whole numbers drop the point") << 2 << false << "12.3"
                                                  << "123";
    QTest::newRow("minus by rule at the start") << 3 << false << "-1.25"
                                                << "-1.2";
    QTest::newRow("grid editor, two decimals") << 24 << true << "7.891"
                                               << "7.89";
    QTest::newRow("grid editor, letters") << 22 << true << "4x2"
                                          << "42";
}

void TestKeypads::numericRules()
{
    QFETCH(int, kind);
    QFETCH(bool, grid);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    if (!grid) {
        QLineEdit edit;
        NumericKeyFilter::install(&edit, kind, NumericKeyFilter::Minus::ByRule);
        QTest::keyClicks(&edit, typed);
        QCOMPARE(edit.text(), expected);
        return;
    }
    QTableWidget table(1, 1);
    table.setItem(0, 0, new QTableWidgetItem);
    NumericKeyFilter::install(&table, kind);
    table.show();
    table.editItem(table.item(0, 0));
    auto* editor = table.viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QTest::keyClicks(editor, typed);
    QCOMPARE(editor->text(), expected);
}

QTEST_MAIN(TestKeypads)
#include "tst_keypads.moc"
