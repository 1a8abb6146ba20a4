#include "foundation/LogFiles.h"

#include "foundation/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace doruvura {
namespace {
constexpr auto kDefaultLogName = "debugLog";

// "yyyy-MM-dd HH:mm:ss"; formatted by hand because the general date formatter costs more than
// the file write it stamps.
QString stamp(const QDateTime& at)
{
    const QDate date = at.date();
    const QTime time = at.time();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(),
                  time.hour(), time.minute(), time.second());
    return QString::fromLatin1(text);
}

// 0 when the bytes were appended, else the error number of the call that failed.
int appendToFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = 0;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += written;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

QByteArray line(const QString& text)
{
    return (text + QStringLiteral("\r\n")).toUtf8();
}
} // namespace

namespace {
constexpr auto kMask = "******";
// JSON documents looked for in one text; the rest of a text with more openings than this is
// masked by the member pattern alone.
constexpr int kMaxDocumentTries = 64;

bool hintsAtSecret(QStringView text)
{
    return text.contains(QLatin1String("assword")) || text.contains(QLatin1String("oken"));
}

bool isMaskedKey(const QString& name)
{
    static const QStringList keys = {QStringLiteral("password"), QStringLiteral("loginPassword"),
                                     QStringLiteral("reprintPassword"), QStringLiteral("token"),
                                     QStringLiteral("Token")};
    return keys.contains(name);
}

bool isJsonSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

qsizetype skipSpace(const QString& text, qsizetype at)
{
    while (at < text.size() && isJsonSpace(text[at]))
        ++at;
    return at;
}

// Number of characters of text, starting at `from`, that Qt's parser reads as one JSON object or
// array (anything may follow it); 0 when none starts there.
qsizetype jsonDocumentLength(const QString& text, qsizetype from)
{
    const QByteArray bytes = QStringView(text).mid(from).toUtf8();
    QJsonParseError error;
    QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return text.size() - from;
    if (error.error != QJsonParseError::GarbageAtEnd)
        return 0;
    qsizetype length = QString::fromUtf8(bytes.left(error.offset)).size();
    while (length > 0 && isJsonSpace(text[from + length - 1]))
        --length;
    return length;
}

// End (one past the closing quote) of the JSON string that opens at `from` in a valid JSON text.
qsizetype stringEnd(const QString& json, qsizetype from)
{
    qsizetype at = from + 1;
    while (at < json.size() && json[at] != u'"')
        at += json[at] == u'\\' ? 2 : 1;
    return std::min(at + 1, json.size());
}

// End of the JSON value that starts at `from` in a valid JSON text.
qsizetype valueEnd(const QString& json, qsizetype from)
{
    if (json[from] == u'"')
        return stringEnd(json, from);
    if (json[from] == u'{' || json[from] == u'[')
        return from + jsonDocumentLength(json, from);
    qsizetype at = from;
    while (at < json.size() && !isJsonSpace(json[at]) && json[at] != u',' && json[at] != u'}' && json[at] != u']')
        ++at;
    return at;
}

QString decodeJsonString(const QString& literal)
{
    return QJsonDocument::fromJson("[" + literal.toUtf8() + "]").array().at(0).toString();
}

QString encodeJsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A JSON string that holds a text with secrets (a JSON body inside a JSON body) carries it masked.
QString maskStringLiteral(const QString& literal)
{
    if (!hintsAtSecret(literal))
        return literal;
    const QString held = decodeJsonString(literal);
    const QString masked = maskSecrets(held);
    return masked == held ? literal : encodeJsonString(masked);
}

// Masks a valid JSON text as written: the whole value of every masked member, whatever its type,
// becomes "******"; everything else stays as it was.
QString maskJsonDocument(const QString& json)
{
    QString masked;
    masked.reserve(json.size());
    qsizetype at = 0;
    while (at < json.size()) {
        if (json[at] != u'"') {
            masked += json[at++];
            continue;
        }
        const qsizetype end = stringEnd(json, at);
        const QString literal = json.mid(at, end - at);
        const qsizetype colon = skipSpace(json, end);
        const bool isName = colon < json.size() && json[colon] == u':';
        if (isName && isMaskedKey(decodeJsonString(literal))) {
            const qsizetype value = skipSpace(json, colon + 1);
            masked += QStringView(json).mid(at, value - at);
            masked += QLatin1Char('"') + QLatin1String(kMask) + QLatin1Char('"');
            at = valueEnd(json, value);
            continue;
        }
        masked += isName ? literal : maskStringLiteral(literal);
        at = end;
    }
    return masked;
}

// Text that is not JSON: a member "key": value, where the quotes may be escaped (a JSON text held
// in a JSON string). The value is a string (escapes allowed) or a bare scalar; it becomes asterisks.
QString maskMembers(const QString& text)
{
    static const QRegularExpression member(
        QStringLiteral(R"((\\*")(password|loginPassword|reprintPassword|token|Token)(\\*")(\s*:\s*))"
                       R"((?:(\\*")(?:\\.|[^"\\])*?\5|[^\s,}\]"\\]+))"));
    QString masked;
    masked.reserve(text.size());
    qsizetype last = 0;
    auto it = member.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString quote = match.captured(5).isEmpty() ? match.captured(1) : match.captured(5);
        masked += QStringView(text).mid(last, match.capturedStart(0) - last);
        masked += match.captured(1) + match.captured(2) + match.captured(3) + match.captured(4) + quote +
                  QLatin1String(kMask) + quote;
        last = match.capturedEnd(0);
    }
    masked += QStringView(text).mid(last);
    return masked;
}

