#pragma once

#include "backoffice/HttpJsonTransport.h"
#include "dialogs/PlatformAddresses.h"
#include "dialogs/SettingsSaver.h"
#include "foundation/Settings.h"

#include <QDialog>

#include <memory>

class QButtonGroup;

namespace Ui {
class TFrmWeightUrl;
}

namespace doruvura {

// "称重服务器网址": switches the platform address between the site's known addresses, each marked
// as a site-network or an outside address. Mode 1 (opened by the main window) logs in at the new
// address with the stored account and, when that works, makes it the session's address; mode 0
// (opened by the platform wizard) only hands the chosen address back through NewAddress(). A saver,
// when given, writes the settings before the dialog closes Confirmed(); it stays open when that fails.
class TFrmWeightUrl : public QDialog {
    Q_OBJECT
public:
    explicit TFrmWeightUrl(PlatformSession& session, QWidget* parent = nullptr);
    ~TFrmWeightUrl() override;

    void setCurrentAddress(const QString& address) { currentAddress_ = address; }
    void setMode(int mode) { mode_ = mode; }
    void setTransportOptions(const TransportOptions& options) { transport_ = options; }
    void setSaver(SettingsSaver saver) { saver_ = std::move(saver); }

    bool Confirmed() const { return confirmed_; }
    QString NewAddress() const;
    // The slots of the last show (slot 1 first).
    const PlatformAddressList& Candidates() const { return candidates_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildEntries();
    void choose(const QString& address);
    void save();

    std::unique_ptr<Ui::TFrmWeightUrl> ui_;
    PlatformSession& session_;
    TransportOptions transport_ = platformTransport();
    QButtonGroup* entries_ = nullptr;
    PlatformAddressList candidates_;
    QString currentAddress_;
    int mode_ = 0;
    SettingsSaver saver_;
    bool confirmed_ = false;
};

} // namespace doruvura
