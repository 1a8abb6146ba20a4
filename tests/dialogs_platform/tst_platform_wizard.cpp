#include "PlatformRig.h"

#include "dialogs/FrmConfig_dozeriVuvezi.h"
#include "dialogs/FrmWeightUrl.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

using namespace doruvura;

// Slots ending in _data supply the rows for the slot of the same name, which runs once per row
// with a new dialog.
class TestPlatformWizard : public QObject {
    Q_OBJECT
private slots:
    void showFillsTheLoginPage();
    void organisations();
    void loginTest_data();
    void loginTest();
    void nextWithEntryWithoutDash();
    void emptyPasswordIsHashedAndSent();
    void nextThenSaveTheArchive();
    void finishConfirmsWithoutSaving();
    void refusedSaveShowsThePlatformMessage();
    void archivePageFill_data();
    void archivePageFill();
    void escapeAndCancelLeaveUnconfirmed();
    void addressLabels_data();
    void addressLabels();
    void addressSwitchEntries();
    void addressSwitchModeOneLogsIn();
    void addressSwitchNeedsAnAddress();
    void wizardSwitchesItsAddress();
};

namespace {
// The wizard as the main window shows it, on the session and archive of the rig.
struct ShownWizard {
    // Declared before the wizard and so destroyed after it. The wizard works on this session and
    // archive directly, which is why the tests can read its results from the rig.
    PlatformRig rig;
    MessageCapture capture;
    std::unique_ptr<TFrmConfig_dozeriVuvezi> wizard;

    explicit ShownWizard(const std::function<void(PlatformRig&)>& prepare = {})
    {
        // An empty function means there is nothing to prepare. The preparation has to come before
        // the constructor so that the wizard finds the values when it is shown.
        if (prepare)
            prepare(rig);
        wizard = std::make_unique<TFrmConfig_dozeriVuvezi>(rig.session, rig.archive);
        wizard->show();
        // Waits until the window is active, because without an active window there is no focus
        // widget and the focus checks would fail.
        QVERIFY(QTest::qWaitForWindowActive(wizard.get()));
    }
    QWidget* form() const { return wizard.get(); }
    QWidget* page() const { return child<QTabWidget>(form(), "RzPageControl1")->currentWidget(); }
    // Gives an empty name when nothing has the focus, so a comparison fails cleanly instead of
    // using a null pointer.
    QString focusName() const { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : ""; }
    QComboBox* organisations() const { return child<QComboBox>(form(), "edt_loginTissue"); }

    // Types an organisation entry into the list's edit field.
    void typeOrganisation(const QString& entry) { enterText(organisations()->lineEdit(), entry); }
    void fetchOrganisations() { click(form(), "BtnLoginTissue"); }
    // First page filled with the stand-in's account, then "下一步".
    void goToArchivePage()
    {
        // Address and account are already in their fields when the wizard opens, so the
        // organisation and the password are what is left to fill.
        fetchOrganisations();
        setField(form(), QStringLiteral("edt_loginPwd"), QStringLiteral("888888"));
        click(form(), "Btn5");
        // On failure this returns from the helper alone; the calling test goes on but is already
        // marked as failed.
        QCOMPARE(page()->objectName(), QStringLiteral("TabSheet2"));
        // Drops the login message so that callers see just the messages of their own steps.
        capture.messages.clear();
    }
};

QStringList entries(QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

// The address switch as an opener shows it.
struct ShownSwitch {
    MessageCapture capture;
    TFrmWeightUrl dialog;
    ShownSwitch(PlatformSession& session, const QString& current, int mode) : dialog(session)
    {
        // Address and mode are set before the dialog is shown. Mode 1 tries a login at the new
        // address before it confirms, mode 0 hands the choice back without asking the platform.
        dialog.setCurrentAddress(current);
        dialog.setMode(mode);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
    }
    QList<QRadioButton*> radioEntries() const
    {
        // The cast is needed because child() takes a non-const widget and this method is const;
        // nothing is changed through it.
        return child<QGroupBox>(const_cast<TFrmWeightUrl*>(&dialog), "RadioGroup1")->findChildren<QRadioButton*>();
    }
    void choose(int entry)
    {
        // value() yields null for an entry that does not exist, and the check stops the helper
        // before the pointer is used.
        QRadioButton* radio = radioEntries().value(entry);
        QVERIFY(radio);
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(10, radio->height() / 2));
    }
};

void writeSiteAddress(const char* key, const QString& value)
{
    // AccessFormSetting takes the value as a variable it may also fill, so the constant argument
    // is copied first. Callers write before they build the switch, which then offers the address.
    QString text = value;
    AccessFormSetting(QString::fromLatin1(kWeightUrlSection), QString::fromLatin1(key), text, SettingsMode::Write);
}
} // namespace

