#pragma once

#include <QDateTime>

namespace doruvura {

// Source of the local time for log stamps, day files and token expiries; tests inject a fixed one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime at) : at_(std::move(at)) {}
    QDateTime now() const override { return at_; }
    void set(const QDateTime& at) { at_ = at; }
    void advanceMs(qint64 ms) { at_ = at_.addMSecs(ms); }

private:
    QDateTime at_;
};

// The clock every part uses unless it was given another one.
const Clock& systemClock();

// Fixes the process's time zone once, before other threads take local times: when TZ is not set
// it is set to the system's zone file. Each local-time conversion runs tzset(), and with TZ unset
// glibc re-reads the zone and frees and replaces its saved TZ text every time, so two camera
// threads stamping a log line at once race on it; with TZ set it only compares. Later calls do
// nothing.
void fixLocalTimeZone();

} // namespace doruvura
