#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class TFrmLocalPrinter;
}

namespace doruvura {

// Picks one installed printer for a printer setting: the ticked row's name, or an empty name for
// the system's default printer. The printer list is given at creation and not refreshed.
class TFrmLocalPrinter : public QDialog {
    Q_OBJECT
public:
    enum Column { ColOrd, ColNumber, ColCode, ColName, ColSort, ColNote, ColGrant, ColOpening, ColAssigned, ColCount };
    static constexpr auto kTick = "√";

    explicit TFrmLocalPrinter(const QStringList& printers, QWidget* parent = nullptr);
    ~TFrmLocalPrinter() override;

    void setCurrentPrinter(const QString& name) { currentPrinter_ = name; }
    const QString& CurrentPrinter() const { return currentPrinter_; }
    bool Confirmed() const { return confirmed_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildGrid(const QStringList& printers);
    void toggleTick(int row, int column);
    void confirm();
    void chooseDefault();

    std::unique_ptr<Ui::TFrmLocalPrinter> ui_;
    QString currentPrinter_;
    bool confirmed_ = false;
};

} // namespace doruvura