void TestPlatformWizard::showFillsTheLoginPage()
{
    {
        ShownWizard shown([](PlatformRig& rig) {
            rig.storeAccount();
            rig.session.NickName = QStringLiteral("系统管理员");
        });
        // With the tab bar hidden, an operator cannot click over to the archive page and skip the
        // login.
        QVERIFY(!child<QTabWidget>(shown.form(), "RzPageControl1")->tabBar()->isVisible());
        QCOMPARE(shown.page()->objectName(), QStringLiteral("TabSheet1"));
        QCOMPARE(fieldText(shown.form(), "edt_serverIp"), shown.rig.sim.baseUrl());
        QCOMPARE(fieldText(shown.form(), "edt_loginUser"), QStringLiteral("Admin"));
        QCOMPARE(fieldText(shown.form(), "edt_realName"), QStringLiteral("系统管理员"));
        // The single entry is put together from the session, id and name joined by a dash: "102"
        // and "Ormel收料" give "102-Ormel收料". Nothing was fetched for it.
        QCOMPARE(entries(shown.organisations()), QStringList{QStringLiteral("102-Ormel收料")});
        // The session holds a digest, not the password, so the field stays empty and takes the
        // focus as the next thing to fill in.
        QCOMPARE(fieldText(shown.form(), "edt_loginPwd"), QString());
        QCOMPARE(shown.focusName(), QStringLiteral("edt_loginPwd"));
        QCOMPARE(child<QLineEdit>(shown.form(), "edt_loginPwd")->echoMode(), QLineEdit::Password);
        QVERIFY(!shown.wizard->Confirmed());
    }
    // Without an address the focus goes to the address field instead of the password.
    ShownWizard empty([](PlatformRig& rig) { rig.session.PlatformUrl.clear(); });
    QCOMPARE(empty.organisations()->count(), 0);
    QCOMPARE(empty.focusName(), QStringLiteral("edt_serverIp"));
}

void TestPlatformWizard::organisations()
{
    ShownWizard shown;
    shown.fetchOrganisations();
    // A successful fetch says nothing; its results are the real name, the two entries and the
    // selection of the first.
    QCOMPARE(shown.capture.messages, QStringList());
    QCOMPARE(fieldText(shown.form(), "edt_realName"), QStringLiteral("系统管理员"));
    QCOMPARE(entries(shown.organisations()),
             (QStringList{QStringLiteral("101-Ormel销售"), QStringLiteral("102-Ormel收料")}));
    QCOMPARE(shown.organisations()->currentIndex(), 0);
    // value(0) yields an empty object if no request arrived, so the comparison fails instead of
    // reading past the end of the list.
    QCOMPARE(shown.rig.bodiesTo(QStringLiteral("/api/sys/getUserTissueList")).value(0),
             (QJsonObject{{"username", "Admin"}}));

    // An account the platform does not know: the list stays as it was.
    setField(shown.form(), QStringLiteral("edt_loginUser"), QStringLiteral("nobody"));
    shown.fetchOrganisations();
    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("获取登录组织失败？ 或 未设置组织权限")});
    QCOMPARE(shown.organisations()->count(), 2);

    // The platform unreachable: the same message.
    shown.capture.messages.clear();
    // The account is put back so that the dead address is the one remaining cause of the failure.
    setField(shown.form(), QStringLiteral("edt_loginUser"), QStringLiteral("Admin"));
    setField(shown.form(), QStringLiteral("edt_serverIp"), closedLoopbackUrl());
    shown.fetchOrganisations();
    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("获取登录组织失败？ 或 未设置组织权限")});

    // Missing address or account: nothing is asked.
    const int asked = shown.rig.sim.requests().size();
    shown.capture.messages.clear();
    setField(shown.form(), QStringLiteral("edt_loginUser"), QString());
    shown.fetchOrganisations();
    // The account is still empty here, yet the message is about the address: the address is
    // checked first, and blanks alone count as empty.
    setField(shown.form(), QStringLiteral("edt_serverIp"), QStringLiteral("   "));
    shown.fetchOrganisations();
    QCOMPARE(shown.capture.messages,
             (QStringList{QStringLiteral("登录账号不能为空！"), QStringLiteral("后台地址 不能为空？")}));
    QCOMPARE(shown.focusName(), QStringLiteral("edt_serverIp"));
    QCOMPARE(shown.rig.sim.requests().size(), asked);
}

