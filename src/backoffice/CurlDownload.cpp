/*
 * Downloads a web address into a file that replaces the target only on full success. The address
 * is checked and encoded, the temporary file opened and libcurl loaded before the transfer starts,
 * and each failure on the way returns with its own text. During the transfer libcurl hands the
 * bytes to receiveFileBytes(), which writes them and keeps the count and the failure flags in a
 * Sink. The progress callback reads that count, and the flags later help to choose the error text.
 */
#include "backoffice/CurlDownload.h"

#include "backoffice/CurlPost.h"
#include "backoffice/CurlTransfer.h"

#include <QSaveFile>
#include <QUrl>

namespace doruvura {
namespace {

// A long, because easy_setopt is variadic and reads its numeric options as long; the same goes for
// the 1L values below.
constexpr long kMaxRedirects = 5;

struct Sink {
    QSaveFile* file = nullptr;
    qint64 maxBytes = 0;
    qint64 received = 0;
    bool overLimit = false;
    bool writeFailed = false;
};

size_t receiveFileBytes(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const auto bytes = static_cast<qint64>(size * count);
    // Tested before writing, so the limit holds even when the server announced no size. With a
    // limit of 100 and 90 received, a block of 10 is still written and one of 11 ends the
    // transfer.
    if (sink->received + bytes > sink->maxBytes) {
        sink->overLimit = true;
        return 0; // makes libcurl end the transfer with a write error
    }
    if (sink->file->write(data, bytes) != bytes) {
        sink->writeFailed = true;
        return 0;
    }
    sink->received += bytes;
    return static_cast<size_t>(bytes);
}

qint64 announcedSize(CURL* easy)
{
    // Stays -1 if libcurl cannot tell, and libcurl itself reports an unknown length as -1.
    curl_off_t length = -1;
    libcurl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length >= 0 ? static_cast<qint64>(length) : -1;
}

} // namespace

bool IsWebAddress(const QString& address)
{
    const QUrl url(address.trimmed());
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

DownloadOutcome DownloadToFile(const QString& address, const QString& targetPath, const DownloadLimits& limits,
                               const DownloadProgress& progress)
{
    DownloadOutcome outcome;
    if (!IsWebAddress(address)) {
        outcome.errorText = QStringLiteral("只能下载 http 或 https 地址：%1").arg(address.trimmed());
        return outcome;
    }
    QString encodeError;
    const QByteArray url = EncodeAddress(address, &encodeError).toUtf8();
    if (url.isEmpty()) {
        outcome.errorText = encodeError;
        return outcome;
    }
    // Opened before any request goes out, so a folder that cannot be written to is reported
    // without network traffic.
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly)) {
        outcome.errorText = file.errorString();
        return outcome;
    }

    // Has to succeed before any function from libcurl() is called, since those pointers are filled
    // by the loading.
    if (const QString unusable = openLibcurl(); !unusable.isEmpty()) {
        outcome.errorText = unusable;
        return outcome;
    }
    const CurlEasy easy(libcurl().easy_init());
    if (!easy) {
        outcome.errorText = QStringLiteral("libcurl cannot be initialised");
        return outcome;
    }
    Sink sink;
    sink.file = &file;
    sink.maxBytes = limits.maxBytes;
    // Zeroed, so that an empty first character later means libcurl left no detail and its general
    // text for the code is used.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    libcurl().easy_setopt(handle, CURLOPT_URL, url.constData());
    libcurl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl().easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    libcurl().easy_setopt(handle, CURLOPT_PROXY, ""); // never a proxy from the environment
    libcurl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    libcurl().easy_setopt(handle, CURLOPT_FAILONERROR, 1L); // an error page is no archive
    libcurl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    libcurl().easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    libcurl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveFileBytes);
    libcurl().easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

    // Without a progress callback the transfer is not cancelled from here.
    const auto keepGoing = [&] { return !progress || progress(sink.received, announcedSize(handle)); };
    const TransferEnd end = RunTransfer(handle, limits.readTimeoutMs, keepGoing);
    long status = 0;
    libcurl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The outcome reports -1 for no response, while the local status keeps its 0 and so fails the
    // 2xx test below.
    outcome.status = status > 0 ? status : -1;
    outcome.bytes = sink.received;

    // The order matters: a full limit or a failed write also reaches end.result as a write error,
    // so the sink's flags are asked first to name the real cause. commit() stands last because it
    // moves the file into place, and it is reached once all other checks have passed.
    if (end.timedOut)
        outcome.errorText = ReadTimeoutText(limits.readTimeoutMs);
    else if (end.stopped)
        outcome.errorText = QStringLiteral("下载已取消");
    else if (!end.multiError.isEmpty())
        outcome.errorText = end.multiError;
    else if (sink.overLimit)
        outcome.errorText = QStringLiteral("文件超过 %1 字节的上限").arg(limits.maxBytes);
    else if (sink.writeFailed)
        outcome.errorText = file.errorString();
    else if (end.result != CURLE_OK)
        outcome.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : libcurl().easy_strerror(end.result));
    else if (status < 200 || status > 299)
        outcome.errorText = QStringLiteral("HTTP %1").arg(status);
    else if (!file.commit())
        outcome.errorText = file.errorString();
    else
        outcome.completed = true;
    // Without commit the temporary file is removed here and the target stays as it was.
    return outcome;
}

} // namespace doruvura
