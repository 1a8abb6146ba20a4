/*
 * Takes a password from the keyboard or from on-screen digit keys and checks it against a stored
 * hash. The screen keys are turned into key events for the entry field, so both ways of typing
 * pass through the same filter. Each show clears the previous entry and result, and reads the
 * title and item name, which must be set before.
 */
#include "dialogs/FrmPasswordUpdate.h"

#include "dialogs/NumericKeyFilter.h"
#include "dialogs/OperatorMessage.h"
#include "foundation/Utilities.h"
#include "ui_FrmPasswordUpdate.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace doruvura {
namespace {
constexpr int kWholeNumbers = 2;
}

TFrmPasswordUpdate::TFrmPasswordUpdate(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmPasswordUpdate>())
{
    ui_->setupUi(this);
    setFixedSize(size());
    NumericKeyFilter::install(ui_->edt_tareWeigh, kWholeNumbers);

    const std::array digitKeys = {ui_->Btn0, ui_->Btn1, ui_->Btn2, ui_->Btn3, ui_->Btn4,
                                  ui_->Btn5, ui_->Btn6, ui_->Btn7, ui_->Btn8, ui_->Btn9};
    // The digit is captured by value, so each button keeps its own. The digit key codes are
    // consecutive: 7 gives Qt::Key_7 and the text "7".
    for (int digit = 0; digit < int(digitKeys.size()); ++digit) {
        connect(digitKeys[digit], &QPushButton::clicked, this,
                [this, digit] { injectKey(Qt::Key_0 + digit, QString::number(digit)); });
    }
    connect(ui_->BtnBack, &QPushButton::clicked, this, [this] { injectKey(Qt::Key_Backspace, QStringLiteral("\b")); });
    connect(ui_->BtnClear, &QPushButton::clicked, ui_->edt_tareWeigh, &QLineEdit::clear);
    connect(ui_->BtnSave, &QPushButton::clicked, this, &TFrmPasswordUpdate::confirm);
    connect(ui_->BtnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmPasswordUpdate::~TFrmPasswordUpdate() = default;

void TFrmPasswordUpdate::showEvent(QShowEvent* event)
{
    accepted_ = false;
    setWindowTitle(title_);
    ui_->lbl_tareWeigh->setText(QStringLiteral("请输入 ") + itemName_ + QStringLiteral("："));
    ui_->edt_tareWeigh->clear();
    ui_->edt_tareWeigh->setEchoMode(QLineEdit::Password);
    QDialog::showEvent(event);
    ui_->edt_tareWeigh->setFocus();
}

// sendEvent delivers at once, so the events can live on the stack. The field treats them like real
// keys, inserting at the cursor or replacing a selection.
void TFrmPasswordUpdate::injectKey(int key, const QString& text)
{
    QLineEdit* entry = ui_->edt_tareWeigh;
    if (!entry->hasFocus())
        entry->setFocus();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(entry, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(entry, &release);
}

void TFrmPasswordUpdate::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!ui_->edt_tareWeigh->text().trimmed().isEmpty())
            confirm();
        // Enter is consumed even when the field is empty, so it does not reach the dialog's
        // default button.
        return;
    }
    QDialog::keyPressEvent(event); // Esc rejects
}

void TFrmPasswordUpdate::confirm()
{
    const QString entry = ui_->edt_tareWeigh->text().trimmed();
    if (entry.isEmpty()) {
        ShowOperatorMessage(this, itemName_ + QStringLiteral(" 不能为空！"));
        return;
    }
    // The expected value is the MD5 of the entry's lower-case MD5 text, not of its raw bytes. With
    // no expected hash, any non-empty entry is accepted.
    if (!expectedHash_.isEmpty() && Md5Lower(Md5Lower(entry)).compare(expectedHash_, Qt::CaseInsensitive) != 0) {
        ShowOperatorMessage(this, itemName_ + QStringLiteral(" 错误！"));
        // The next try starts from an empty field, not after the wrong digits.
        ui_->edt_tareWeigh->clear();
        ui_->edt_tareWeigh->setFocus();
        return;
    }
    accepted_ = true;
    accept();
}

} // namespace doruvura
