#pragma once

#include "foundation/Clock.h"

#include <QMutex>
#include <QString>

#include <atomic>

namespace doruvura {

// Masks the values of the keys "password", "loginPassword", "reprintPassword", "token" and
// "Token" wherever the text holds them as JSON members (also nested, also inside an escaped JSON
// string), so that no secret reaches a log file. In a JSON object or array (the whole text or a
// part of it) the whole value, of any type and length, becomes "******" and the JSON stays valid;
// other text is masked member by member, string and scalar values only.
QString maskSecrets(const QString& text);

// The daily log files under <program folder>/Log. Every call opens, appends and closes; no call
// raises or blocks its caller beyond the file write, and a failure makes it return false. The first
// failure after a successful write (or at start) is also reported on stderr.
class LogFiles {
public:
    explicit LogFiles(QString programFolder, const Clock& clock = systemClock());

    bool debugEnabled() const { return debugEnabled_; }
    void setDebugEnabled(bool on) { debugEnabled_ = on; }

    QString logFolder() const;
    QString debugFolder() const;

    bool writeLog(const QString& text);
    bool writeNamedLog(const QString& text, const QString& name);
    bool writeNamedLogIf(const QString& text, const QString& name, bool enabled);
    bool appendLogLine(const QString& path, const QString& text);

    bool writeErrorLog(const QString& text);
    bool writeSuccessLog(const QString& text);
    bool writeFailLog(const QString& text);

    bool writeRootErrorLog(const QString& text);
    bool writeRootSuccessLog(const QString& text);
    bool writeRootFailLog(const QString& text);

    // Safe from any thread: the day file's writes are serialised.
    bool writeVideoCameraLog(const QString& text);

    // Paths of the day files, for callers and tests that look at them.
    QString namedLogPath(const QString& name) const;
    QString rootLogPath(const QString& kind) const;
    QString videoCameraLogPath() const;

private:
    bool writeKindLog(const QString& kind, const QString& text);
    QString namedLogPathAt(const QString& name, const QDateTime& at) const;
    bool appendLogLineAt(const QString& path, const QString& text, const QDateTime& at);
    bool appendRaw(const QString& path, const QByteArray& bytes);

    QString programFolder_;
    const Clock& clock_;
    bool debugEnabled_ = true;
    QMutex videoLogMutex_;
    std::atomic<bool> failing_{false}; // the last write failed and was reported
};

// The process-wide log files at the program folder; replaced by resetLogs when the folder changes.
LogFiles& logs();
void resetLogs(const QString& programFolder, const Clock& clock = systemClock());

bool WriteLog(const QString& text);
bool WriteNamedLog(const QString& text, const QString& name);
bool WriteNamedLogIf(const QString& text, const QString& name, bool enabled);
bool AppendLogLine(const QString& path, const QString& text);
bool WriteErrorLog(const QString& text);
bool WriteSuccessLog(const QString& text);
bool WriteFailLog(const QString& text);
bool WriteRootErrorLog(const QString& text);
bool WriteRootSuccessLog(const QString& text);
bool WriteRootFailLog(const QString& text);
bool WriteVideoCameraLog(const QString& text);

} // namespace doruvura
