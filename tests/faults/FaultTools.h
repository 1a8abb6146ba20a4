#pragma once

#include "app/MainWindow.h"
#include "app/MemoView.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

// What the process writes to stderr while it lives (the console's last word when its logs cannot
// be written).
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        if (file_.open()) {
            saved_ = ::dup(STDERR_FILENO);
            ::dup2(file_.handle(), STDERR_FILENO);
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QString text()
    {
        std::fflush(stderr);
        QFile copy(file_.fileName());
        return copy.open(QIODevice::ReadOnly) ? QString::fromUtf8(copy.readAll()) : QString();
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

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

// The memo as the window shows it, oldest first (its log may be unwritable).
inline QStringList memoOnScreen(doruvura::TFrmMain_dozeriVuvezi& window)
{
    QStringList lines;
    if (auto* memo = window.findChild<doruvura::MemoView*>(QStringLiteral("edt_memo")))
        for (qsizetype row = memo->lineCount() - 1; row >= 0; --row)
            lines << memo->line(row);
    return lines;
}
