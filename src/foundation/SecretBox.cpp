#include "foundation/SecretBox.h"

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace doruvura {
namespace {
constexpr auto kPrefix = "enc1:";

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
} // namespace

QString SecretBox::defaultKeyFile()
{
    const QString fromEnv = qEnvironmentVariable("DORUVURA_KEY_FILE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/doruvura/secret.key";
}

SecretBox::SecretBox(QString keyFile) : keyFile_(std::move(keyFile)) {}

bool SecretBox::isProtected(const QString& stored)
{
    return stored.startsWith(QLatin1String(kPrefix));
}

bool SecretBox::usableKeyFile(int fd, QString* error) const
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = "key file is not a regular file: " + keyFile_;
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        if (error)
            *error = "key file is owned by another user: " + keyFile_;
        return false;
    }
    if ((info.st_mode & 077) == 0)
        return true;
    // Our own key that others could read (a copy, a loose umask): made private, then used.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        if (error)
            *error = QStringLiteral("key file is readable by others and cannot be made private: %1 (%2)")
                         .arg(keyFile_, qt_error_string(errno));
        return false;
    }
    WriteErrorLog(QStringLiteral("密钥文件其他用户可读, 已改为仅本用户可读写 (0600): ") + keyFile_);
    return true;
}

bool SecretBox::loadKey(unsigned char* key, bool create, QString* error) const
{
    if (sodium_init() < 0) {
        if (error)
            *error = "libsodium cannot be initialised";
        return false;
    }
    const QByteArray path = QFile::encodeName(keyFile_);
    int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
        if (error)
            *error = QStringLiteral("key file cannot be opened: %1 (%2)").arg(keyFile_, qt_error_string(errno));
        return false;
    }
    if (fd >= 0) {
        QString why;
        bool ok = usableKeyFile(fd, &why);
        if (ok && !readAll(fd, key, crypto_secretbox_KEYBYTES)) {
            ok = false;
            why = "key file is damaged: " + keyFile_;
        }
        ::close(fd);
        if (!ok && error)
            *error = why;
        return ok;
    }
    if (!create) {
        if (error)
            *error = "no key file: " + keyFile_;
        return false;
    }
    ensureFolder(QFileInfo(keyFile_).absolutePath());
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = "key file cannot be created: " + keyFile_;
        return false;
    }
    crypto_secretbox_keygen(key);
    const bool ok = writeAll(fd, key, crypto_secretbox_KEYBYTES);
    ::close(fd);
    if (!ok) {
        ::unlink(path.constData());
        if (error)
            *error = "key file cannot be written: " + keyFile_;
    }
    return ok;
}

QString SecretBox::protect(const QString& plain, QString* error) const
{
    if (plain.isEmpty())
        return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key, true, error))
        return {};
    const QByteArray message = plain.toUtf8();
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    return QLatin1String(kPrefix) + QString::fromLatin1(sealed.toBase64());
}

QString SecretBox::unprotect(const QString& stored, QString* error) const
{
    if (!isProtected(stored))
        return stored;
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(int(strlen(kPrefix))).toLatin1());
    if (sealed.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) {
        if (error)
            *error = "protected value is damaged";
        return {};
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key, false, error))
        return {};
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const qsizetype cipherSize = sealed.size() - crypto_secretbox_NONCEBYTES;
    QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    const bool ok =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(cipherSize), nonce, key) == 0;
    sodium_memzero(key, sizeof key);
    if (!ok) {
        if (error)
            *error = "protected value cannot be opened with the key file " + keyFile_;
        return {};
    }
    return QString::fromUtf8(plain);
}

} // namespace doruvura
