// Saving all main settings (one read, the walk of every key, one atomic write) against one atomic
// write of the same bytes. The passwords are stored protected, as on site.
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/Settings.h"
#include "foundation/WholeFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A program folder with a full FormLayout.ini, written once by the console itself.
struct SettingsFolder {
    QTemporaryDir dir;
    doruvura::MainSettings settings;
    doruvura::PlatformSession session;
    SettingsFolder()
    {
        qputenv("DORUVURA_KEY_FILE", QFile::encodeName(dir.filePath(QStringLiteral("secret.key"))));
        doruvura::setProgramFolder(dir.path());
        doruvura::resetLogs(dir.path());
        session.LoginPwd = QStringLiteral("0123456789abcdef0123456789abcdef");
        settings.camera(doruvura::CameraSlot::ALeft).ip = QStringLiteral("192.168.1.11");
        doruvura::ExchangeMainSettings(settings, session, doruvura::SettingsMode::Write);
        doruvura::ExchangeMainSettings(settings, session, doruvura::SettingsMode::Read);
    }
    QByteArray bytes() const
    {
        QFile file(doruvura::formLayoutPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void BM_AtomicWriteOfTheFile(benchmark::State& state)
{
    SettingsFolder folder;
    const QByteArray bytes = folder.bytes();
    for (auto _ : state)
        if (!doruvura::WriteWholeFile(doruvura::formLayoutPath(), bytes))
            state.SkipWithError("write failed");
    state.counters["bytes"] = double(bytes.size());
}

void BM_SaveMainSettings(benchmark::State& state)
{
    SettingsFolder folder;
    int rate = 700;
    for (auto _ : state) {
        folder.settings.weightIPRate = QString::number(++rate); // a changed value, as a dialog makes
        if (!doruvura::ExchangeMainSettings(folder.settings, folder.session, doruvura::SettingsMode::Write))
            state.SkipWithError("save failed");
    }
    state.counters["bytes"] = double(folder.bytes().size());
}

BENCHMARK(BM_AtomicWriteOfTheFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveMainSettings)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