qsizetype nextOpening(const QString& text, qsizetype from)
{
    for (qsizetype at = from; at < text.size(); ++at)
        if (text[at] == u'{' || text[at] == u'[')
            return at;
    return -1;
}

} // namespace

// The JSON objects and arrays in a text (the whole text, or a body after a prefix) are masked as
// JSON; the stretches between them by the member pattern.
QString maskSecrets(const QString& text)
{
    if (!hintsAtSecret(text))
        return text;
    QString masked;
    qsizetype done = 0;
    qsizetype at = 0;
    for (int tries = 0; tries < kMaxDocumentTries; ++tries) {
        at = nextOpening(text, at);
        if (at < 0)
            break;
        const qsizetype length = jsonDocumentLength(text, at);
        if (length == 0) {
            ++at;
            continue;
        }
        masked += maskMembers(text.mid(done, at - done)) + maskJsonDocument(text.mid(at, length));
        done = at = at + length;
    }
    return masked + maskMembers(text.mid(done));
}

LogFiles::LogFiles(QString programFolder, const Clock& clock) : programFolder_(std::move(programFolder)), clock_(clock)
{}

QString LogFiles::logFolder() const
{
    return programFolder_ + QStringLiteral("/Log");
}

QString LogFiles::debugFolder() const
{
    return logFolder() + QStringLiteral("/Debug");
}

QString LogFiles::namedLogPath(const QString& name) const
{
    return namedLogPathAt(name, clock_.now());
}

QString LogFiles::namedLogPathAt(const QString& name, const QDateTime& at) const
{
    QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        trimmed = QString::fromLatin1(kDefaultLogName);
    const QDate date = at.date();
    char month[16];
    char day[16];
    std::snprintf(month, sizeof month, "/%04d-%02d/", date.year(), date.month());
    std::snprintf(day, sizeof day, "_%04d%02d%02d.txt", date.year(), date.month(), date.day());
    return debugFolder() + QLatin1String(month) + trimmed + QLatin1String(day);
}

QString LogFiles::rootLogPath(const QString& kind) const
{
    return QStringLiteral("%1/%2_%3.txt").arg(logFolder(), kind, clock_.now().toString(QStringLiteral("yyyyMMdd")));
}

QString LogFiles::videoCameraLogPath() const
{
    const QDate today = clock_.now().date();
    return QStringLiteral("%1/%2-%3-%4.log").arg(logFolder()).arg(today.year()).arg(today.month()).arg(today.day());
}

bool LogFiles::appendRaw(const QString& path, const QByteArray& bytes)
{
    // The folder usually exists: try the file first and make the folder only when that fails.
    int error = appendToFile(path, bytes);
    if (error != 0 && ensureFolder(QFileInfo(path).absolutePath()))
        error = appendToFile(path, bytes);
    if (error == 0) {
        failing_.store(false, std::memory_order_relaxed);
        return true;
    }
    // The logs cannot tell that they cannot be written: say it on stderr, once until a write
    // succeeds again, so that a full disk does not flood it.
    if (!failing_.exchange(true, std::memory_order_relaxed))
        std::fprintf(stderr,
                     "doruvura: cannot write the log %s: %s (no more log failures are reported until a "
                     "log write succeeds)\n",
                     qPrintable(QDir::toNativeSeparators(path)), qPrintable(qt_error_string(error)));
    return false;
}

