/*
 * Finds a camera library on disk, loads it and fills in its function pointers, all on the first
 * question asked about it. The constructor only stores the name and path; loadOnce() then runs
 * load() a single time, which calls open() to pick the file and resolves the bound symbols. bind()
 * must therefore come before that first question, since symbols added later are not resolved.
 */
#include "devices/VendorLibrary.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace doruvura {

VendorLibrary::VendorLibrary(QString name, QString configuredPath)
    : name_(std::move(name)), configuredPath_(std::move(configuredPath).trimmed())
{}

QStringList VendorLibrary::ownFolders()
{
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath());
    // Both paths are cleaned so that the text comparison below recognises an executable that
    // itself sits in lib, and the folder is listed once.
    const QString lib = QDir::cleanPath(programPath(QStringLiteral("lib")));
    if (!folders.contains(lib))
        folders << lib;
    return folders;
}

QStringList VendorLibrary::fileNames(const QString& name)
{
#ifdef Q_OS_WIN
    return {name + QStringLiteral(".dll")};
#else
    return {QStringLiteral("lib") + name + QStringLiteral(".so"), name + QStringLiteral(".so")};
#endif
}

bool VendorLibrary::open()
{
    if (!configuredPath_.isEmpty()) {
        library_.setFileName(configuredPath_);
        if (library_.load())
            return true;
        error_ = QStringLiteral("无法加载设置指定的 %1: %2").arg(configuredPath_, library_.errorString());
        return false;
    }
    const QStringList folders = ownFolders();
    for (const QString& folder : folders) {
        for (const QString& file : fileNames(name_)) {
            const QString path = QDir(folder).filePath(file);
            if (!QFileInfo(path).isFile())
                continue;
            library_.setFileName(path);
            if (library_.load())
                return true;
            error_ = QStringLiteral("无法加载 %1: %2").arg(path, library_.errorString());
            return false;
        }
    }
    // With a bare name QLibrary adds the platform's prefix and suffix itself and leaves the search
    // to the system loader.
    library_.setFileName(name_);
    if (library_.load())
        return true;
    error_ = QStringLiteral("未找到 (已查找 %1 和系统库路径): %2")
                 .arg(QDir::toNativeSeparators(folders.join(QStringLiteral(", "))), library_.errorString());
    return false;
}

void VendorLibrary::loadOnce() const
{
    // Loading fills the library's state once; every reader waits for that behind the flag.
    std::call_once(loading_, [this] { const_cast<VendorLibrary*>(this)->load(); });
}

// Runs inside call_once, so nothing called from here may use isLoaded() or the other waiting
// accessors: they would wait for this very call.
void VendorLibrary::load()
{
    if (open()) {
        std::vector<void*> found;
        for (const Symbol& symbol : symbols_) {
            QFunctionPointer address = library_.resolve(symbol.name);
            if (!address) {
                error_ = QStringLiteral("%1 缺少函数 %2").arg(library_.fileName(), QLatin1String(symbol.name));
                library_.unload();
                break;
            }
            found.push_back(reinterpret_cast<void*>(address));
        }
        // A missing symbol leaves the list short: if the second of three fails, found holds 1
        // address, not 3, and no target is written.
        loaded_ = found.size() == symbols_.size();
        if (loaded_) {
            size_t i = 0;
            for (const Symbol& symbol : symbols_)
                *symbol.target = found[i++];
            return;
        }
    }
    WriteErrorLog(QStringLiteral("摄像机库 %1 不可用, 相机调用全部失败: %2").arg(name_, error_));
}

} // namespace doruvura
