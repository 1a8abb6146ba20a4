#pragma once

#include "backoffice/HttpJsonTransport.h"
#include "backoffice/PlatformClient.h"
#include "dialogs/SettingsSaver.h"
#include "foundation/Settings.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TFrmConfig_dozeriVuvezi;
}

namespace doruvura {

// "后台设置": a two-page wizard. The first page takes the platform address and account, fetches
// the organisations the account may log in to and tests the login; "下一步" makes them the
// session's account. The second page edits this weighbridge's device archive and saves it on the
// platform. A successful archive save or "完成" writes the settings through the opener's saver and
// closes Confirmed(); when they cannot be written the wizard stays open.
class TFrmConfig_dozeriVuvezi : public QDialog {
    Q_OBJECT
public:
    // archive: the console's device archive the second page starts from (only read).
    TFrmConfig_dozeriVuvezi(PlatformSession& session, const TPWBaseLoadometer& archive, QWidget* parent = nullptr);
    ~TFrmConfig_dozeriVuvezi() override;

    void setTransportOptions(const TransportOptions& options) { transport_ = options; }
    void setSaver(SettingsSaver saver) { saver_ = std::move(saver); }
    bool Confirmed() const { return confirmed_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillLoginPage();
    void fillArchivePage();
    void fetchOrganisations();
    // The checks and the login shared by "登录测试" and "下一步"; true when the login worked.
    bool testLogin();
    void next();
    void saveArchive();
    void finish();
    void switchAddress();
    QString chosenOrganisationId() const;
    QString chosenOrganisationName() const;

    std::unique_ptr<Ui::TFrmConfig_dozeriVuvezi> ui_;
    PlatformSession& session_;
    const TPWBaseLoadometer& archive_;
    TransportOptions transport_ = platformTransport();
    SettingsSaver saver_;
    bool confirmed_ = false;
};

// The empty-scale weight of a stored archive as the wizard's list shows it: the stored text read
// as a number (0 when it is none), written with up to three decimals ("0.10" gives "0.1").
QString EmptyScaleWeightText(const QString& stored);

} // namespace doruvura
