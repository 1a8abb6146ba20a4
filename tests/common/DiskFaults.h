#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <memory>

#include <sys/mount.h>

// A small tmpfs mounted over a folder for one test (needs root); unmounted when it goes.
class TmpfsMount {
public:
    TmpfsMount(const QString& target, int sizeKiB, bool readOnly) : target_(QFile::encodeName(target))
    {
        const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k";
        if (::mount("tmpfs", target_.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, options.constData()) == 0)
            mounted_ = true;
        else
            error_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TmpfsMount()
    {
        if (mounted_)
            ::umount2(target_.constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    QString error() const { return error_; }

private:
    QByteArray target_;
    bool mounted_ = false;
    QString error_;
};

// Fills the file system that holds this folder: the next write there fails with "no space".
inline bool fillDisk(const QString& folder)
{
    QFile filler(folder + QStringLiteral("/filler.bin"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    // A last partial block may still fit: the disk is full when one more byte does not.
    QFile probe(folder + QStringLiteral("/probe.bin"));
    return !(probe.open(QIODevice::WriteOnly) && probe.write("x", 1) == 1 && probe.flush());
}

// A folder that refuses writes for one test: a small tmpfs over it, mounted read-only or filled
// up. Null, with the reason in *why, where it cannot be mounted (without root).
inline std::unique_ptr<TmpfsMount> unwritableFolder(const QString& folder, bool readOnly, QString* why)
{
    auto mount = std::make_unique<TmpfsMount>(folder, 256, readOnly);
    if (!mount->mounted()) {
        *why = QStringLiteral("needs root to mount a tmpfs: ") + mount->error();
        return nullptr;
    }
    if (!readOnly && !fillDisk(folder)) {
        *why = QStringLiteral("could not fill the tmpfs");
        return nullptr;
    }
    return mount;
}
