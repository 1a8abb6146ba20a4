#pragma once

#include <QDialog>

class QLabel;
class QTableWidget;

namespace doruvura {

// "在厂车辆": the vehicles inside the site now (entered, not left), longest stay first, then the
// passages that do not add up (an exit without entry, an entry twice), read from the ledger's
// passages when opened and on "刷新".
class TFrmInPlant : public QDialog {
    Q_OBJECT
public:
    explicit TFrmInPlant(QString ledgerPath, QWidget* parent = nullptr);

    void refresh();
    QTableWidget* table() const { return table_; }

private:
    QString ledgerPath_;
    QTableWidget* table_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace doruvura
