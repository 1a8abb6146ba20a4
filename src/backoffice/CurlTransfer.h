#pragma once

#include "backoffice/CurlLibrary.h"

#include <QString>

#include <functional>
#include <memory>

namespace doruvura {

// The libcurl plumbing shared by the POST of the transport and the file download.

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { libcurl().easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { libcurl().multi_cleanup(multi); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// How a transfer driven by RunTransfer ended.
struct TransferEnd {
    CURLcode result = CURLE_OK; // libcurl's result when it finished the transfer itself
    bool timedOut = false;      // nothing moved for the read time-out
    bool overTotal = false;     // the whole transfer took longer than its total bound
    bool stopped = false;       // keepGoing asked to stop
    QString multiError;         // the multi interface failed; empty otherwise
};

// Drives one prepared easy handle to its end on the calling thread. libcurl bounds the connect;
// the read time-out runs from the connection on and restarts whenever a byte goes out or comes
// in (any byte on the socket: a status line or header trickling in counts too). totalMs > 0 ends
// the transfer that long after its start whatever still trickles. keepGoing (optional) is asked
// after every short poll slice; false ends the transfer.
TransferEnd RunTransfer(CURL* easy, int readTimeoutMs, const std::function<bool()>& keepGoing = {}, int totalMs = 0);
// The same in a multi handle that outlives the transfer: its connection cache keeps the connection
// open for the next transfer to the same host (keep-alive).
TransferEnd RunTransfer(CURLM* multi, CURL* easy, int readTimeoutMs, const std::function<bool()>& keepGoing = {},
                        int totalMs = 0);

} // namespace doruvura
