/*
 * Runs a two-page wizard: the first page tries a login on the platform and makes it the session's
 * account, the second sends the weighbridge's archive there. Each show refills both pages from
 * session_ and archive_, and what is typed stays in the widgets until next() or saveArchive()
 * reads it. The page moves forward in next(), after testLogin() has succeeded, so the session is
 * configured before the archive is sent with it. saveArchive() ends in finish(), the one place
 * that sets confirmed_ to true.
 */
#include "dialogs/FrmConfig_dozeriVuvezi.h"

#include "backoffice/AnswerJson.h"
#include "dialogs/FrmWeightUrl.h"
#include "dialogs/OperatorMessage.h"
#include "foundation/Utilities.h"

#include "ui_FrmConfig_dozeriVuvezi.h"

#include <QJsonArray>
#include <QTabBar>

namespace doruvura {
namespace {

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

QString EmptyScaleWeightText(const QString& stored)
{
    bool isNumber = false;
    const double value = stored.trimmed().toDouble(&isNumber);
    // Three fixed decimals give a finite number a point, and the stripping of zeros stops there:
    // "10" becomes "10.000", then "10.", then "10", and not "1".
    QString text = QString::number(isNumber ? value : 0.0, 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A tiny negative such as "-0.0001" is rounded to "-0.000" and stripped to "-0", which would
    // not match a plain "0" in the list.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// The session and the archive are kept as references, so both must outlive the dialog.
TFrmConfig_dozeriVuvezi::TFrmConfig_dozeriVuvezi(PlatformSession& session, const TPWBaseLoadometer& archive,
                                                 QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmConfig_dozeriVuvezi>()), session_(session), archive_(archive)
{
    ui_->setupUi(this);
    ui_->RzPageControl1->tabBar()->hide(); // only the buttons move between the pages
    // Text entered in the field does not become an item; the list holds what fillLoginPage or
    // fetchOrganisations put there.
    ui_->edt_loginTissue->setInsertPolicy(QComboBox::NoInsert);

    connect(ui_->BtnNet, &QPushButton::clicked, this, &TFrmConfig_dozeriVuvezi::switchAddress);
    connect(ui_->BtnLoginTissue, &QPushButton::clicked, this, &TFrmConfig_dozeriVuvezi::fetchOrganisations);
    connect(ui_->BtnLoginTest, &QPushButton::clicked, this, &TFrmConfig_dozeriVuvezi::testLogin);
    connect(ui_->Btn5, &QPushButton::clicked, this, &TFrmConfig_dozeriVuvezi::next);
    connect(ui_->Btn6, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->BtnThree, &QPushButton::clicked, this, &TFrmConfig_dozeriVuvezi::saveArchive);
    connect(ui_->Btn7, &QPushButton::clicked, this, &TFrmConfig_dozeriVuvezi::finish);
    // Enter in the password field works like the next button, but does nothing here while the
    // field is empty.
    connect(ui_->edt_loginPwd, &QLineEdit::returnPressed, this, [this] {
        if (!ui_->edt_loginPwd->text().isEmpty())
            next();
    });
    connect(ui_->edt_reprintPassword, &QLineEdit::returnPressed, this, [this] {
        if (!ui_->edt_reprintPassword->text().isEmpty())
            saveArchive();
    });
}

TFrmConfig_dozeriVuvezi::~TFrmConfig_dozeriVuvezi() = default;

void TFrmConfig_dozeriVuvezi::showEvent(QShowEvent* event)
{
    // A dialog shown a second time must not still report the confirmation of its earlier run.
    confirmed_ = false;
    fillLoginPage();
    fillArchivePage();
    ui_->RzPageControl1->setCurrentWidget(ui_->TabSheet1);
    QDialog::showEvent(event);
    // With an address already known, the password is what is left to type, since fillLoginPage has
    // just cleared it.
    if (ui_->edt_serverIp->text().isEmpty())
        ui_->edt_serverIp->setFocus();
    else
        ui_->edt_loginPwd->setFocus();
}

void TFrmConfig_dozeriVuvezi::fillLoginPage()
{
    ui_->edt_serverIp->setText(session_.PlatformUrl);
    ui_->edt_loginUser->setText(session_.LoginUser);
    ui_->edt_realName->setText(session_.NickName);
    ui_->edt_loginTissue->clear();
    // The stored pair is joined in the form that chosenOrganisationId and chosenOrganisationName
    // split again, so "12" and "North" show as "12-North" and a login is possible without fetching
    // the list first.
    if (!session_.LoginTissueId.isEmpty())
        ui_->edt_loginTissue->addItem(session_.LoginTissueId + QLatin1Char('-') + session_.LoginTissueName);
    ui_->edt_loginPwd->clear();
}

void TFrmConfig_dozeriVuvezi::fillArchivePage()
{
    ui_->edt_deviceId->setText(archive_.code);
    ui_->edt_loadometerNo->setText(archive_.loadometerNo);
    ui_->edt_loadometerName->setText(archive_.loadometerName);
    ui_->edt_loadometerPhone->setText(archive_.loadometerPhone);

    // The type is stored as the item's index, so the order of the list is part of the stored data.
    // Text that is no number, a negative one or an index past the end falls back to the first
    // item.
    bool isNumber = false;
    const int type = archive_.tMark.trimmed().toInt(&isNumber);
    ui_->edt_tmark->setCurrentIndex(isNumber && type >= 0 && type < ui_->edt_tmark->count() ? type : 0);

    // Everything except "0" counts as on, so an empty stored value shows as checked and is written
    // back as "1".
    ui_->edt_commPort->setChecked(archive_.commPort != QLatin1String("0"));
    ui_->edt_commStopBits->setChecked(archive_.commStopBits != QLatin1String("0"));

    // findText compares the whole text, which is why the stored weight is first brought into the
    // list's form. A weight that is not listed gives -1, and the first item is shown instead of an
    // empty box.
    const int weight = ui_->edt_commParity->findText(EmptyScaleWeightText(archive_.commParity));
    ui_->edt_commParity->setCurrentIndex(weight > 0 ? weight : 0);
    ui_->edt_reprintPassword->clear();
}

void TFrmConfig_dozeriVuvezi::fetchOrganisations()
{
    const QString address = ui_->edt_serverIp->text().trimmed();
    const QString account = ui_->edt_loginUser->text().trimmed();
    if (address.isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("后台地址 不能为空？"));
        ui_->edt_serverIp->setFocus();
        return;
    }
    if (account.isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("登录账号不能为空！"));
        ui_->edt_loginUser->setFocus();
        return;
    }
    // The address and account are taken as typed, not from the session, so the organisations can
    // be fetched before any login.
    const QString answerText = GetUserTissueList(session_, address, account, transport_);
    const ParsedAnswer answer = ParseAnswer(answerText);
    // No answer, an answer that cannot be parsed and a code other than "0" share one message; the
    // name and the list already shown stay as they were.
    if (answerText.isEmpty() || !answer.ok ||
        JsonText(answer.object.value(QLatin1String("code"))) != QLatin1String("0")) {
        ShowOperatorMessage(this, QStringLiteral("获取登录组织失败？ 或 未设置组织权限"));
        return;
    }
    // In a successful answer msg carries the name to show for the account, not a status text.
    ui_->edt_realName->setText(JsonText(answer.object.value(QLatin1String("msg"))));
    ui_->edt_loginTissue->clear();
    // toArray gives an empty array when data is missing or of another type; the list then stays
    // empty and the index below becomes -1.
    for (const QJsonValue& entry : answer.object.value(QLatin1String("data")).toArray()) {
        const QJsonObject tissue = entry.toObject();
        ui_->edt_loginTissue->addItem(JsonText(tissue.value(QLatin1String("id"))) + QLatin1Char('-') +
                                      JsonText(tissue.value(QLatin1String("tissueName"))));
    }
    ui_->edt_loginTissue->setCurrentIndex(ui_->edt_loginTissue->count() > 0 ? 0 : -1);
}

QString TFrmConfig_dozeriVuvezi::chosenOrganisationId() const
{
    // An entry without "-" names no organisation id.
    const QString entry = ui_->edt_loginTissue->currentText().trimmed();
    // The first dash ends the id, so "12-North-East" gives "12". An id must therefore not contain
    // a dash itself.
    const qsizetype dash = entry.indexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : entry.left(dash);
}

QString TFrmConfig_dozeriVuvezi::chosenOrganisationName() const
{
    const QString entry = ui_->edt_loginTissue->currentText().trimmed();
    // Splitting at the same first dash as the id keeps later ones in the name: "12-North-East"
    // gives "North-East".
    const qsizetype dash = entry.indexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : entry.mid(dash + 1);
}

bool TFrmConfig_dozeriVuvezi::testLogin()
{
    const QString address = ui_->edt_serverIp->text().trimmed();
    const QString account = ui_->edt_loginUser->text().trimmed();
    if (address.isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("后台地址 不能为空？"));
        ui_->edt_serverIp->setFocus();
        return false;
    }
    if (account.isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("登录账号 不能为空？"));
        ui_->edt_loginUser->setFocus();
        return false;
    }
    if (ui_->edt_loginTissue->currentText().trimmed().isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("登录组织 不能为空？"));
        ui_->edt_loginTissue->setFocus();
        return false;
    }
    // The password is passed on as the MD5 digest of its trimmed text; next() has to build it the
    // same way, or the session would be configured with other credentials than those tested.
    const QString digest = Md5Lower(ui_->edt_loginPwd->text().trimmed());
    if (!PlatformLogin(session_, address, account, chosenOrganisationId(), false, digest, transport_)) {
        ShowOperatorMessage(this, QStringLiteral("登录错误，账号或密码错误"));
        return false;
    }
    ShowOperatorMessage(this, QStringLiteral("登录成功"));
    return true;
}

