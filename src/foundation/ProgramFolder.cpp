/*
 * Holds the program folder behind a mutex and builds paths from it. The folder is worked out at
 * the first request, unless set before, and then kept.
 */
#include "foundation/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace doruvura {
namespace {
QMutex folderMutex;
QString& folderStorage()
{
    static QString folder;
    return folder;
}
} // namespace

QString programFolder()
{
    QMutexLocker lock(&folderMutex);
    QString& folder = folderStorage();
    // The first answer sticks: asked before the application object exists and without the
    // variable, it stays the current directory until setProgramFolder replaces it.
    if (folder.isEmpty()) {
        const QString fromEnv = qEnvironmentVariable("DORUVURA_ROOT");
        if (!fromEnv.isEmpty())
            folder = QDir(fromEnv).absolutePath();
        else if (QCoreApplication::instance())
            folder = QCoreApplication::applicationDirPath();
        else
            folder = QDir::currentPath();
    }
    return folder;
}

void setProgramFolder(const QString& folder)
{
    QMutexLocker lock(&folderMutex);
    folderStorage() = QDir(folder).absolutePath();
}

QString programPath(const QString& relative)
{
    return QDir(programFolder()).filePath(relative);
}

bool ensureFolder(const QString& folder)
{
    return QDir().mkpath(folder);
}

} // namespace doruvura
