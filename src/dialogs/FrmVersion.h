#pragma once

#include "backoffice/CurlDownload.h"
#include "backoffice/PlatformConfig.h"
#include "foundation/Settings.h"
#include "ledger/LedgerCheckpoint.h"

#include <QDialog>
#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace Ui {
class TFrmVersion;
}

namespace doruvura {

class DocumentOpener;

// "版本更新": the console's version, whether a newer one is published, the download of the update
// archive into the program folder, the operator manual and the program folder. When the operator
// agrees to close the program for the update, CloseApplication() is set and the dialog closes;
// the opener then ends the application.
class TFrmVersion : public QDialog {
    Q_OBJECT
public:
    static constexpr auto kPackageName = "quorCementCamera";
    static constexpr auto kManualName = "无人地磅软件操作.doc";
    static constexpr auto kLogName = "dozeriVuvezi_version";
    static constexpr auto kCloseQuestion =
        " 是否立即关闭软件! 手动选择quorDozeriVuvezi.zip 右键解压到当前文件夹！提示覆盖 选择确定！";

    using YesNoQuestion = std::function<bool(const QString& question)>;

    // currentVersion: the console's version text; session: only its PlatformUrl is read.
    TFrmVersion(const QString& currentVersion, const PlatformSession& session, QWidget* parent = nullptr);
    ~TFrmVersion() override;

    // The "Download" configuration item (empty unless a caller has one).
    void setDownloadConfig(const TPWBaseConfig& config) { config_ = config; }
    void setOpener(DocumentOpener& opener) { opener_ = &opener; }
    // Asks the close question; the built-in one shows the yes/no box.
    void setYesNoQuestion(YesNoQuestion ask) { askYesNo_ = std::move(ask); }
    void setDownloadLimits(const DownloadLimits& limits) { limits_ = limits; }
    // Where the console's signing key lies; its public key is shown.
    void setSigningKeyFile(const QString& path) { signingKeyFile_ = path; }

    const QString& PackageName() const { return packageName_; }
    const QString& CurrentVersion() const { return currentVersion_; }
    const QString& LatestVersion() const { return latestVersion_; }
    bool CloseApplication() const { return closeApplication_; }
    // Where the update archive of LatestVersion lies in the program folder.
    QString ArchivePath() const;
    bool Downloading() const { return downloading_; }

public slots:
    // Esc and "关闭" close the dialog; while a download runs they cancel the download instead.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPublicKey();
    void openWebPage();
    void openManual();
    void openProgramFolder();
    void downloadAndOpen();
    void download(const QString& address, const QString& path);
    bool reportProgress(qint64 received, qint64 total);
    void setButtonsEnabled(bool enabled);
    void open(const QUrl& url, const QString& what);

    std::unique_ptr<Ui::TFrmVersion> ui_;
    const PlatformSession& session_;
    TPWBaseConfig config_ = downloadConfig();
    DocumentOpener* opener_ = nullptr;
    YesNoQuestion askYesNo_;
    DownloadLimits limits_;
    QString packageName_ = QString::fromLatin1(kPackageName);
    QString currentVersion_;
    QString latestVersion_;
    QString stateLine_;
    QString signingKeyFile_ = SigningKey::defaultKeyFile();
    bool closeApplication_ = false;
    bool downloading_ = false;
    bool cancelRequested_ = false;
    QElapsedTimer downloadClock_;
    qint64 lastProgressPaintMs_ = -1;
};

// True when latest sorts after current character by character (not by the numbers between the
// dots): "21.9.1.1" counts as newer than "21.12.23.109".
bool IsNewerVersion(const QString& current, const QString& latest);

// The update archive's address: the site-network base (configName), or the internet base
// (configValue2) when the platform is reached over an outside address and that base is set,
// followed by the archive's file name.
QString UpdateArchiveAddress(const TPWBaseConfig& config, const QString& platformUrl, const QString& archiveName);

} // namespace doruvura