void TestPlatformWizard::loginTest_data()
{
    QTest::addColumn<QString>("address"); // "sim" for the stand-in
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("organisation"); // typed into the list; "fetch": first fetched entry
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("sentTissueId"); // "-": no login request, "": none sent

    QTest::newRow("right password") << "sim"
                                    << "Admin"
                                    << "fetch"
                                    << "888888"
                                    << "登录成功"
                                    << ""
                                    << "101";
    // The entry is typed without any fetch, and the id is the part before the dash: "102-Ormel收料"
    // sends 102. The blanks around the password must be gone before it is hashed.
    QTest::newRow("second organisation") << "sim"
                                         << "Admin"
                                         << "102-Ormel收料"
                                         << " 888888 "
                                         << "登录成功"
                                         << ""
                                         << "102";
    QTest::newRow("wrong password") << "sim"
                                    << "Admin"
                                    << "fetch"
                                    << "123456"
                                    << "登录错误，账号或密码错误"
                                    << ""
                                    << "101";
    // An organisation the account may not use is still sent; the platform refuses it, and the
    // operator reads the same text as for a wrong password.
    QTest::newRow("organisation not allowed") << "sim"
                                              << "Admin"
                                              << "109-Other"
                                              << "888888"
                                              << "登录错误，账号或密码错误"
                                              << ""
                                              << "109";
    QTest::newRow("no network") << closedLoopbackUrl() << "Admin"
                                << "fetch"
                                << "888888"
                                << "登录错误，账号或密码错误"
                                << ""
                                << "-";
    // The organisation is typed in this row and the next, so the field under test is the one that
    // is missing.
    QTest::newRow("empty address") << ""
                                   << "Admin"
                                   << "101-x"
                                   << "888888"
                                   << "后台地址 不能为空？"
                                   << "edt_serverIp"
                                   << "-";
    QTest::newRow("empty account") << "sim"
                                   << ""
                                   << "101-x"
                                   << "888888"
                                   << "登录账号 不能为空？"
                                   << "edt_loginUser"
                                   << "-";
    QTest::newRow("no organisation") << "sim"
                                     << "Admin"
                                     << ""
                                     << "888888"
                                     << "登录组织 不能为空？"
                                     << "edt_loginTissue"
                                     << "-";
}

void TestPlatformWizard::loginTest()
{
    QFETCH(QString, address);
    QFETCH(QString, user);
    QFETCH(QString, organisation);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    QFETCH(QString, sentTissueId);

    ShownWizard shown;
    const PlatformSession before = shown.rig.session;
    if (organisation == QLatin1String("fetch")) {
        shown.fetchOrganisations();
    } else {
        shown.typeOrganisation(organisation);
    }
    // Removes the fetch from the record, leaving what the login test itself sends.
    shown.rig.sim.clearRequests();
    setField(shown.form(), QStringLiteral("edt_serverIp"),
             address == QLatin1String("sim") ? shown.rig.sim.baseUrl() : address);
    setField(shown.form(), QStringLiteral("edt_loginUser"), user);
    setField(shown.form(), QStringLiteral("edt_loginPwd"), password);
    click(shown.form(), "BtnLoginTest");

    QCOMPARE(shown.capture.messages, QStringList{message});
    // Rows with an empty focus column make no statement about the focus, so it is not compared for
    // them.
    if (!focus.isEmpty())
        QCOMPARE(shown.focusName(), focus);
    const QList<QJsonObject> logins = shown.rig.bodiesTo(QStringLiteral("/api/sys/login"));
    if (sentTissueId == QLatin1String("-")) {
        QVERIFY(logins.isEmpty());
    } else {
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins[0].value("loginTissueId").toString(), sentTissueId);
        // The password travels as the MD5 of the trimmed text: " 888888 " is sent as the digest of
        // 888888.
        QCOMPARE(logins[0].value("password").toString(), Md5Lower(password.trimmed()));
    }
    // The test only tests: the session and the page stay as they were.
    QCOMPARE(shown.rig.session.PlatformUrl, before.PlatformUrl);
    QCOMPARE(shown.rig.session.Token, before.Token);
    QCOMPARE(shown.page()->objectName(), QStringLiteral("TabSheet1"));
}

