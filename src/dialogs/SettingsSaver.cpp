/*
 * Runs a dialog's saver and shows the operator the reason when it fails.
 */
#include "dialogs/SettingsSaver.h"

#include "dialogs/OperatorMessage.h"

namespace doruvura {

bool SaveOnConfirm(QWidget* dialog, const SettingsSaver& saver)
{
    if (!saver)
        return true;
    QString error;
    if (saver(&error))
        return true;
    ShowOperatorMessage(dialog, QStringLiteral("设置保存失败，请检查后重试：") + error);
    return false;
}

} // namespace doruvura
