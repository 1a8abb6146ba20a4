#include "backoffice/CurlTransfer.h"

#include <QElapsedTimer>

#include <algorithm>

namespace doruvura {
namespace {

// Longest single wait for socket activity; bounds how late the read time-out is noticed.
constexpr int kPollSliceMs = 10;

// Bytes moved so far in either direction, headers included: any change is progress.
qint64 bytesMoved(CURL* easy)
{
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    long headerBytes = 0;
    libcurl().easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    libcurl().easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    libcurl().easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
    return static_cast<qint64>(uploaded) + static_cast<qint64>(downloaded) + headerBytes;
}

bool isConnected(CURL* easy)
{
    curl_off_t connectedAfter = 0;
    libcurl().easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    return connectedAfter > 0;
}

} // namespace

TransferEnd RunTransfer(CURL* easy, int readTimeoutMs, const std::function<bool()>& keepGoing, int totalMs)
{
    const CurlMulti multi(libcurl().multi_init());
    if (!multi) {
        TransferEnd end;
        end.multiError = QStringLiteral("libcurl cannot be initialised");
        return end;
    }
    return RunTransfer(multi.get(), easy, readTimeoutMs, keepGoing, totalMs);
}

TransferEnd RunTransfer(CURLM* multi, CURL* easy, int readTimeoutMs, const std::function<bool()>& keepGoing,
                        int totalMs)
{
    TransferEnd end;
    libcurl().multi_add_handle(multi, easy);

    QElapsedTimer clock;
    clock.start();
    bool connected = false;
    qint64 lastBytes = 0;
    qint64 lastProgressAt = 0;
    int running = 1;
    // Socket events seen by the last poll. Once the request is out libcurl only waits for
    // answer bytes, so an event means bytes arrived, also those of a header line not yet complete
    // (which the byte counters below do not show).
    int socketEvents = 0;
    CURLMcode multiCode = CURLM_OK;
    while (true) {
        multiCode = libcurl().multi_perform(multi, &running);
        if (multiCode != CURLM_OK || running == 0)
            break;
        const qint64 moved = bytesMoved(easy);
        if (!connected && (moved > 0 || isConnected(easy))) {
            connected = true;
            lastBytes = moved;
            lastProgressAt = clock.elapsed();
        } else if (connected && (moved != lastBytes || socketEvents > 0)) {
            lastBytes = moved;
            lastProgressAt = clock.elapsed();
        }
        int waitMs = kPollSliceMs;
        if (connected) {
            const qint64 left = readTimeoutMs - (clock.elapsed() - lastProgressAt);
            if (left <= 0) {
                end.timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<qint64>(waitMs, left));
        }
        if (totalMs > 0) {
            const qint64 left = totalMs - clock.elapsed();
            if (left <= 0) {
                end.overTotal = true;
                break;
            }
            waitMs = static_cast<int>(std::min<qint64>(waitMs, left));
        }
        if (keepGoing && !keepGoing()) {
            end.stopped = true;
            break;
        }
        socketEvents = 0;
        multiCode = libcurl().multi_poll(multi, nullptr, 0, waitMs, &socketEvents);
        if (multiCode != CURLM_OK)
            break;
    }

    int pending = 0;
    while (CURLMsg* message = libcurl().multi_info_read(multi, &pending)) {
        if (message->msg == CURLMSG_DONE)
            end.result = message->data.result;
    }
    if (multiCode != CURLM_OK)
        end.multiError = QString::fromUtf8(libcurl().multi_strerror(multiCode));
    libcurl().multi_remove_handle(multi, easy);
    return end;
}

} // namespace doruvura
