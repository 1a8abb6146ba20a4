/*
 * Compares the console's version with the published one and fetches the update archive on request.
 * showEvent() works out latestVersion_, the address and the state line from config_ and session_,
 * so the configuration has to be set before the dialog is shown. downloadAndOpen() runs the
 * transfer on the interface thread; reportProgress() serves the events meanwhile, so reject() can
 * run in the middle of a download and talks to it through downloading_ and cancelRequested_. Web
 * page, manual and folders all open through opener_.
 */
#include "dialogs/FrmVersion.h"

#include "dialogs/DocumentOpener.h"
#include "dialogs/FrmChoiseMessage3.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/SafeFileName.h"
#include "foundation/Utilities.h"
#include "ledger/LedgerCheckpoint.h"

#include "ui_FrmVersion.h"

#include <QDir>
#include <QFileInfo>

namespace doruvura {
namespace {

// How often the progress of a download is painted and the interface served.
constexpr qint64 kProgressEveryMs = 100;

void writeVersionLog(const QString& text)
{
    WriteNamedLog(text, QString::fromLatin1(TFrmVersion::kLogName));
}

} // namespace

bool IsNewerVersion(const QString& current, const QString& latest)
{
    // Equal texts compare as 0, so the version in use is not announced as an update.
    return QString::compare(current, latest, Qt::CaseSensitive) < 0;
}

QString UpdateArchiveAddress(const TPWBaseConfig& config, const QString& platformUrl, const QString& archiveName)
{
    // The outside base is used only when both conditions hold; otherwise configName serves. Base
    // and file name are joined as they are, so a base must bring its own trailing slash.
    if (!IsSiteNetworkAddress(platformUrl) && !config.configValue2.isEmpty())
        return config.configValue2 + archiveName;
    return config.configName + archiveName;
}

// The session is kept by reference and must outlive the dialog.
TFrmVersion::TFrmVersion(const QString& currentVersion, const PlatformSession& session, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmVersion>()), session_(session), opener_(&desktopOpener()),
      currentVersion_(currentVersion)
{
    ui_->setupUi(this);
    setFixedSize(size());
    // The default question, used until setYesNoQuestion() replaces it.
    askYesNo_ = [this](const QString& question) {
        TFrmChoiseMessage3 box(this);
        box.setMessage(question);
        box.exec();
        return box.Answer();
    };
    connect(ui_->BtnExe, &QPushButton::clicked, this, &TFrmVersion::openWebPage);
    connect(ui_->BtnExeSave, &QPushButton::clicked, this, &TFrmVersion::downloadAndOpen);
    connect(ui_->BtnHelp, &QPushButton::clicked, this, &TFrmVersion::openManual);
    connect(ui_->BtnDir, &QPushButton::clicked, this, &TFrmVersion::openProgramFolder);
    connect(ui_->SBtnClose, &QPushButton::clicked, this, &TFrmVersion::reject);
}

TFrmVersion::~TFrmVersion() = default;

// latestVersion_ is filled in by showEvent(), so before the first show the name carries no
// version.
QString TFrmVersion::ArchivePath() const
{
    // The version may one day come from the platform: it must not lead outside the folder.
    return QDir(programFolder()).filePath(SafeFileName(packageName_ + latestVersion_ + QStringLiteral(".zip")));
}

void TFrmVersion::showEvent(QShowEvent* event)
{
    ui_->edt_version->setText(QStringLiteral("v1.") + currentVersion_);
    // Without a published version the current one counts as the latest, and the dialog reports
    // that it is up to date.
    latestVersion_ = config_.configValue3.isEmpty() ? currentVersion_ : config_.configValue3;
    ui_->edt_exeUrl->setText(
        UpdateArchiveAddress(config_, session_.PlatformUrl, packageName_ + latestVersion_ + QStringLiteral(".zip")));
    // An earlier agreement to close must not carry over to this show.
    closeApplication_ = false;
    // Kept in a member because the progress text overwrites the label; download() puts this line
    // back afterwards.
    stateLine_ = IsNewerVersion(currentVersion_, latestVersion_)
                     ? QStringLiteral(" 有新版可以更新！ v1.") + latestVersion_
                     : QStringLiteral(" 已经是 最新版！ ");
    ui_->lbl_msg->setText(stateLine_);
    ui_->lbl_msg->show();
    showPublicKey();
    QDialog::showEvent(event);
    ui_->edt_version->setFocus();
}

void TFrmVersion::showPublicKey()
{
    // The public half only; the console made the key at its first start.
    QString error;
    const std::optional<SigningKey> key = SigningKey::load(signingKeyFile_, false, &error);
    ui_->edt_publicKey->setText(key ? key->publicKeyText() : QStringLiteral("无签名密钥"));
    // The reason for a missing key goes into the tooltip, and a successful load clears it again.
    ui_->edt_publicKey->setToolTip(key ? QString() : error);
}

void TFrmVersion::reject()
{
    // This can be called from inside reportProgress(), with download() still on the call stack. So
    // it only leaves a request, which the next return value of reportProgress() passes on; the
    // dialog stays open and a later call closes it.
    if (downloading_) {
        cancelRequested_ = true;
        return;
    }
    QDialog::reject();
}

void TFrmVersion::open(const QUrl& url, const QString& what)
{
    // The desktop's failures (no browser, no application for the file) are not the operator's
    // concern here; they only go to the log.
    if (!opener_->open(url))
        writeVersionLog(what + QStringLiteral(" 未能打开：") + url.toDisplayString());
}

void TFrmVersion::openWebPage()
{
    const QString address = ui_->edt_exeUrl->text().trimmed();
    if (address.isEmpty())
        return;
    if (IsWebAddress(address))
        open(QUrl(address), QStringLiteral("打开网页"));
    else
        writeVersionLog(QStringLiteral("打开网页 不是 http/https 地址：") + address);
    // The folder opens even when the address was refused above; only an empty address ends the
    // method earlier.
    openProgramFolder();
}

void TFrmVersion::openManual()
{
    open(QUrl::fromLocalFile(QDir(programFolder()).filePath(QString::fromUtf8(kManualName))), QStringLiteral("帮助"));
}

void TFrmVersion::openProgramFolder()
{
    open(QUrl::fromLocalFile(programFolder()), QStringLiteral("打开文件夹"));
}

void TFrmVersion::downloadAndOpen()
{
    const QString address = ui_->edt_exeUrl->text().trimmed();
    if (address.isEmpty())
        return;
    const QString path = ArchivePath();
    // An archive of this name already on disk is used without a new download.
    if (!QFileInfo::exists(path))
        download(address, path);
    // download() returns nothing and logs its own failures, so the presence of the file decides
    // whether to go on.
    if (!QFileInfo::exists(path))
        return;
    // The desktop cannot select a file in its folder window: the folder holding the archive opens.
    const QUrl archiveFolder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (askYesNo_(QString::fromUtf8(kCloseQuestion))) {
        // Set before accept(), so that whoever waits for the dialog to close finds the answer in
        // CloseApplication().
        closeApplication_ = true;
        open(archiveFolder, QStringLiteral("下载打开"));
        accept();
        return;
    }
    open(archiveFolder, QStringLiteral("下载打开"));
}

void TFrmVersion::download(const QString& address, const QString& path)
{
    if (!IsWebAddress(address)) {
        writeVersionLog(QStringLiteral("下载地址 不是 http/https 地址：") + address);
        return;
    }
    // The state must be complete before the transfer starts, since the callback reads it. A cancel
    // left from an earlier download would stop this one at once, and -1 makes the first progress
    // call paint without waiting.
    downloading_ = true;
    cancelRequested_ = false;
    lastProgressPaintMs_ = -1;
    downloadClock_.start();
    // Events are served during the transfer, so an enabled button could start a second download
    // inside the first.
    setButtonsEnabled(false);
    const DownloadOutcome outcome = DownloadToFile(
        address, path, limits_, [this](qint64 received, qint64 total) { return reportProgress(received, total); });
    downloading_ = false;
    setButtonsEnabled(true);
    ui_->lbl_msg->setText(stateLine_);
    if (!outcome.completed)
        writeVersionLog(QStringLiteral("下载失败 ") + address + QStringLiteral(" ") + outcome.errorText);
}

bool TFrmVersion::reportProgress(qint64 received, qint64 total)
{
    const qint64 now = downloadClock_.elapsed();
    // After a paint at 250 ms, calls up to 349 ms return here and the one at 350 ms paints again.
    // A cancel request is still passed on.
    if (lastProgressPaintMs_ >= 0 && now - lastProgressPaintMs_ < kProgressEveryMs)
        return !cancelRequested_;
    lastProgressPaintMs_ = now;
    // 1572864 of 6291456 bytes show as 25%; with the total unknown the same amount shows as 1536
    // KB.
    const QString amount =
        total > 0 ? QStringLiteral("%1%").arg(received * 100 / total) : QStringLiteral("%1 KB").arg(received / 1024);
    ui_->lbl_msg->setText(QStringLiteral(" 正在下载… ") + amount + QStringLiteral("（Esc 取消）"));
    // Keeps the window painted and Esc heard while the bytes come in.
    QCoreApplication::processEvents();
    // Read after the events were processed, so an Esc pressed just now already counts.
    return !cancelRequested_;
}

void TFrmVersion::setButtonsEnabled(bool enabled)
{
    // The close button is left out: during a download it is the one that cancels.
    for (QWidget* button : {ui_->BtnExe, ui_->BtnExeSave, ui_->BtnHelp, ui_->BtnDir})
        button->setEnabled(enabled);
}

} // namespace doruvura
