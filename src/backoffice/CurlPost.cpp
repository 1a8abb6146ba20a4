#include "backoffice/CurlPost.h"

#include <QElapsedTimer>
#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace doruvura {
namespace {

// Longest single wait for socket activity; bounds how late the read time-out is noticed.
constexpr int kPollSliceMs = 10;

void initialiseCurlOnce()
{
    struct Global {
        Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
        ~Global() { curl_global_cleanup(); }
    };
    static const Global global;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

QString urlError(CURLUcode code)
{
    return QString::fromUtf8(curl_url_strerror(code));
}

// Replaces the query with its parameters appended one by one, each encoded on its own so that
// "&" and the first "=" keep their meaning.
CURLUcode encodeQuery(CURLU* url)
{
    char* raw = nullptr;
    const CURLUcode got = curl_url_get(url, CURLUPART_QUERY, &raw, 0);
    const CurlText query(raw);
    if (got == CURLUE_NO_QUERY)
        return CURLUE_OK;
    if (got != CURLUE_OK)
        return got;
    const QList<QByteArray> parameters = QByteArray(query.get()).split('&');
    if (const CURLUcode cleared = curl_url_set(url, CURLUPART_QUERY, nullptr, 0); cleared != CURLUE_OK)
        return cleared;
    for (const QByteArray& parameter : parameters) {
        if (parameter.isEmpty())
            continue;
        const QByteArray plain = QUrl::fromPercentEncoding(parameter).toUtf8();
        if (const CURLUcode set =
                curl_url_set(url, CURLUPART_QUERY, plain.constData(), CURLU_APPENDQUERY | CURLU_URLENCODE);
            set != CURLUE_OK)
            return set;
    }
    return CURLUE_OK;
}

CURLUcode encodePath(CURLU* url)
{
    char* raw = nullptr;
    const CURLUcode got = curl_url_get(url, CURLUPART_PATH, &raw, CURLU_URLDECODE);
    const CurlText path(raw);
    if (got != CURLUE_OK)
        return got;
    return curl_url_set(url, CURLUPART_PATH, path.get(), CURLU_URLENCODE);
}

struct Transfer {
    qint64 maxBytes = 0;
    bool overLimit = false;
    QByteArray body;
    QByteArray statusLine;
};

size_t receiveBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + static_cast<qint64>(bytes) > transfer->maxBytes) {
        transfer->overLimit = true;
        transfer->body.clear();
        return 0; // makes libcurl end the transfer with a write error
    }
    transfer->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
    if (line.startsWith("HTTP/"))
        transfer->statusLine = line; // the last one wins (after a "100 Continue")
    return bytes;
}

// Bytes moved so far in either direction, headers included: any change is progress.
qint64 bytesMoved(CURL* easy)
{
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    long headerBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
    return static_cast<qint64>(uploaded) + static_cast<qint64>(downloaded) + headerBytes;
}

bool isConnected(CURL* easy)
{
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    return connectedAfter > 0;
}

} // namespace

QString EncodeAddress(const QString& address, QString* error)
{
    initialiseCurlOnce();
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    const QByteArray text = address.trimmed().toUtf8();
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.constData(), CURLU_GUESS_SCHEME | CURLU_ALLOW_SPACE);
    if (code == CURLUE_OK)
        code = encodePath(url.get());
    if (code == CURLUE_OK)
        code = encodeQuery(url.get());
    char* raw = nullptr;
    if (code == CURLUE_OK)
        code = curl_url_get(url.get(), CURLUPART_URL, &raw, 0);
    const CurlText encoded(raw);
    if (code != CURLUE_OK) {
        if (error)
            *error = urlError(code);
        return {};
    }
    return QString::fromUtf8(encoded.get());
}

PostOutcome CurlPost(const QString& address, const QByteArray& body, const QList<HttpHeader>& headers,
                     const PostLimits& limits)
{
    initialiseCurlOnce();
    PostOutcome outcome;
    const QByteArray url = address.toUtf8();
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        outcome.errorText = QStringLiteral("libcurl cannot be initialised");
        return outcome;
    }

    curl_slist* list = nullptr;
    for (const HttpHeader& header : headers) {
        // Values come from the services' answers (tokens): a line break must not start a header.
        QByteArray value = header.value;
        value.replace('\r', QByteArray()).replace('\n', QByteArray());
        list = curl_slist_append(list, (header.name + ": " + value).constData());
    }
    list = curl_slist_append(list, "Expect:"); // the body goes at once, without waiting for "100 Continue"
    const std::unique_ptr<curl_slist, ListDeleter> headerList(list);

    Transfer transfer;
    transfer.maxBytes = limits.maxAnswerBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // never a proxy from the environment
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_multi_add_handle(multi.get(), handle);

    // libcurl bounds the connect; the read time-out runs from the connection on and restarts
    // whenever a byte goes out or comes in.
    QElapsedTimer clock;
    clock.start();
    bool connected = false;
    bool timedOut = false;
    qint64 lastBytes = 0;
    qint64 lastProgressAt = 0;
    int running = 1;
    CURLMcode multiCode = CURLM_OK;
    while (true) {
        multiCode = curl_multi_perform(multi.get(), &running);
        if (multiCode != CURLM_OK || running == 0)
            break;
        const qint64 moved = bytesMoved(handle);
        if (!connected && (moved > 0 || isConnected(handle))) {
            connected = true;
            lastBytes = moved;
            lastProgressAt = clock.elapsed();
        } else if (connected && moved != lastBytes) {
            lastBytes = moved;
            lastProgressAt = clock.elapsed();
        }
        int waitMs = kPollSliceMs;
        if (connected) {
            const qint64 left = limits.readTimeoutMs - (clock.elapsed() - lastProgressAt);
            if (left <= 0) {
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<qint64>(waitMs, left));
        }
        multiCode = curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
        if (multiCode != CURLM_OK)
            break;
    }

    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending)) {
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi.get(), handle);

    outcome.status = status > 0 ? status : -1;
    outcome.statusLine = transfer.statusLine;
    if (timedOut) {
        outcome.errorText = QStringLiteral("读取超时：%1 毫秒内没有收到数据").arg(limits.readTimeoutMs);
    } else if (multiCode != CURLM_OK) {
        outcome.errorText = QString::fromUtf8(curl_multi_strerror(multiCode));
    } else if (transfer.overLimit) {
        outcome.errorText = QStringLiteral("应答超过 %1 字节的上限，未读取").arg(limits.maxAnswerBytes);
    } else if (result != CURLE_OK) {
        outcome.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(result));
    } else {
        outcome.completed = true;
        outcome.body = std::move(transfer.body);
    }
    return outcome;
}

} // namespace doruvura