void TestPlatformWizard::nextWithEntryWithoutDash()
{
    ShownWizard shown;
    // Without a dash the entry yields no organisation id, not even the 101 that was typed.
    shown.typeOrganisation(QStringLiteral("101"));
    setField(shown.form(), QStringLiteral("edt_loginPwd"), QStringLiteral("888888"));
    click(shown.form(), "Btn5");

    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("登录成功")});
    const QList<QJsonObject> logins = shown.rig.bodiesTo(QStringLiteral("/api/sys/login"));
    QCOMPARE(logins.size(), 1);
    // The field is left out of the request altogether, not sent empty. The login still succeeds
    // and the session keeps an empty id.
    QVERIFY(!logins[0].contains("loginTissueId"));
    QCOMPARE(shown.rig.session.LoginTissueId, QString());
    QCOMPARE(shown.page()->objectName(), QStringLiteral("TabSheet2"));
}

void TestPlatformWizard::emptyPasswordIsHashedAndSent()
{
    ShownWizard shown;
    shown.fetchOrganisations();
    // Enter in an empty password field is no "下一步".
    QTest::keyClick(child<QLineEdit>(shown.form(), "edt_loginPwd"), Qt::Key_Return);
    // Just Enter is held back while the field is empty; the buttons below send the login all the
    // same.
    QVERIFY(shown.rig.bodiesTo(QStringLiteral("/api/sys/login")).isEmpty());

    click(shown.form(), "BtnLoginTest");
    const QList<QJsonObject> logins = shown.rig.bodiesTo(QStringLiteral("/api/sys/login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins[0].value("password").toString(), QStringLiteral("d47674ac2c7e54972b55dccb0338e717"));
    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("登录错误，账号或密码错误")});

    // An account whose password is empty logs in with the same digest.
    sitesim::SimAccounts accounts;
    // A second server whose account has no password, so that the digest refused by the first one
    // is accepted here.
    accounts.platformPassword.clear();
    sitesim::SiteSimServer sim(accounts, {});
    sim.start();
    setField(shown.form(), QStringLiteral("edt_serverIp"), sim.baseUrl());
    shown.capture.messages.clear();
    click(shown.form(), "Btn5");
    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("登录成功")});
    QCOMPARE(shown.rig.session.LoginPwd, QStringLiteral("d47674ac2c7e54972b55dccb0338e717"));
}

void TestPlatformWizard::nextThenSaveTheArchive()
{
    ShownWizard shown;
    shown.fetchOrganisations();
    // Chooses 102 over the preselected 101, so the ids checked later prove that the selection was
    // followed.
    chooseIndex(shown.organisations(), 1);
    setField(shown.form(), QStringLiteral("edt_loginPwd"), QStringLiteral("888888"));
    QTest::keyClick(child<QLineEdit>(shown.form(), "edt_loginPwd"), Qt::Key_Return); // Enter acts as "下一步"

    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("登录成功")});
    const PlatformSession& session = shown.rig.session;
    QCOMPARE(session.PlatformUrl, shown.rig.sim.baseUrl());
    QCOMPARE(session.LoginUser, QStringLiteral("Admin"));
    QCOMPARE(session.LoginTissueId, QStringLiteral("102"));
    QCOMPARE(session.LoginTissueName, QStringLiteral("Ormel收料"));
    QCOMPARE(session.LoginPwd, Md5Lower(QStringLiteral("888888")));
    QVERIFY(session.Token.isEmpty()); // no login kept yet
    QCOMPARE(shown.page()->objectName(), QStringLiteral("TabSheet2"));
    QCOMPARE(shown.focusName(), QStringLiteral("edt_loadometerNo"));
    QCOMPARE(fieldText(shown.form(), "edt_deviceId"), QStringLiteral("DEV-0001"));

    // The checks, in order, each with its focus.
    shown.capture.messages.clear();
    // Nothing is filled in yet. Each click stops at the first missing field, so three clicks bring
    // three messages, one per field.
    click(shown.form(), "BtnThree");
    QCOMPARE(shown.focusName(), QStringLiteral("edt_loadometerNo"));
    // The blanks are there on purpose: the archive saved at the end must hold "DB-07" without
    // them.
    setField(shown.form(), QStringLiteral("edt_loadometerNo"), QStringLiteral(" DB-07 "));
    click(shown.form(), "BtnThree");
    QCOMPARE(shown.focusName(), QStringLiteral("edt_loadometerName"));
    enterText(child<QLineEdit>(shown.form(), "edt_loadometerName"), QStringLiteral("东门地磅"));
    click(shown.form(), "BtnThree");
    QCOMPARE(shown.focusName(), QStringLiteral("edt_reprintPassword"));
    QCOMPARE(shown.capture.messages,
             (QStringList{QStringLiteral("地磅编号 不能为空？"), QStringLiteral("地磅地址 不能为空？"),
                          QStringLiteral("操作密码 不能为空？")}));
    // None of the three refused clicks may have sent the archive.
    QVERIFY(shown.rig.bodiesTo(QStringLiteral("/api/sys/base/saveBaseLoadometerDevice")).isEmpty());

    setField(shown.form(), QStringLiteral("edt_loadometerPhone"), QStringLiteral("13800000000"));
    // For lists the value is the item's index, not its text. Index 3 of edt_commParity is the
    // weight "0.1", and that text is what gets saved.
    setField(shown.form(), QStringLiteral("edt_tmark"), QStringLiteral("4"));
    setField(shown.form(), QStringLiteral("edt_commParity"), QStringLiteral("3"));
    setField(shown.form(), QStringLiteral("edt_commStopBits"), QStringLiteral("0"));
    setField(shown.form(), QStringLiteral("edt_reprintPassword"), QStringLiteral("2468"));
    QTest::keyClick(child<QLineEdit>(shown.form(), "edt_reprintPassword"), Qt::Key_Return); // acts as "保存更新"

    QVERIFY(shown.wizard->Confirmed());
    QVERIFY(!shown.wizard->isVisible());
    const QJsonObject saved = shown.rig.sim.savedArchive(QStringLiteral("DEV-0001"));
    // The untouched port goes out with its preset "1". The operation password is sent as a digest,
    // hashed once.
    QCOMPARE(saved, (QJsonObject{{"deviceId", "DEV-0001"},
                                 {"loadometerNo", "DB-07"},
                                 {"loadometerName", "东门地磅"},
                                 {"loadometerPhone", "13800000000"},
                                 {"reprintPassword", Md5Lower(QStringLiteral("2468"))},
                                 {"tMark", "4"},
                                 {"commPort", "1"},
                                 {"commParity", "0.1"},
                                 {"commStopBits", "0"}}));
    // The save logged in with the account "下一步" stored.
    QCOMPARE(shown.rig.bodiesTo(QStringLiteral("/api/sys/login")).last().value("loginTissueId").toString(),
             QStringLiteral("102"));
    // The token was still empty after "下一步"; saving is the step that logs in and keeps it.
    QVERIFY(!shown.rig.session.Token.isEmpty());
}

