#pragma once

#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/SecretBox.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// What every fuzz target shares: a program folder of its own under the temporary folder (removed
// when the run ends), with the logs, the key file and the machine store pointed into it, so that
// a run never touches the machine's real files.
namespace fuzz {

inline QTemporaryDir& fuzzRoot()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/doruvura-fuzz-XXXXXX"));
    return dir;
}

inline void setUpProgramFolder()
{
    const QString root = fuzzRoot().path();
    qputenv("DORUVURA_KEY_FILE", QFile::encodeName(root + QStringLiteral("/secret.key")));
    qputenv("DORUVURA_MACHINE_STORE", QFile::encodeName(root + QStringLiteral("/machine.ini")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    doruvura::setProgramFolder(root);
    doruvura::resetLogs(root);
    // A key file, so that a protected value in an input is opened with it (and fails its check).
    if (doruvura::SecretBox().protect(QStringLiteral("key")).isEmpty())
        std::abort();
}

// Writes the bytes as a file of the program folder (replacing it).
inline void writeFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

// Reads the input front to back: small numbers and NUL-terminated texts, empty once used up.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The bytes up to the next NUL (or the end), the NUL consumed.
    QByteArray text()
    {
        const size_t start = pos_;
        while (pos_ < size_ && data_[pos_] != 0)
            ++pos_;
        const QByteArray taken(reinterpret_cast<const char*>(data_ + start), static_cast<qsizetype>(pos_ - start));
        if (pos_ < size_)
            ++pos_;
        return taken;
    }
    QByteArray rest()
    {
        const QByteArray taken(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(size_ - pos_));
        pos_ = size_;
        return taken;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace fuzz
