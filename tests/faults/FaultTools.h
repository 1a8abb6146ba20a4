#pragma once

#include "DiskFaults.h"
#include "app/MainWindow.h"
#include "app/MemoView.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The memo as the window shows it, oldest first (its log may be unwritable).
inline QStringList memoOnScreen(doruvura::TFrmMain_dozeriVuvezi& window)
{
    QStringList lines;
    if (auto* memo = window.findChild<doruvura::MemoView*>(QStringLiteral("edt_memo")))
        for (qsizetype row = memo->lineCount() - 1; row >= 0; --row)
            lines << memo->line(row);
    return lines;
}
