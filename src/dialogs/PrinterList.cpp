/*
 * Asks the print system for its names on a detached thread and waits up to a deadline. Caller and
 * worker share one Listing.
 */
#include "dialogs/PrinterList.h"

#include "foundation/LogFiles.h"

#include <QPrinterInfo>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace doruvura {
namespace {
// Shared with the worker thread, which may outlive the caller's wait.
struct Listing {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QStringList names;
};

std::weak_ptr<Listing>& stuckListing()
{
    static std::weak_ptr<Listing> listing;
    return listing;
}
} // namespace

QStringList installedPrinterNames()
{
    if (!stuckListing().expired()) {
        WriteErrorLog(QStringLiteral("打印机列表 上次读取仍未返回"));
        return {};
    }
    auto listing = std::make_shared<Listing>();
    std::thread([listing] {
        // Asked before the lock is taken: the waiting caller needs the mutex back to wake up at
        // its deadline.
        QStringList names = QPrinterInfo::availablePrinterNames();
        std::lock_guard lock(listing->mutex);
        listing->names = std::move(names);
        listing->finished = true;
        listing->done.notify_all();
    }).detach();

    std::unique_lock lock(listing->mutex);
    if (!listing->done.wait_for(lock, std::chrono::milliseconds(kPrinterListDeadlineMs),
                                [&listing] { return listing->finished; })) {
        // From here on only the worker owns the listing, so this weak pointer expires when the
        // worker ends, and the next call may ask again.
        stuckListing() = listing;
        WriteErrorLog(QStringLiteral("打印机列表 %1 ms 内未返回").arg(kPrinterListDeadlineMs));
        return {};
    }
    return listing->names;
}

} // namespace doruvura
