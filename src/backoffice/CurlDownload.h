#pragma once

#include <QString>

#include <functional>

namespace doruvura {

// Bounds of one download: the connect time-out, the read time-out (nothing received for that
// long ends it) and the largest file that is accepted.
struct DownloadLimits {
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 15000;
    qint64 maxBytes = qint64(1) << 30;
};

struct DownloadOutcome {
    bool completed = false; // the whole file arrived and now lies at the target path
    long status = -1;       // HTTP status; -1 when no response came
    qint64 bytes = 0;       // bytes received
    QString errorText;      // why nothing was stored; empty when completed
};

// Asked often while a download runs, with the bytes received and the announced size (-1 when
// unknown); false cancels the download.
using DownloadProgress = std::function<bool(qint64 received, qint64 total)>;

// True for an http or https address: the only ones that are fetched or opened.
bool IsWebAddress(const QString& address);

// Fetches an http or https address (redirects to http or https followed, no proxy, TLS verified)
// into targetPath. The bytes go to a temporary file beside the target that is renamed into place
// only when the whole answer arrived with a 2xx status; on any failure the temporary file is
// removed and whatever lay at targetPath is left untouched, so a broken download never looks
// like a complete file.
DownloadOutcome DownloadToFile(const QString& address, const QString& targetPath, const DownloadLimits& limits = {},
                               const DownloadProgress& progress = {});

} // namespace doruvura
