#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TFrmPasswordUpdate;
}

namespace doruvura {

// The touch keypad that asks for the operation password. The typed digits are compared as
// Md5Lower(Md5Lower(entry)) with the expected digest, ignoring letter case; an empty expected
// digest accepts any entry. Reusable for other digit entries through the title and item name.
class TFrmPasswordUpdate : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPasswordUpdate(QWidget* parent = nullptr);
    ~TFrmPasswordUpdate() override;

    void setTitle(const QString& title) { title_ = title; }
    const QString& Title() const { return title_; }
    void setItemName(const QString& itemName) { itemName_ = itemName; }
    const QString& ItemName() const { return itemName_; }
    void setExpectedHash(const QString& hash) { expectedHash_ = hash; }
    const QString& ExpectedHash() const { return expectedHash_; }
    bool Accepted() const { return accepted_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void confirm();
    // Sends a key press and release to the entry, exactly as a typed key (the typing filter applies).
    void injectKey(int key, const QString& text);

    std::unique_ptr<Ui::TFrmPasswordUpdate> ui_;
    QString title_ = QStringLiteral("输入操作密码");
    QString itemName_ = QStringLiteral("操作密码");
    QString expectedHash_;
    bool accepted_ = false;
};

} // namespace doruvura
