#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

namespace doruvura {

// A folder of the program folder that holds the files of one day or one month.
struct DatedFolder {
    QDate date;         // the newest day its files can be of
    QString path;       // absolute
    int dateLevels = 0; // folders of the date in the path, removed once emptied
};

// Outcome of one retention pass.
struct RetentionRun {
    int removedFiles = 0;
    qint64 removedBytes = 0;
    QDate removedBefore;  // files of days before this one are gone; invalid when nothing was due
    QStringList failures; // files that could not be removed
    QStringList removed;  // files removed (absolute paths)
    bool skipped = false; // the date moved by more than a day since the last pass
    QDate lastPass;       // date of the pass before this one; invalid before the first
};

// Removal of dated folders past their keeping time, guarded against a wrong wall clock: a pass
// never goes beyond the day the caller still needs (the ledger's recent days), is skipped when
// the date moved by more than a day since the last pass, and marks as removed only the days it
// really removed. Only regular files of the given names are removed, oldest folder first, and no
// link is followed or removed. The last pass and the mark are kept in a small JSON file.
class DatedRetention {
public:
    // Reads the mark file (absolute path) once.
    explicit DatedRetention(QString markFile);

    // Removes the files of the folders (oldest first) dated before today - keepDays and before
    // keepFrom (when valid); keepDays 0 or less keeps all.
    RetentionRun pass(const QList<DatedFolder>& folders, const QStringList& fileNames, int keepDays, const QDate& today,
                      const QDate& keepFrom);

    // Files of days before this date were removed (invalid: none ever were).
    QDate removedBefore() const { return removedBefore_; }

private:
    void store() const;

    QString markFile_;
    QDate removedBefore_;
    QDate lastPass_;
};

// Sub-folders of a folder by name, links left out: a link may point anywhere.
QStringList realFoldersOf(const QString& folder);

} // namespace doruvura
