/*
 * Keeps named values in two INI files, one for the machine and one per user, under a section built
 * from the caller's subkey. A write goes to the machine file and turns to the user file only when
 * that fails; a read searches them in the same order. Both outcomes are logged. The free functions
 * at the end build a new store for each call, so the environment variable is looked up anew every
 * time.
 */
#include "foundation/MachineStore.h"

#include "foundation/IniFile.h"
#include "foundation/LogFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace doruvura {
namespace {
const QString kMachineLog = QStringLiteral("machine");

QString keyPath(const QString& subKey)
{
    return QStringLiteral("SOFTWARE\\QuorERP\\") + subKey;
}

QString defaultMachineFile()
{
    const QString fromEnv = qEnvironmentVariable("DORUVURA_MACHINE_STORE");
    return fromEnv.isEmpty() ? QStringLiteral("/var/lib/doruvura/machine.ini") : fromEnv;
}

QString defaultUserFile(const QString& machineFile)
{
    // An override moves both files together: /tmp/m.ini gets /tmp/m.ini.user beside it, and the
    // account's own configuration folder is left alone.
    if (!qEnvironmentVariable("DORUVURA_MACHINE_STORE").isEmpty())
        return machineFile + QStringLiteral(".user");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/doruvura/machine.ini";
}

bool writeTo(const QString& path, const QString& section, const QString& name, const QString& value, QString* error)
{
    // Loading comes before setting the value, and a failed load ends the write, so a file that
    // could not be read is not saved over.
    IniFile ini(path);
    if (!ini.load()) {
        *error = "cannot read " + path;
        return false;
    }
    ini.setValue(section, name, value);
    if (!ini.save()) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}
} // namespace

MachineStore::MachineStore() : MachineStore(defaultMachineFile(), defaultUserFile(defaultMachineFile())) {}

MachineStore::MachineStore(QString machineFile, QString userFile)
    : machineFile_(std::move(machineFile)), userFile_(std::move(userFile))
{}

QString MachineStore::read(const QString& subKey, const QString& valueName) const
{
    const QString section = keyPath(subKey);
    for (const QString& path : {machineFile_, userFile_}) {
        IniFile ini(path);
        // The first file that contains the name ends the search, even if its value is empty, so
        // callers cannot tell an empty value from a missing one.
        if (ini.load() && ini.contains(section, valueName)) {
            WriteNamedLogIf(QStringLiteral("读取注册表成功！") + section, kMachineLog, true);
            return ini.value(section, valueName).trimmed();
        }
    }
    WriteNamedLogIf(QStringLiteral("读取注册表失败！") + QStringLiteral("no value %1 under %2").arg(valueName, section),
                    kMachineLog, true);
    return {};
}

bool MachineStore::write(const QString& subKey, const QString& valueName, const QString& value) const
{
    const QString section = keyPath(subKey);
    QString machineError;
    QString userError;
    const bool toMachine = writeTo(machineFile_, section, valueName, value, &machineError);
    // Every account of the PC reads the machine's value, whatever the writer's umask.
    if (toMachine)
        QFile::setPermissions(machineFile_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // The short circuit leaves the user file untouched after a successful machine write. Both
    // error texts are therefore filled only when the failure line below is reached.
    if (toMachine || writeTo(userFile_, section, valueName, value, &userError)) {
        WriteNamedLogIf(QStringLiteral("写入注册表成功！") + section, kMachineLog, true);
        return true;
    }
    WriteNamedLogIf(QStringLiteral("写入注册表失败！") + machineError + "; " + userError, kMachineLog, true);
    return false;
}

QString ReadMachineRegistry(const QString& subKey, const QString& valueName)
{
    return MachineStore().read(subKey, valueName);
}

bool WriteMachineRegistry(const QString& subKey, const QString& valueName, const QString& value)
{
    return MachineStore().write(subKey, valueName, value);
}

} // namespace doruvura
