#include "foundation/DatedRetention.h"

#include "foundation/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace doruvura {
namespace {
constexpr qint64 kMostDaysBetweenPasses = 1;

QDate dateOf(const QJsonObject& mark, const char* key)
{
    return QDate::fromString(mark.value(QLatin1String(key)).toString(), Qt::ISODate);
}
} // namespace

QStringList realFoldersOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
}

DatedRetention::DatedRetention(QString markFile) : markFile_(std::move(markFile))
{
    QFile file(markFile_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject mark = QJsonDocument::fromJson(file.readAll()).object();
    removedBefore_ = dateOf(mark, "removedBefore");
    lastPass_ = dateOf(mark, "lastPass");
}

RetentionRun DatedRetention::pass(const QList<DatedFolder>& folders, const QStringList& fileNames, int keepDays,
                                  const QDate& today, const QDate& keepFrom)
{
    RetentionRun run;
    run.lastPass = lastPass_;
    // A date far from the last pass's is more likely a wrong clock than days gone by: this pass
    // removes nothing, and the next day's pass counts from this date.
    run.skipped = lastPass_.isValid() && std::abs(lastPass_.daysTo(today)) > kMostDaysBetweenPasses;
    lastPass_ = today;
    if (run.skipped || keepDays <= 0) {
        store();
        return run;
    }
    QDate cutoff = today.addDays(-keepDays);
    if (keepFrom.isValid())
        cutoff = std::min(cutoff, keepFrom);
    QDate newestRemoved;
    for (const DatedFolder& folder : folders) {
        if (folder.date >= cutoff)
            break;
        const QFileInfoList files =
            QDir(folder.path).entryInfoList(fileNames, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
        for (const QFileInfo& file : files) {
            const qint64 size = file.size();
            if (QFile::remove(file.absoluteFilePath())) {
                ++run.removedFiles;
                run.removedBytes += size;
                run.removed << file.absoluteFilePath();
            } else {
                run.failures << file.absoluteFilePath();
            }
        }
        // Emptied date folders go too; rmdir leaves a folder that still holds anything.
        QDir dir(folder.path);
        for (int level = 0; level < folder.dateLevels && dir.rmdir(dir.absolutePath()); ++level)
            dir.cdUp();
        newestRemoved = folder.date;
    }
    run.removedBefore = cutoff;
    // The mark reaches no further than the newest day removed; a mark after today came from a
    // wrong clock and is dropped.
    if (removedBefore_ > today)
        removedBefore_ = QDate();
    if (newestRemoved.isValid())
        removedBefore_ = std::max(removedBefore_, newestRemoved.addDays(1));
    store();
    return run;
}

void DatedRetention::store() const
{
    QJsonObject mark{{"lastPass", lastPass_.toString(Qt::ISODate)}};
    if (removedBefore_.isValid())
        mark.insert("removedBefore", removedBefore_.toString(Qt::ISODate));
    QDir().mkpath(QFileInfo(markFile_).absolutePath());
    WriteWholeFile(markFile_, QJsonDocument(mark).toJson());
}

} // namespace doruvura
