#pragma once

#include "ledger/LedgerExport.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QLabel;
class QThread;

namespace Ui {
class TFrmVehicleRecords;
}

namespace doruvura {

class LedgerTableModel;

// "车辆记录": finds vehicles in the ledger by plate fragment, time range, lane and decision, the
// newest first; a selected record shows its pictures side by side. Exports the filtered records
// to XLSX or CSV under <program folder>/Excel on a thread of its own, with progress and cancel.
class TFrmVehicleRecords : public QDialog {
    Q_OBJECT
public:
    explicit TFrmVehicleRecords(const QString& ledgerPath = defaultLedgerPath(), QWidget* parent = nullptr);
    ~TFrmVehicleRecords() override; // cancels a running export and waits for it

    LedgerTableModel& model() { return *model_; }
    // Runs the query of the filter fields.
    void search();
    void startExport(ExportFormat format);
    void cancelExport();
    bool exporting() const { return exportThread_ != nullptr; }
    // Path of the last finished export, empty when it failed or was cancelled.
    QString lastExport() const { return lastExport_; }

signals:
    void exportFinished(const QString& path, bool ok);

private:
    LedgerFilter filterOfFields() const;
    void showRecord(int row);
    void showPicture(QLabel* label, const QString& caption, const QString& relativePath);
    void showProgress(qint64 done, qint64 total);
    void finishExport(const ExportResult& result, const QString& path);
    void updateStatus();

    std::unique_ptr<Ui::TFrmVehicleRecords> ui_;
    QString ledgerPath_;
    LedgerTableModel* model_ = nullptr;
    QList<QLabel*> pictures_; // scene, close-up, then the snapshots
    std::unique_ptr<QThread> exportThread_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    QString lastExport_;
};

} // namespace doruvura