bool LogFiles::appendLogLine(const QString& path, const QString& text)
{
    return appendLogLineAt(path, text, clock_.now());
}

bool LogFiles::appendLogLineAt(const QString& path, const QString& text, const QDateTime& at)
{
    return appendRaw(path, line(stamp(at) + QLatin1Char(' ') + maskSecrets(text)));
}

bool LogFiles::writeLog(const QString& text)
{
    return writeNamedLog(text, QString::fromLatin1(kDefaultLogName));
}

bool LogFiles::writeNamedLog(const QString& text, const QString& name)
{
    return writeNamedLogIf(text, name, debugEnabled_);
}

bool LogFiles::writeNamedLogIf(const QString& text, const QString& name, bool enabled)
{
    if (!enabled)
        return false;
    const QDateTime now = clock_.now();
    return appendLogLineAt(namedLogPathAt(name, now), text, now);
}

bool LogFiles::writeKindLog(const QString& kind, const QString& text)
{
    if (!appendLogLine(namedLogPath(kind), text))
        return false;
    writeLog(text);
    return true;
}

bool LogFiles::writeErrorLog(const QString& text)
{
    return writeKindLog(QStringLiteral("ErrorLog"), text);
}

bool LogFiles::writeSuccessLog(const QString& text)
{
    return writeKindLog(QStringLiteral("SuccessLog"), text);
}

bool LogFiles::writeFailLog(const QString& text)
{
    return writeKindLog(QStringLiteral("FailLog"), text);
}

bool LogFiles::writeRootErrorLog(const QString& text)
{
    return appendLogLine(rootLogPath(QStringLiteral("ErrorLog")), text);
}

bool LogFiles::writeRootSuccessLog(const QString& text)
{
    return appendLogLine(rootLogPath(QStringLiteral("SuccessLog")), text);
}

bool LogFiles::writeRootFailLog(const QString& text)
{
    // The stamp, with its trailing space, on a line of its own; the text on the next.
    const QString stamped = stamp(clock_.now()) + QStringLiteral(" \r\n") + maskSecrets(text);
    return appendRaw(rootLogPath(QStringLiteral("FailLog")), line(stamped));
}

bool LogFiles::writeVideoCameraLog(const QString& text)
{
    // The day file only ever grows by one line at the end, so appending under the lock leaves the
    // same content as reading, extending and rewriting it.
    const QDateTime now = clock_.now();
    const QString stamped = now.toString(QStringLiteral("yyyy/M/d")) + QLatin1Char(' ') +
                            now.toString(QStringLiteral("H:mm:ss")) + QStringLiteral("  ") + maskSecrets(text);
    QMutexLocker lock(&videoLogMutex_);
    return appendRaw(videoCameraLogPath(), line(stamped));
}

namespace {
std::unique_ptr<LogFiles>& processLogs()
{
    static std::unique_ptr<LogFiles> instance;
    return instance;
}
} // namespace

LogFiles& logs()
{
    auto& instance = processLogs();
    if (!instance)
        instance = std::make_unique<LogFiles>(programFolder());
    return *instance;
}

void resetLogs(const QString& programFolder, const Clock& clock)
{
    // Log lines are stamped in local time from camera threads too: the zone is fixed first.
    fixLocalTimeZone();
    processLogs() = std::make_unique<LogFiles>(programFolder, clock);
}

bool WriteLog(const QString& text)
{
    return logs().writeLog(text);
}
bool WriteNamedLog(const QString& text, const QString& name)
{
    return logs().writeNamedLog(text, name);
}
bool WriteNamedLogIf(const QString& text, const QString& name, bool enabled)
{
    return logs().writeNamedLogIf(text, name, enabled);
}
bool AppendLogLine(const QString& path, const QString& text)
{
    return logs().appendLogLine(path, text);
}
bool WriteErrorLog(const QString& text)
{
    return logs().writeErrorLog(text);
}
bool WriteSuccessLog(const QString& text)
{
    return logs().writeSuccessLog(text);
}
bool WriteFailLog(const QString& text)
{
    return logs().writeFailLog(text);
}
bool WriteRootErrorLog(const QString& text)
{
    return logs().writeRootErrorLog(text);
}
bool WriteRootSuccessLog(const QString& text)
{
    return logs().writeRootSuccessLog(text);
}
bool WriteRootFailLog(const QString& text)
{
    return logs().writeRootFailLog(text);
}
bool WriteVideoCameraLog(const QString& text)
{
    return logs().writeVideoCameraLog(text);
}

} // namespace doruvura
