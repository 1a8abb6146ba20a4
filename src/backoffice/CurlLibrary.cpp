/*
 * Loads libcurl at run time, on first use, and shares one table of its functions with the whole
 * process. openLibcurl() reports whether that worked, and libcurl() returns the table; callers ask
 * the first before calling through the second. Both go through loadedCurl(), whose single static
 * object loads, initialises and finally cleans up.
 */
#include "backoffice/CurlLibrary.h"

#include "foundation/OnDemandLibrary.h"

namespace doruvura {
namespace {

struct LoadedCurl {
    CurlFunctions functions;
    QString error;

    LoadedCurl()
    {
        OnDemandLibrary library(QStringLiteral("curl"), 4);
        CurlFunctions& f = functions;
        // The chain stops at the first name that cannot be resolved, and the pointers after it are
        // not filled; one missing function therefore makes the whole library count as unusable.
        const bool resolved =
            library.resolve(f.global_init, "curl_global_init") &&
            library.resolve(f.global_cleanup, "curl_global_cleanup") && library.resolve(f.free, "curl_free") &&
            library.resolve(f.easy_init, "curl_easy_init") && library.resolve(f.easy_cleanup, "curl_easy_cleanup") &&
            library.resolve(f.easy_reset, "curl_easy_reset") && library.resolve(f.easy_setopt, "curl_easy_setopt") &&
            library.resolve(f.easy_getinfo, "curl_easy_getinfo") &&
            library.resolve(f.easy_strerror, "curl_easy_strerror") &&
            library.resolve(f.multi_init, "curl_multi_init") &&
            library.resolve(f.multi_cleanup, "curl_multi_cleanup") &&
            library.resolve(f.multi_add_handle, "curl_multi_add_handle") &&
            library.resolve(f.multi_remove_handle, "curl_multi_remove_handle") &&
            library.resolve(f.multi_perform, "curl_multi_perform") &&
            library.resolve(f.multi_poll, "curl_multi_poll") &&
            library.resolve(f.multi_info_read, "curl_multi_info_read") &&
            library.resolve(f.multi_strerror, "curl_multi_strerror") &&
            library.resolve(f.slist_append, "curl_slist_append") &&
            library.resolve(f.slist_free_all, "curl_slist_free_all") && library.resolve(f.url, "curl_url") &&
            library.resolve(f.url_cleanup, "curl_url_cleanup") && library.resolve(f.url_set, "curl_url_set") &&
            library.resolve(f.url_get, "curl_url_get") && library.resolve(f.url_strerror, "curl_url_strerror");
        // global_init is itself one of the resolved pointers, so it is called only once the chain
        // has succeeded.
        if (!resolved)
            error = QStringLiteral("libcurl cannot be loaded: ") + library.errorString();
        else if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            error = QStringLiteral("libcurl cannot be initialised");
    }
    ~LoadedCurl()
    {
        // An empty error means that global_init succeeded, so the cleanup is paired with it and
        // not called through an unfilled pointer.
        if (error.isEmpty())
            functions.global_cleanup();
    }
};

const LoadedCurl& loadedCurl()
{
    // C++ initialises a local static once, even when several threads arrive together. A failure is
    // kept too: later calls return the same error without another attempt.
    static const LoadedCurl curl;
    return curl;
}

} // namespace

QString openLibcurl()
{
    return loadedCurl().error;
}

const CurlFunctions& libcurl()
{
    return loadedCurl().functions;
}

} // namespace doruvura
