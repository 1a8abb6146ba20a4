/*
 * Sends POSTs through the libcurl functions resolved at run time and turns every way a request can
 * end into one PostOutcome. CurlPost with its throwaway handle and CurlConnection with its kept
 * pair both end in postOn, which sets the options, lets RunTransfer drive the request and then
 * reads the handle. The two receive callbacks fill a Transfer on postOn's stack while that runs.
 * EncodeAddress is a separate step for callers, as postOn sends the address as given. openLibcurl
 * has to succeed before anything here touches libcurl(), deleters included.
 */
#include "backoffice/CurlPost.h"

#include "backoffice/CurlTransfer.h"

#include <QUrl>

#include <memory>

namespace doruvura {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { libcurl().url_cleanup(url); }
};
// Text handed out by url_get is allocated by libcurl, so it has to go back through libcurl's own
// free.
struct CurlTextDeleter {
    void operator()(char* text) const { libcurl().free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

QString urlError(CURLUcode code)
{
    return QString::fromUtf8(libcurl().url_strerror(code));
}

// Replaces the query with its parameters appended one by one, each encoded on its own so that
// "&" and the first "=" keep their meaning.
CURLUcode encodeQuery(CURLU* url)
{
    char* raw = nullptr;
    const CURLUcode got = libcurl().url_get(url, CURLUPART_QUERY, &raw, 0);
    // Owned before the result is looked at, so each early return below releases it; raw is still
    // null when url_get failed.
    const CurlText query(raw);
    if (got == CURLUE_NO_QUERY)
        return CURLUE_OK;
    if (got != CURLUE_OK)
        return got;
    // The query is still encoded here, so a "%26" inside a value is not taken for a separator:
    // "a=1&b=%26" splits into "a=1" and "b=%26".
    const QList<QByteArray> parameters = QByteArray(query.get()).split('&');
    // The old query must go first, since the loop appends and would otherwise repeat each
    // parameter.
    if (const CURLUcode cleared = libcurl().url_set(url, CURLUPART_QUERY, nullptr, 0); cleared != CURLUE_OK)
        return cleared;
    for (const QByteArray& parameter : parameters) {
        if (parameter.isEmpty())
            continue;
        // Decoding first keeps encoded input from being encoded twice: "b=%26" becomes "b=&" and
        // is stored as "b=%26" again, not as "b=%2526".
        const QByteArray plain = QUrl::fromPercentEncoding(parameter).toUtf8();
        if (const CURLUcode set =
                libcurl().url_set(url, CURLUPART_QUERY, plain.constData(), CURLU_APPENDQUERY | CURLU_URLENCODE);
            set != CURLUE_OK)
            return set;
    }
    return CURLUE_OK;
}

CURLUcode encodePath(CURLU* url)
{
    char* raw = nullptr;
    // Read decoded and written back encoded, so "/a b" and "/a%20b" both end as "/a%20b". The
    // slashes between the segments are left alone by libcurl.
    const CURLUcode got = libcurl().url_get(url, CURLUPART_PATH, &raw, CURLU_URLDECODE);
    const CurlText path(raw);
    if (got != CURLUE_OK)
        return got;
    return libcurl().url_set(url, CURLUPART_PATH, path.get(), CURLU_URLENCODE);
}

// Receiving side of one request. Both callbacks get its address, so it must stay in place until
// RunTransfer has returned.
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
    // Tested before appending, so the body never grows past the limit: with maxBytes 100 and 90
    // held, a chunk of 10 is taken and one of 11 ends the transfer.
    if (transfer->body.size() + static_cast<qint64>(bytes) > transfer->maxBytes) {
        // libcurl will report only a write error; this flag lets postOn name the size limit
        // instead.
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
    // Any other count would make libcurl abort the transfer, so lines that are not kept are
    // acknowledged too.
    return bytes;
}

} // namespace

QString EncodeAddress(const QString& address, QString* error)
{
    if (const QString unusable = openLibcurl(); !unusable.isEmpty()) {
        if (error)
            *error = unusable;
        return {};
    }
    const std::unique_ptr<CURLU, UrlDeleter> url(libcurl().url());
    const QByteArray text = address.trimmed().toUtf8();
    CURLUcode code =
        libcurl().url_set(url.get(), CURLUPART_URL, text.constData(), CURLU_GUESS_SCHEME | CURLU_ALLOW_SPACE);
    if (code == CURLUE_OK)
        code = encodePath(url.get());
    if (code == CURLUE_OK)
        code = encodeQuery(url.get());
    char* raw = nullptr;
    if (code == CURLUE_OK)
        code = libcurl().url_get(url.get(), CURLUPART_URL, &raw, 0);
    const CurlText encoded(raw);
    if (code != CURLUE_OK) {
        if (error)
            *error = urlError(code);
        return {};
    }
    return QString::fromUtf8(encoded.get());
}

QString ReadTimeoutText(int readTimeoutMs)
{
    return QStringLiteral("读取超时：%1 毫秒内没有收到数据").arg(readTimeoutMs);
}

namespace {
// One POST on a prepared easy handle (fresh or reset), in its own multi handle or, for a kept
// connection, in the one given.
PostOutcome postOn(CURLM* multi, CURL* handle, const QString& address, const QByteArray& body,
                   const QList<HttpHeader>& headers, const PostLimits& limits, const std::function<bool()>& keepGoing)
{
    PostOutcome outcome;
    const QByteArray url = address.toUtf8();
    curl_slist* list = nullptr;
    for (const HttpHeader& header : headers) {
        // Values come from the services' answers (tokens): a line break must not start a header.
        QByteArray value = header.value;
        // "abc\r\nX: 1" goes out as the single value "abcX: 1".
        value.replace('\r', QByteArray()).replace('\n', QByteArray());
        list = libcurl().slist_append(list, (header.name + ": " + value).constData());
    }
    list = libcurl().slist_append(list, "Expect:"); // the body goes at once, without waiting for "100 Continue"
    const CurlList headerList(list);

    Transfer transfer;
    transfer.maxBytes = limits.maxAnswerBytes;
    // Zeroed so that an empty text can be told from a message when the error is reported.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    libcurl().easy_setopt(handle, CURLOPT_URL, url.constData());
    libcurl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(handle, CURLOPT_PROXY, ""); // never a proxy from the environment
    libcurl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    libcurl().easy_setopt(handle, CURLOPT_POST, 1L);
    libcurl().easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
    // POSTFIELDS keeps only the pointer, so body must outlive the transfer. The explicit size
    // sends exactly its bytes, where libcurl would otherwise measure up to the first zero byte.
    libcurl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    libcurl().easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    // Only the connect is bounded by libcurl; the read and total bounds are kept by RunTransfer.
    libcurl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutMs));
    libcurl().easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    libcurl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
    libcurl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    libcurl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader);
    libcurl().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

    const TransferEnd end = multi ? RunTransfer(multi, handle, limits.readTimeoutMs, keepGoing, limits.totalMs())
                                  : RunTransfer(handle, limits.readTimeoutMs, keepGoing, limits.totalMs());
    // The handle outlives this call when the connection is kept: nothing of this call stays set.
    libcurl().easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    // The buffer is on this stack frame, and a kept handle would write into it after the return.
    libcurl().easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    libcurl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const char* contentType = nullptr;
    libcurl().easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);

    // libcurl gives 0 when no response came, which becomes -1.
    outcome.status = status > 0 ? status : -1;
    outcome.statusLine = transfer.statusLine;
    // The pointer belongs to the handle, so the text is copied; a null one gives an empty array.
    outcome.contentType = QByteArray(contentType);
    // The order matters. A transfer that RunTransfer broke off leaves end.result at CURLE_OK, so
    // these cases must come before the result is trusted, and the size limit before the write
    // error it causes.
    if (end.timedOut || end.overTotal) {
        outcome.errorText = ReadTimeoutText(limits.readTimeoutMs);
    } else if (end.stopped) {
        outcome.stopped = true;
        outcome.errorText = QStringLiteral("请求已中止");
    } else if (!end.multiError.isEmpty()) {
        outcome.errorText = end.multiError;
    } else if (transfer.overLimit) {
        outcome.errorText = QStringLiteral("应答超过 %1 字节的上限，未读取").arg(limits.maxAnswerBytes);
    } else if (end.result != CURLE_OK) {
        outcome.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : libcurl().easy_strerror(end.result));
    } else {
        // The body is passed on only here; a failed outcome may still carry status, status line
        // and content type.
        outcome.completed = true;
        outcome.body = std::move(transfer.body);
    }
    return outcome;
}

