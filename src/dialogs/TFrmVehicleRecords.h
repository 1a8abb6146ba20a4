#pragma once

#include "foundation/PictureRetention.h"
#include "ledger/EvidenceCheck.h"
#include "ledger/LedgerExport.h"
#include "ledger/ManualAdmissionRule.h"
#include "ledger/SiteAddress.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <optional>

class QLabel;
class QThread;

namespace Ui {
class TFrmVehicleRecords;
}

namespace doruvura {

class Clock;
class LedgerTableModel;

// "车辆记录": finds vehicles in the ledger by plate fragment, time range, lane and decision, the
// newest first; a selected record shows its pictures side by side. Exports the filtered records
// to XLSX or CSV under <program folder>/Excel on a thread of its own, with progress and cancel.
// With the site ledger set, "全站" reads every gate's records from it instead, read-only, of every
// device or of the one chosen. A record let in by hand says so, with the time and the reason.
class TFrmVehicleRecords : public QDialog {
    Q_OBJECT
public:
    explicit TFrmVehicleRecords(const QString& ledgerPath = defaultLedgerPath(), QWidget* parent = nullptr);
    ~TFrmVehicleRecords() override; // cancels a running export and waits for it

    // Makes "全站" choosable: the site ledger at this address.
    void setSiteLedger(const SiteAddress& site);
    // Reads the site ledger (true) or this console's (false), and searches again.
    void readSite(bool site);
    bool readingSite() const;

    LedgerTableModel& model() { return *model_; }
    // Runs the query of the filter fields.
    void search();
    void startExport(ExportFormat format);
    // "导出台账": the filtered records as the site's 台账, with their pictures (XLSX).
    void startTaizhangExport();
    void cancelExport();
    bool exporting() const { return exportThread_ != nullptr; }
    // Path of the last finished export, empty when it failed or was cancelled.
    QString lastExport() const { return lastExport_; }

    // "播放录像": the shown record's clips in a player.
    void playClips();
    // "核验证据": re-reads every picture and clip of the filtered records on a thread of its own.
    void startEvidenceCheck();
    bool checkingEvidence() const { return evidenceThread_ != nullptr; }

    // "统计" for the day the search starts on and the chosen lane.
    void openStatistics();
    // "在厂车辆": who is inside the site now.
    void openInPlant();
    // "车辆档案": the vehicle archive; its changes name this console's device number.
    void openArchive();
    void setDevice(const QString& device) { device_ = device; }
    // The record shown, when "人工放行" applies to it.
    std::optional<LedgerRecord> admissibleSelection() const;
    // "人工放行" is offered within this many minutes of a refusal (setting manualAdmitMinutes), by this clock.
    void setManualAdmitMinutes(int minutes) { manualAdmitMinutes_ = minutes; }
    void setClock(const Clock& clock) { clock_ = &clock; }

signals:
    void exportFinished(const QString& path, bool ok);
    void evidenceChecked(const doruvura::EvidenceVerification& verification, bool readToEnd);
    // "人工放行" on a refused or unchecked record: the console asks the password and the reason,
    // writes the manual record and lifts the lane's barriers.
    void manualAdmissionRequested(const doruvura::LedgerRecord& vehicle);

private:
    LedgerFilter filterOfFields() const;
    LedgerTableModel* makeModel();
    std::function<std::unique_ptr<LedgerSource>()> sourceFactory() const;
    void showFirstPage();
    void showRecord(int row);
    void showPicture(QLabel* label, const QString& caption, const QString& relativePath, PictureState state);
    void showClips(const LedgerRecord& record);
    void finishEvidenceCheck(const EvidenceVerification& verification, bool readToEnd);
    // Writes the filtered records to <export folder>/fileName on a thread of its own.
    using Exporter = std::function<ExportResult(LedgerSource& source, const LedgerFilter& filter, const QString& path,
                                                const ExportProgress& progress)>;
    void runExport(const QString& fileName, Exporter exporter);
    void setExportButtonsEnabled(bool enabled);
    void showProgress(qint64 done, qint64 total);
    void finishExport(const ExportResult& result, const QString& path);
    void updateStatus();
    ManualAdmissionCheck manualCheckOf(const LedgerRecord& record) const;
    // "全站": the devices of the records read so far become choices.
    void offerDevicesShown();

    std::unique_ptr<Ui::TFrmVehicleRecords> ui_;
    QString ledgerPath_;
    QString device_;
    SiteAddress site_;
    LedgerTableModel* model_ = nullptr;
    QList<QLabel*> pictures_; // scene, close-up, then the snapshots
    QLabel* clips_ = nullptr; // the clips of the shown record and their state
    std::unique_ptr<QThread> exportThread_;
    std::unique_ptr<QThread> evidenceThread_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    QString lastExport_;
    int shownRow_ = -1;
    int manualAdmitMinutes_ = kDefaultManualAdmitMinutes;
    const Clock* clock_;
};

} // namespace doruvura
