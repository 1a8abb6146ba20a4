#pragma once

#include <QString>

namespace doruvura {

// Stand-in for the machine-wide registry value that keeps the device number: an INI file for the
// machine (DORUVURA_MACHINE_STORE, else /var/lib/doruvura/machine.ini), falling back to a per-user
// file when the machine file cannot be written. Reading looks at the machine file first, then at
// the per-user one, like the registry's virtual store. The machine file is written readable by
// every account, so that all operators of one PC share its device number.
class MachineStore {
public:
    MachineStore();
    MachineStore(QString machineFile, QString userFile);

    // Value under SOFTWARE\QuorERP\<subKey>; empty when missing. Logged to "machine".
    QString read(const QString& subKey, const QString& valueName) const;
    // Writes the value; false when neither file can be written. Logged to "machine".
    bool write(const QString& subKey, const QString& valueName, const QString& value) const;

    const QString& machineFile() const { return machineFile_; }
    const QString& userFile() const { return userFile_; }

private:
    QString machineFile_;
    QString userFile_;
};

QString ReadMachineRegistry(const QString& subKey, const QString& valueName);
bool WriteMachineRegistry(const QString& subKey, const QString& valueName, const QString& value);

} // namespace doruvura