void TestPlatformWizard::finishConfirmsWithoutSaving()
{
    ShownWizard shown;
    shown.goToArchivePage();
    // "完成" closes the wizard as confirmed without sending the archive, so the empty fields of this
    // page are not objected to.
    click(shown.form(), "Btn7");
    QVERIFY(shown.wizard->Confirmed());
    QVERIFY(!shown.wizard->isVisible());
    QVERIFY(shown.rig.bodiesTo(QStringLiteral("/api/sys/base/saveBaseLoadometerDevice")).isEmpty());
    QVERIFY(shown.capture.messages.isEmpty());
}

void TestPlatformWizard::refusedSaveShowsThePlatformMessage()
{
    ShownWizard shown;
    shown.goToArchivePage();
    sitesim::SimFault refusal;
    // The refusal is in the body, code 1 with a message, while the HTTP status is a plain 200. The
    // wizard has to look at the code and show the msg text unchanged.
    refusal.status = 200;
    refusal.body = QStringLiteral(R"({"code":1,"msg":"地磅编号已被其他设备使用"})").toUtf8();
    refusal.path = QStringLiteral("/api/sys/base/saveBaseLoadometerDevice");
    shown.rig.sim.setFault(refusal);
    setField(shown.form(), QStringLiteral("edt_loadometerNo"), QStringLiteral("DB-07"));
    setField(shown.form(), QStringLiteral("edt_loadometerName"), QStringLiteral("East gate"));
    setField(shown.form(), QStringLiteral("edt_reprintPassword"), QStringLiteral("2468"));
    click(shown.form(), "BtnThree");

    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("地磅编号已被其他设备使用")});
    QVERIFY(shown.wizard->isVisible());
    // A refused save leaves the wizard open and unconfirmed on the archive page, so the operator
    // can correct the number and try again.
    QVERIFY(!shown.wizard->Confirmed());
    QCOMPARE(shown.page()->objectName(), QStringLiteral("TabSheet2"));

    // The platform unreachable: the transport's reason is shown.
    shown.capture.messages.clear();
    // The prepared refusal is taken away and the server stopped, so the same click with the same
    // fields now meets a dead connection.
    shown.rig.sim.setFault({});
    shown.rig.sim.stop();
    click(shown.form(), "BtnThree");
    QCOMPARE(shown.capture.messages.size(), 1);
    // The wording comes from the transport and may vary, so the test asks for some text and not
    // for a particular one.
    QVERIFY(!shown.capture.messages[0].isEmpty());
    QVERIFY(!shown.wizard->Confirmed());
}