PostOutcome unusable(const QString& error)
{
    PostOutcome outcome;
    outcome.errorText = error;
    return outcome;
}
} // namespace

PostOutcome CurlPost(const QString& address, const QByteArray& body, const QList<HttpHeader>& headers,
                     const PostLimits& limits, const std::function<bool()>& keepGoing)
{
    if (const QString error = openLibcurl(); !error.isEmpty())
        return unusable(error);
    const CurlEasy easy(libcurl().easy_init());
    if (!easy)
        return unusable(QStringLiteral("libcurl cannot be initialised"));
    return postOn(nullptr, easy.get(), address, body, headers, limits, keepGoing);
}

// Members are destroyed in reverse order, so the easy handle is cleaned up before the multi
// handle.
struct CurlConnection::Handles {
    CurlMulti multi; // holds the open connection between requests
    CurlEasy easy;
};

CurlConnection::CurlConnection() = default;

// Defined here because the unique_ptr needs the complete Handles type to delete it.
CurlConnection::~CurlConnection() = default;

PostOutcome CurlConnection::post(const QString& address, const QByteArray& body, const QList<HttpHeader>& headers,
                                 const PostLimits& limits, const std::function<bool()>& keepGoing)
{
    if (const QString error = openLibcurl(); !error.isEmpty())
        return unusable(error);
    if (!handles_) {
        // Built in a local first: if either handle fails, handles_ stays null and the next post
        // tries again.
        auto handles =
            std::make_unique<Handles>(Handles{CurlMulti(libcurl().multi_init()), CurlEasy(libcurl().easy_init())});
        if (!handles->multi || !handles->easy)
            return unusable(QStringLiteral("libcurl cannot be initialised"));
        handles_ = std::move(handles);
    } else {
        libcurl().easy_reset(handles_->easy.get()); // options only: the connection stays open
    }
    return postOn(handles_->multi.get(), handles_->easy.get(), address, body, headers, limits, keepGoing);
}

void CurlConnection::close()
{
    // The null pointer left behind makes the next post build a new pair; closing twice does no
    // harm.
    handles_.reset();
}

} // namespace doruvura
