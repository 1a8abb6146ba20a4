#pragma once

#include "foundation/Clock.h"

#include <QElapsedTimer>

#include <functional>

namespace doruvura {

// Notices the wall clock jumping: at each check it compares how far the wall clock moved since
// the last check with how far the monotonic clock did. A difference of more than a minute is one
// jump, told once in the memo and the clock log with the time the clock should show and the time
// it shows; the next check counts from the new time.
class ClockJumpWatch {
public:
    static constexpr qint64 kToleranceMs = 60 * 1000;
    using MemoSink = std::function<void(const QString&)>;

    ClockJumpWatch(const Clock& clock, MemoSink memo);

    // True when the clock jumped since the last check.
    bool check();

private:
    const Clock& clock_;
    MemoSink memo_;
    QDateTime lastWall_;
    QElapsedTimer sinceLast_;
};

QString clockJumpText(const QDateTime& expected, const QDateTime& shown);

} // namespace doruvura
