#pragma once

#include <QString>

namespace doruvura {

// The folder every file of the console lives under: the executable's folder, unless --root or
// DORUVURA_ROOT named another. Set once at start (tests set a fresh temporary folder).
QString programFolder();
void setProgramFolder(const QString& folder);

// Absolute path of a path relative to the program folder ("Log/Debug", "bin/FormLayout.ini").
QString programPath(const QString& relative);

// Creates a folder with all missing parents; false when it cannot be made.
bool ensureFolder(const QString& folder);

} // namespace doruvura
