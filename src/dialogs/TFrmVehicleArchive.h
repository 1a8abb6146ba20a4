#pragma once

#include "ledger/VehicleArchive.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace doruvura {

// "车辆档案": the site's vehicle archive, opened after the operation password. Search by plate
// fragment or VIN; add, save a change, remove; pick the document pictures (随车清单, 行驶证), which are
// copied under archive/ and previewed; import a CSV (all rows or none, each problem named by its
// row); export XLSX. Every change is written with its chain entry, naming this console and the
// operator's confirmation.
class TFrmVehicleArchive : public QDialog {
    Q_OBJECT
public:
    TFrmVehicleArchive(QString ledgerPath, QString device, QWidget* parent = nullptr);

    void search();
    // The form as a vehicle, and the other way round.
    ArchiveVehicle formVehicle();
    void showVehicle(const ArchiveVehicle& vehicle);
    void addVehicle();
    void saveVehicle();
    void removeVehicle();
    // Copies a picture file under archive/<plate>/ as the form's 随车清单 (0) or 行驶证 (1).
    bool takeDocument(int document, const QString& sourcePath);
    void importCsv(const QString& path);
    QString exportXlsx();

    QTableWidget* table() const { return table_; }
    QString status() const;

private:
    QLineEdit* field(const char* name) const;
    void report(const ArchiveOutcome& outcome, const QString& done);
    void showDocuments();
    void pickDocument(int document);

    VehicleArchive archive_;
    ArchiveActor actor_;
    QLineEdit* search_ = nullptr;
    QTableWidget* table_ = nullptr;
    QComboBox* stage_ = nullptr;
    QList<QLabel*> previews_;
    QLabel* status_ = nullptr;
    QString documents_[2];
};

} // namespace doruvura