void TestPlatformWizard::archivePageFill_data()
{
    QTest::addColumn<QStringList>("stored"); // tMark, commParity, commPort, commStopBits
    QTest::addColumn<QString>("type");       // item index shown
    QTest::addColumn<QString>("weight");     // item text shown
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("stopBits");

    // Empty values fall back to presets: type 0, weight "0", port 1 and stop bits 1.
    QTest::newRow("as the console holds it") << QStringList{"", "", "", ""} << "0"
                                             << "0"
                                             << "1"
                                             << "1";
    // The weight is matched as a number, not as text: "0.10" finds the entry "0.1", and further
    // down "1.000" finds "1".
    QTest::newRow("weight 0.10") << QStringList{"1", "0.10", "1", "1"} << "1"
                                 << "0.1"
                                 << "1"
                                 << "1";
    // A number without a matching entry is not rounded to a neighbour; 0.3 falls back to "0".
    QTest::newRow("weight 0.3 is no entry") << QStringList{"2", "0.3", "1", "1"} << "2"
                                            << "0"
                                            << "1"
                                            << "1";
    QTest::newRow("weight 1.000") << QStringList{"5", "1.000", "0", "0"} << "5"
                                  << "1"
                                  << "0"
                                  << "0";
    // A port that is neither 0 nor 1, here "x", shows the preset 1, just as an empty value does.
    QTest::newRow("weight 0.0200") << QStringList{"3", "0.0200", "x", ""} << "3"
                                   << "0.02"
                                   << "1"
                                   << "1";
    QTest::newRow("weight not a number") << QStringList{"0", "heavy", "0", "1"} << "0"
                                         << "0"
                                         << "0"
                                         << "1";
    // Type 9 lies outside the list and becomes 0, while the weight 0.8 next to it is kept: one bad
    // value does not reset the others.
    QTest::newRow("type 9") << QStringList{"9", "0.8", "1", "0"} << "0"
                            << "0.8"
                            << "1"
                            << "0";
    QTest::newRow("type not a number") << QStringList{"two", "0", "1", "1"} << "0"
                                       << "0"
                                       << "1"
                                       << "1";
}

void TestPlatformWizard::archivePageFill()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, type);
    QFETCH(QString, weight);
    QFETCH(QString, port);
    QFETCH(QString, stopBits);

    ShownWizard shown([&stored](PlatformRig& rig) {
        rig.archive.loadometerNo = QStringLiteral("DB-01");
        rig.archive.loadometerName = QStringLiteral("West");
        rig.archive.loadometerPhone = QStringLiteral("139");
        // The indexes follow the order given at the "stored" column: type, weight, port, stop
        // bits.
        rig.archive.tMark = stored[0];
        rig.archive.commParity = stored[1];
        rig.archive.commPort = stored[2];
        rig.archive.commStopBits = stored[3];
    });
    QWidget* form = shown.form();
    // The wizard is still on its login page, so the archive fields are filled without a login or a
    // change of page.
    QCOMPARE(fieldText(form, "edt_deviceId"), QStringLiteral("DEV-0001"));
    QCOMPARE(fieldText(form, "edt_loadometerNo"), QStringLiteral("DB-01"));
    QCOMPARE(fieldText(form, "edt_loadometerName"), QStringLiteral("West"));
    QCOMPARE(fieldText(form, "edt_loadometerPhone"), QStringLiteral("139"));
    QCOMPARE(fieldText(form, "edt_tmark"), type);
    // Compared by text, because the index would not show which weight was matched.
    QCOMPARE(child<QComboBox>(form, "edt_commParity")->currentText(), weight);
    QCOMPARE(fieldText(form, "edt_commPort"), port);
    QCOMPARE(fieldText(form, "edt_commStopBits"), stopBits);
    // The operation password is not filled in from the archive; it has to be typed anew before a
    // save.
    QCOMPARE(fieldText(form, "edt_reprintPassword"), QString());
}

