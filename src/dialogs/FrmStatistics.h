#pragma once

#include "ledger/LedgerFigures.h"

#include <QDialog>

#include <memory>

class QChartView;

namespace Ui {
class TFrmStatistics;
}

namespace doruvura {

// "统计": how the gate did on a chosen day (today unless another is chosen) and lane, from the
// ledger: the figures, the hourly chart by decision, the admitted vehicles whose evidence is not
// all on disk, and "导出日报", the daily report as a PDF into <program folder>/Excel/.
class TFrmStatistics : public QDialog {
    Q_OBJECT
public:
    TFrmStatistics(QString ledgerPath, QString programFolder, QWidget* parent = nullptr);
    ~TFrmStatistics() override;

    void setDay(const QDate& day);
    // "A", "B" or empty for both.
    void setLane(const QString& lane);
    QString lane() const;
    // Reads the figures again for the chosen day and lane.
    void refresh();
    const DayFigures& figures() const { return figures_; }
    // Writes the report of the shown day and lane; the path written, empty when it failed or was
    // cancelled (the operator is told either way).
    QString exportReport();

private:
    void showFigures();

    std::unique_ptr<Ui::TFrmStatistics> ui_;
    QChartView* chartView_ = nullptr;
    QString ledgerPath_;
    QString programFolder_;
    qint64 stayLimitMinutes_; // from the settings under the program folder
    DayFigures figures_;
};

} // namespace doruvura
