// The main window's back-office dialogs: the platform wizard, the platform address switch and the
// version, update and help dialog.

#include "app/MainWindow.h"

#include "dialogs/FrmConfig_dozeriVuvezi.h"
#include "dialogs/FrmVersion.h"
#include "dialogs/FrmWeightUrl.h"
#include "foundation/LogFiles.h"

namespace doruvura {

// The lambda reads settings_ and platform_ when it is called, not when it is made, so it writes
// the values of that moment. It captures the window and must not outlive it.
SettingsSaver TFrmMain_dozeriVuvezi::settingsSaver()
{
    return [this](QString* error) { return ExchangeMainSettings(settings_, platform_, SettingsMode::Write, error); };
}

// The wizard lives on the stack and exec() blocks, so the saver is used while the window still
// exists.
void TFrmMain_dozeriVuvezi::openPlatformSettings()
{
    TFrmConfig_dozeriVuvezi wizard(platform_, deviceArchive_, this);
    wizard.setSaver(settingsSaver());
    wizard.exec();
}

void TFrmMain_dozeriVuvezi::openAddressSwitch()
{
    TFrmWeightUrl addressSwitch(platform_, this);
    addressSwitch.setCurrentAddress(platform_.PlatformUrl);
    addressSwitch.setMode(1);
    addressSwitch.setSaver(settingsSaver());
    addressSwitch.exec();
}

void TFrmMain_dozeriVuvezi::openVersionDialog()
{
    // The answer is carried out of the block so that the dialog is destroyed before the
    // application exits. After an exception it is still false, and the console keeps running.
    bool closeApplication = false;
    try {
        TFrmVersion version(QString::fromLatin1(kVersionText), platform_, this);
        version.setOpener(*opener_);
        version.setYesNoQuestion([this](const QString& question) { return AskYesNo(question); });
        version.exec();
        closeApplication = version.CloseApplication();
    } catch (...) {
        WriteErrorLog(QStringLiteral("版本更新 异常"));
    }
    if (closeApplication)
        exitApplication();
}

} // namespace doruvura