void TestPlatformWizard::escapeAndCancelLeaveUnconfirmed()
{
    ShownWizard shown([](PlatformRig& rig) { rig.storeAccount(); });
    const QString url = shown.rig.session.PlatformUrl;
    QTest::keyClick(shown.form(), Qt::Key_Escape);
    QVERIFY(!shown.wizard->isVisible());
    QVERIFY(!shown.wizard->Confirmed());

    // The same wizard is shown again, as a caller might do, and cancelling by button must leave it
    // just as unconfirmed as Escape did.
    shown.wizard->show();
    QVERIFY(QTest::qWaitForWindowActive(shown.wizard.get()));
    click(shown.form(), "Btn6");
    QVERIFY(!shown.wizard->isVisible());
    QVERIFY(!shown.wizard->Confirmed());

    // Esc on the archive page too, after "下一步" has set the account.
    shown.wizard->show();
    QVERIFY(QTest::qWaitForWindowActive(shown.wizard.get()));
    shown.goToArchivePage();
    QTest::keyClick(shown.form(), Qt::Key_Escape);
    QVERIFY(!shown.wizard->Confirmed());
    // The address is equal because its field was left alone and "下一步" stored the same one, not
    // because Escape undoes anything in the session.
    QCOMPARE(shown.rig.session.PlatformUrl, url);
    QVERIFY(shown.rig.bodiesTo(QStringLiteral("/api/sys/base/saveBaseLoadometerDevice")).isEmpty());
}

void TestPlatformWizard::addressLabels_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    // The rows cover an address without a scheme, a scheme in capitals and the loopback, which
    // count as 内网. A public number, a host name and an empty address get 外网.
    QTest::newRow("site 192.168") << "192.168.1.5"
                                  << "内网地址";
    QTest::newRow("site 10 with scheme") << "http://10.1.2.3:26000/"
                                         << "内网地址";
    QTest::newRow("site 172 upper case") << "HTTPS://172.16.0.9:26000/"
                                         << "内网地址";
    QTest::newRow("loopback") << "http://127.0.0.1:26000/"
                              << "内网地址";
    QTest::newRow("public") << "http://203.0.113.10:26000/"
                            << "外网地址";
    QTest::newRow("name") << "https://platform.example.com/"
                          << "外网地址";
    QTest::newRow("empty") << ""
                           << "外网地址";
}

void TestPlatformWizard::addressLabels()
{
    QFETCH(QString, address);
    QFETCH(QString, label);
    TestRoot root;
    PlatformSession session;
    // Mode 1 makes no request here, since the test never confirms; an empty session is enough.
    ShownSwitch shown(session, address, 1);
    QCOMPARE(fieldText(&shown.dialog, "edt_serverIp"), address);
    QCOMPARE(child<QLabel>(&shown.dialog, "Lbl_serverIp")->text(), label);
    // Nothing chosen: the new address is the current one.
    QCOMPARE(fieldText(&shown.dialog, "edt_newIp"), address);
    QCOMPARE(child<QLabel>(&shown.dialog, "Lbl_newIp")->text(), label);
}

void TestPlatformWizard::addressSwitchEntries()
{
    TestRoot root;
    PlatformSession session;
    {
        ShownSwitch shown(session, QStringLiteral("http://203.0.113.10:26000/"), 0);
        QStringList texts;
        for (QRadioButton* entry : shown.radioEntries())
            texts << entry->text();
        // Each entry is the label, a blank and the address, and the label follows from the address
        // in the same way as for the current one.
        QCOMPARE(texts, (QStringList{"外网地址 http://203.0.113.10:26000/", "内网地址 http://192.168.1.200:26000/",
                                     "外网地址 http://198.51.100.20:26000/", "内网地址 http://127.0.0.1:26000/"}));
        shown.choose(1);
        QCOMPARE(fieldText(&shown.dialog, "edt_newIp"), QStringLiteral("http://192.168.1.200:26000/"));
        QCOMPARE(child<QLabel>(&shown.dialog, "Lbl_newIp")->text(), QStringLiteral("内网地址"));
        // Mode 0 confirms without asking anyone.
        click(&shown.dialog, "BtnThree");
        QVERIFY(shown.dialog.Confirmed());
        QCOMPARE(shown.dialog.NewAddress(), QStringLiteral("http://192.168.1.200:26000/"));
        QVERIFY(shown.capture.messages.isEmpty());
    }
    // A site's own addresses from the settings file; an empty key keeps the built-in one.
    writeSiteAddress(kPublicUrlKey, QStringLiteral(" https://weigh.example.org:26000/ "));
    writeSiteAddress(kSiteUrlKey, QString());
    ShownSwitch shown(session, QString(), 0);
    // The list has five places, the last one empty here, while the group in the first half of the
    // test offered four entries.
    QCOMPARE(shown.dialog.Candidates(),
             (PlatformAddressList{"https://weigh.example.org:26000/", "http://192.168.1.200:26000/",
                                  "http://198.51.100.20:26000/", "http://127.0.0.1:26000/", ""}));
    QCOMPARE(shown.radioEntries().value(0)->text(), QStringLiteral("外网地址 https://weigh.example.org:26000/"));
    QTest::keyClick(&shown.dialog, Qt::Key_Escape);
    QVERIFY(!shown.dialog.Confirmed());
}

