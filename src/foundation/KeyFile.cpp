#include "foundation/KeyFile.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace doruvura {
namespace {
bool readAll(int fd, unsigned char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, buffer + done, size - done);
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}
} // namespace

bool KeyFile::usable(int fd, QString* error) const
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        setError(error, "key file is not a regular file: " + path_);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        setError(error, "key file is owned by another user: " + path_);
        return false;
    }
    if ((info.st_mode & 077) == 0)
        return true;
    // Our own key that others could read (a copy, a loose umask): made private, then used.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        setError(error, QStringLiteral("key file is readable by others and cannot be made private: %1 (%2)")
                            .arg(path_, qt_error_string(errno)));
        return false;
    }
    WriteErrorLog(QStringLiteral("密钥文件其他用户可读, 已改为仅本用户可读写 (0600): ") + path_);
    return true;
}

bool KeyFile::load(unsigned char* key, std::size_t size, const Generate& generate, QString* error) const
{
    const QByteArray path = QFile::encodeName(path_);
    int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
        setError(error, QStringLiteral("key file cannot be opened: %1 (%2)").arg(path_, qt_error_string(errno)));
        return false;
    }
    if (fd >= 0) {
        QString why;
        bool ok = usable(fd, &why);
        if (ok && !readAll(fd, key, size)) {
            ok = false;
            why = "key file is damaged: " + path_;
        }
        ::close(fd);
        if (!ok)
            setError(error, why);
        return ok;
    }
    if (!generate) {
        setError(error, "no key file: " + path_);
        return false;
    }
    ensureFolder(QFileInfo(path_).absolutePath());
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, "key file cannot be created: " + path_);
        return false;
    }
    generate(key);
    const bool ok = writeAll(fd, key, size) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.constData());
        setError(error, "key file cannot be written: " + path_);
    }
    return ok;
}

qint64 KeyFile::madeAtMs() const
{
    const QFileInfo info(path_);
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

} // namespace doruvura
