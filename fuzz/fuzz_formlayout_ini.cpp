// FormLayout.ini as the console reads it at start: any bytes as the file, then every key of the
// main section read with its rule (GBK fallback, protected passwords, integer rules).
#include "FuzzSupport.h"

#include "foundation/Settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUpProgramFolder();
    doruvura::ensureFolder(doruvura::programPath(QStringLiteral("bin")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::writeFile(doruvura::formLayoutPath(), data, size);
    doruvura::MainSettings settings;
    doruvura::PlatformSession session;
    doruvura::ExchangeMainSettings(settings, session, doruvura::SettingsMode::Read);
    // The integer keys must come out as numbers whatever the file holds.
    bool ok = false;
    if (settings.weightIPRate.toInt(&ok) < 700 || !ok || settings.rasterIPRate.toInt(&ok) < 800 || !ok)
        std::abort();
    return 0;
}
