#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TFrmManualAdmission;
}

namespace doruvura {

struct LedgerRecord;

// Asks why a refused or unchecked vehicle is let in by hand: a reason from a short list, or typed;
// one is required.
class TFrmManualAdmission : public QDialog {
    Q_OBJECT
public:
    explicit TFrmManualAdmission(const LedgerRecord& vehicle, QWidget* parent = nullptr);
    ~TFrmManualAdmission() override;

    static const QStringList& listedReasons();
    // The reason given, trimmed; empty unless confirmed.
    QString Reason() const { return reason_; }

private:
    void confirm();

    std::unique_ptr<Ui::TFrmManualAdmission> ui_;
    QString reason_;
};

} // namespace doruvura
