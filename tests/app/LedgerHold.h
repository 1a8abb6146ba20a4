#pragma once

#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerReader.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

// Holds the ledger file's write lock from a connection of its own (as a reader's long transaction
// or a stalled disk would), so that the console's writer cannot commit until it is released. The
// hold runs on its own thread because the console waits for its record on the test's thread.
//
// While holding and after the release it watches the barrier and the record: it notes whether
// the barrier moved while the record could not be written, and whether it ever moved while the
// record was not yet readable from this second connection.
class LedgerHold {
public:
    struct Watch {
        std::function<bool()> startsWhen = [] { return true; }; // the hold's time counts from then
        std::function<bool()> barrierMoved;                     // none: nothing is watched
        std::function<bool(doruvura::LedgerReader&)> recordReadable;
    };

    // Returns once the lock is held; false in held() when it could not be taken.
    LedgerHold(const QString& path, int holdMs) : LedgerHold(path, holdMs, Watch()) {}
    LedgerHold(const QString& path, int holdMs, Watch watch) : watch_(std::move(watch))
    {
        std::promise<bool> locked;
        std::future<bool> taken = locked.get_future();
        thread_ = std::thread([this, path, holdMs, locked = std::move(locked)]() mutable {
            run(path, holdMs, locked);
            finished_ = true;
        });
        held_ = taken.get();
    }
    ~LedgerHold() { thread_.join(); }
    LedgerHold(const LedgerHold&) = delete;
    LedgerHold& operator=(const LedgerHold&) = delete;

    bool held() const { return held_; }
    bool released() const { return released_; }
    bool finished() const { return finished_; } // released, and the watch has ended
    bool movedWhileHeld() const { return movedWhileHeld_; }
    bool movedBeforeReadable() const { return movedBeforeReadable_; }

private:
    static constexpr int kPollMs = 5;
    static constexpr int kWatchAfterReleaseMs = 10000;

    void run(const QString& path, int holdMs, std::promise<bool>& locked)
    {
        {
            doruvura::LedgerDatabase database;
            const bool ok = database.open(path).ok() && database.exec(QStringLiteral("BEGIN IMMEDIATE")).ok();
            locked.set_value(ok);
            if (!ok)
                return;
            QElapsedTimer clock;
            clock.start();
            while (!watch_.startsWhen() && clock.elapsed() < kWatchAfterReleaseMs)
                QThread::msleep(kPollMs);
            clock.restart();
            while (clock.elapsed() < holdMs) {
                noteMovedWhileHeld();
                QThread::msleep(kPollMs);
            }
            noteMovedWhileHeld();
            database.exec(QStringLiteral("ROLLBACK"));
        }
        released_ = true;
        if (!watch_.barrierMoved)
            return;
        // The barrier first, then the record: a record readable now was not necessarily readable
        // when the barrier moved, but one not readable now was not readable then either.
        doruvura::LedgerReader reader(path);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWatchAfterReleaseMs) {
            const bool moved = watch_.barrierMoved();
            const bool readable = watch_.recordReadable(reader);
            movedBeforeReadable_ = movedBeforeReadable_ || (moved && !readable);
            if (moved && readable)
                return;
            QThread::msleep(kPollMs);
        }
    }

    void noteMovedWhileHeld()
    {
        if (watch_.barrierMoved && watch_.barrierMoved())
            movedWhileHeld_ = true;
    }

    Watch watch_;
    std::thread thread_;
    bool held_ = false;
    std::atomic<bool> released_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> movedWhileHeld_{false};
    std::atomic<bool> movedBeforeReadable_{false};
};