void TFrmConfig_dozeriVuvezi::next()
{
    // testLogin has already told the operator what was wrong and, for an empty field, set the
    // focus there.
    if (!testLogin())
        return;
    const QString digest = Md5Lower(ui_->edt_loginPwd->text().trimmed());
    ConfigurePlatformSession(session_, ui_->edt_serverIp->text().trimmed(), ui_->edt_loginUser->text().trimmed(),
                             chosenOrganisationId(), false, digest, transport_);
    // The stored organisation name follows the id chosen here, so the next show offers the pair.
    session_.LoginTissueName = chosenOrganisationName();
    ui_->RzPageControl1->setCurrentWidget(ui_->TabSheet2);
    // A weighbridge without a number starts at that field; otherwise the password is the one to
    // fill in, as it is cleared on each show.
    if (ui_->edt_loadometerNo->text().isEmpty())
        ui_->edt_loadometerNo->setFocus();
    else
        ui_->edt_reprintPassword->setFocus();
}

// Checks the three required fields in order and stops at the first empty one, so a single message
// appears per attempt and nothing is sent before all three are filled.
void TFrmConfig_dozeriVuvezi::saveArchive()
{
    if (ui_->edt_loadometerNo->text().trimmed().isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("地磅编号 不能为空？"));
        ui_->edt_loadometerNo->setFocus();
        return;
    }
    if (ui_->edt_loadometerName->text().trimmed().isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("地磅地址 不能为空？"));
        ui_->edt_loadometerName->setFocus();
        return;
    }
    if (ui_->edt_reprintPassword->text().trimmed().isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("操作密码 不能为空？"));
        ui_->edt_reprintPassword->setFocus();
        return;
    }
    // A fresh record is filled because archive_ is read-only here; the console's own archive
    // object is not changed by this dialog.
    TPWBaseLoadometer record;
    record.code = ui_->edt_deviceId->text();
    record.loadometerNo = ui_->edt_loadometerNo->text().trimmed();
    record.loadometerName = ui_->edt_loadometerName->text().trimmed();
    record.loadometerPhone = ui_->edt_loadometerPhone->text().trimmed();
    record.tMark = QString::number(ui_->edt_tmark->currentIndex());
    record.commParity = ui_->edt_commParity->currentText();
    record.commPort = flagText(ui_->edt_commPort->isChecked());
    record.commStopBits = flagText(ui_->edt_commStopBits->isChecked());
    record.reprintPassword = Md5Lower(ui_->edt_reprintPassword->text().trimmed());
    // The text shown on failure is read from the record itself after the call, so the record must
    // not be a temporary. The page stays open with its entries for another try.
    if (!SaveDeviceArchive(session_, record, transport_)) {
        ShowOperatorMessage(this, record.saveMessage);
        return;
    }
    // The settings are written after the platform has taken the archive. If that writing fails,
    // the wizard stays open although the archive is already saved.
    finish();
}

void TFrmConfig_dozeriVuvezi::finish()
{
    if (!SaveOnConfirm(this, saver_))
        return;
    confirmed_ = true;
    accept();
}

// The address dialog starts from the text in the field, which may differ from the session's
// address. Its result goes back into the field, where testLogin and next() read it.
void TFrmConfig_dozeriVuvezi::switchAddress()
{
    TFrmWeightUrl addressSwitch(session_, this);
    addressSwitch.setTransportOptions(transport_);
    addressSwitch.setCurrentAddress(ui_->edt_serverIp->text().trimmed());
    addressSwitch.setMode(0);
    addressSwitch.exec();
    if (addressSwitch.Confirmed())
        ui_->edt_serverIp->setText(addressSwitch.NewAddress());
}

} // namespace doruvura
