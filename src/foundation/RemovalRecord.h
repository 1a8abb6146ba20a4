#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace doruvura {

// What the retention passes removed, file by file, so that a removed picture or clip is told apart
// from a lost one. One text file per dated folder under data/removed/ ("image_2026-03_07.txt"),
// one removed file name a line; looking a path up reads only its folder's list.
class RemovalRecord {
public:
    explicit RemovalRecord(QString root);

    // Appends the removed files (absolute paths inside the program folder).
    void note(const QStringList& removedFiles);
    // Whether a pass removed this path (relative to the program folder).
    bool removed(const QString& relative);
    // Whether a pass recorded removals from this path's folder (a folder emptied before there was
    // a record has none).
    bool folderRecorded(const QString& relative);

private:
    const QSet<QString>& namesOf(const QString& relativeFolder);
    QString listOf(const QString& relativeFolder) const;

    QString root_;
    QHash<QString, QSet<QString>> loaded_; // relative folder -> names removed from it
    QSet<QString> recorded_;               // folders that have a list
};

} // namespace doruvura
