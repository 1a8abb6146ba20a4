/*
 * Lets the operator pick a platform address and, depending on the mode, logs in there before
 * accepting it. Each show reads the candidates anew and builds one radio button per address; a
 * click goes through choose() into the edit field, and save() takes its address from that field.
 */
#include "dialogs/FrmWeightUrl.h"

#include "backoffice/PlatformClient.h"
#include "dialogs/OperatorMessage.h"

#include "ui_FrmWeightUrl.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace doruvura {
namespace {
// Name of the dynamic property in which a radio button carries its address from rebuildEntries()
// to the click handler.
constexpr auto kCandidateProperty = "candidate";
}

TFrmWeightUrl::TFrmWeightUrl(PlatformSession& session, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmWeightUrl>()), session_(session)
{
    ui_->setupUi(this);
    entries_ = new QButtonGroup(this);
    connect(entries_, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton* entry) { choose(entry->property(kCandidateProperty).toString()); });
    connect(ui_->BtnThree, &QPushButton::clicked, this, &TFrmWeightUrl::save);
    connect(ui_->Btn7, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmWeightUrl::~TFrmWeightUrl() = default;

QString TFrmWeightUrl::NewAddress() const
{
    return ui_->edt_newIp->text();
}

void TFrmWeightUrl::showEvent(QShowEvent* event)
{
    confirmed_ = false;
    candidates_ = PlatformAddressCandidates();
    ui_->edt_serverIp->setText(currentAddress_);
    ui_->Lbl_serverIp->setText(AddressKindLabel(currentAddress_));
    rebuildEntries();
    // The field starts with the current address, so confirming without a choice keeps it.
    choose(currentAddress_);
    QDialog::showEvent(event);
}

void TFrmWeightUrl::rebuildEntries()
{
    // buttons() returns a list of its own, so taking buttons out of the group does not disturb the
    // loop.
    for (QAbstractButton* old : entries_->buttons()) {
        entries_->removeButton(old);
        old->deleteLater();
    }
    int number = 0;
    for (const QString& candidate : candidates_) {
        if (candidate.isEmpty())
            continue;
        // Each entry carries its own address, so a slot a site left empty cannot shift the others.
        auto* entry = new QRadioButton(AddressKindLabel(candidate) + QLatin1Char(' ') + candidate, ui_->RadioGroup1);
        entry->setObjectName(QStringLiteral("RadioEntry%1").arg(++number));
        entry->setProperty(kCandidateProperty, candidate);
        ui_->RadioGroup1->layout()->addWidget(entry);
        entries_->addButton(entry);
    }
}

void TFrmWeightUrl::choose(const QString& address)
{
    ui_->edt_newIp->setText(address);
    ui_->Lbl_newIp->setText(AddressKindLabel(address));
}

void TFrmWeightUrl::save()
{
    const QString address = NewAddress().trimmed();
    if (address.isEmpty()) {
        ShowOperatorMessage(this, QStringLiteral("选择 新的网址？"));
        ui_->RadioGroup1->setFocus();
        return;
    }
    if (mode_ == 1) {
        // Copies, because the calls below receive the session as well, and arguments referring to
        // its own fields could change under them.
        const QString user = session_.LoginUser;
        const QString tissueId = session_.LoginTissueId;
        const QString password = session_.LoginPwd;
        // A failed login leaves the dialog open and unconfirmed, for another choice.
        if (!PlatformLogin(session_, address, user, tissueId, false, password, transport_)) {
            ShowOperatorMessage(this, QStringLiteral("登录错误，账号或密码错误【或网络不通】"));
            return;
        }
        ShowOperatorMessage(this, QStringLiteral("登录成功"));
        ConfigurePlatformSession(session_, address, user, tissueId, false, password, transport_);
    }
    // Comes after the login, so in mode 1 the saver runs only for an address that accepted the
    // account.
    if (!SaveOnConfirm(this, saver_))
        return;
    confirmed_ = true;
    accept();
}

} // namespace doruvura
