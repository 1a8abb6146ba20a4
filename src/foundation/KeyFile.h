#pragma once

#include <QString>

#include <cstddef>
#include <functional>

namespace doruvura {

// A private key kept in a file of its own: read only when it is a regular file of this user that
// no one else can read (one that others can read is made private first, logged); made on first use
// with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so a planted link or a racing second maker is
// refused rather than followed. The key's bytes are never logged.
class KeyFile {
public:
    using Generate = std::function<void(unsigned char* key)>;

    explicit KeyFile(QString path) : path_(std::move(path)) {}

    // Fills key (size bytes) from the file; when there is none and generate is set, makes one with
    // it and writes it. False with the reason otherwise.
    bool load(unsigned char* key, std::size_t size, const Generate& generate, QString* error) const;
    // Modification time of the file (ms since the epoch), the moment the key was made; -1 when
    // there is no file.
    qint64 madeAtMs() const;
    const QString& path() const { return path_; }

private:
    bool usable(int fd, QString* error) const;

    QString path_;
};

} // namespace doruvura