void TestPlatformWizard::addressSwitchModeOneLogsIn()
{
    PlatformRig rig;
    rig.storeAccount();
    const QString url = closedLoopbackUrl();
    rig.session.PlatformUrl = url;
    writeSiteAddress(kPublicUrl2Key, rig.sim.baseUrl());
    {
        // A wrong stored password: refused, nothing changes.
        rig.session.LoginPwd = Md5Lower(QStringLiteral("000000"));
        ShownSwitch shown(rig.session, url, 1);
        shown.choose(2);
        QCOMPARE(fieldText(&shown.dialog, "edt_newIp"), rig.sim.baseUrl());
        click(&shown.dialog, "BtnThree");
        QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("登录错误，账号或密码错误【或网络不通】")});
        QVERIFY(shown.dialog.isVisible());
        QVERIFY(!shown.dialog.Confirmed());
        QCOMPARE(rig.session.PlatformUrl, url);
    }
    // Restores the right digest and leaves the address alone, so the second attempt also starts
    // from the address where nothing listens.
    rig.storeAccount();
    // A token from the old address must not survive the switch, so one is planted here to see it
    // cleared.
    rig.session.Token = QStringLiteral("old-token");
    ShownSwitch shown(rig.session, url, 1);
    shown.choose(2);
    click(&shown.dialog, "BtnThree");
    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("登录成功")});
    QVERIFY(shown.dialog.Confirmed());
    QVERIFY(!shown.dialog.isVisible());
    QCOMPARE(rig.session.PlatformUrl, rig.sim.baseUrl());
    QCOMPARE(rig.session.LoginUser, QStringLiteral("Admin"));
    QCOMPARE(rig.session.LoginTissueId, QStringLiteral("102"));
    QCOMPARE(rig.session.LoginPwd, Md5Lower(QStringLiteral("888888")));
    QVERIFY(rig.session.Token.isEmpty()); // the next call logs in at the new address
    // last() skips the refused attempt. The stored digest is sent as it is; hashing it once more
    // would not match.
    const QJsonObject login = rig.bodiesTo(QStringLiteral("/api/sys/login")).last();
    QCOMPARE(login.value("password").toString(), Md5Lower(QStringLiteral("888888")));
    QCOMPARE(login.value("loginTissueId").toString(), QStringLiteral("102"));
}

void TestPlatformWizard::addressSwitchNeedsAnAddress()
{
    TestRoot root;
    PlatformSession session;
    // The current address is blanks and nothing is chosen, so the new address is blank as well and
    // is refused before any login.
    ShownSwitch shown(session, QStringLiteral("  "), 1);
    click(&shown.dialog, "BtnThree");
    QCOMPARE(shown.capture.messages, QStringList{QStringLiteral("选择 新的网址？")});
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(&shown.dialog, "RadioGroup1"));
    QVERIFY(!shown.dialog.Confirmed());
}

void TestPlatformWizard::wizardSwitchesItsAddress()
{
    ShownWizard shown;
    // The blanks around the address show the difference: the switch receives it trimmed, while the
    // field keeps them when the switch is cancelled.
    setField(shown.form(), QStringLiteral("edt_serverIp"), QStringLiteral("  http://203.0.113.10:26000/ "));
    ModalDriver driver;
    QString shownCurrent;
    driver.expect("TFrmWeightUrl", [&shownCurrent](QWidget* dialog) {
        shownCurrent = fieldText(dialog, "edt_serverIp");
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    click(shown.form(), "BtnNet");
    QVERIFY(driver.done());
    QCOMPARE(shownCurrent, QStringLiteral("http://203.0.113.10:26000/"));
    QCOMPARE(fieldText(shown.form(), "edt_serverIp"), QStringLiteral("  http://203.0.113.10:26000/ "));

    driver.expect("TFrmWeightUrl", [](QWidget* dialog) {
        // Entry 1 is the built-in site address, as no site settings were written in this test.
        QRadioButton* entry = dialog->findChildren<QRadioButton*>().value(1);
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(10, entry->height() / 2));
        click(dialog, "BtnThree");
    });
    click(shown.form(), "BtnNet");
    QVERIFY(driver.done());
    // The chosen address replaces the whole text of the field, blanks included.
    QCOMPARE(fieldText(shown.form(), "edt_serverIp"), QStringLiteral("http://192.168.1.200:26000/"));
    QVERIFY(shown.rig.sim.requests().isEmpty()); // mode 0 asks nobody
    QVERIFY(shown.capture.messages.isEmpty());
}

QTEST_MAIN(TestPlatformWizard)
#include "tst_platform_wizard.moc"
