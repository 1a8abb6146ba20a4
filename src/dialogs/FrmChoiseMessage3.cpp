/*
 * Fills the box at each showing from the stored title and message, and turns the answer to yes
 * through BtnSave alone.
 */
#include "dialogs/FrmChoiseMessage3.h"

#include "ui_FrmChoiseMessage3.h"

namespace doruvura {

TFrmChoiseMessage3::TFrmChoiseMessage3(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmChoiseMessage3>())
{
    ui_->setupUi(this);
    setFixedSize(size());
    connect(ui_->BtnSave, &QPushButton::clicked, this, [this] {
        answer_ = true;
        accept();
    });
    connect(ui_->BtnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmChoiseMessage3::~TFrmChoiseMessage3() = default;

void TFrmChoiseMessage3::showEvent(QShowEvent* event)
{
    // Without this reset, a reused box closed with Esc would still report the earlier yes.
    answer_ = false;
    setWindowTitle(title_);
    ui_->edt_msg->setPlainText(message_);
    QDialog::showEvent(event);
    ui_->edt_msg->setFocus();
}

} // namespace doruvura
