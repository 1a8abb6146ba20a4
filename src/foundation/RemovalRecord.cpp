/*
 * Keeps one text list of removed file names per folder and answers lookups from it. Lookups load a
 * folder's list once and keep it in memory; noting new removals appends to the list and drops the
 * loaded copy.
 */
#include "foundation/RemovalRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace doruvura {
namespace {
const QString kRemovedFolder = QStringLiteral("data/removed");
}

RemovalRecord::RemovalRecord(QString root) : root_(std::move(root)) {}

QString RemovalRecord::listOf(const QString& relativeFolder) const
{
    QString key = relativeFolder;
    key.replace(QLatin1Char('/'), QLatin1Char('_'));
    return root_ + QLatin1Char('/') + kRemovedFolder + QLatin1Char('/') + key + QStringLiteral(".txt");
}

void RemovalRecord::note(const QStringList& removedFiles)
{
    const QDir root(root_);
    QMap<QString, QStringList> byFolder;
    for (const QString& path : removedFiles) {
        const QFileInfo file(path);
        // The absolute path /app/image/2026-03/07/a.jpg under root /app gives folder
        // "image/2026-03/07" and name "a.jpg", the same split a lookup makes of a relative path,
        // so both reach one list.
        byFolder[root.relativeFilePath(file.absolutePath())] << file.fileName();
    }
    QDir().mkpath(root_ + QLatin1Char('/') + kRemovedFolder);
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        QFile list(listOf(it.key()));
        if (!list.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            continue;
        list.write((it.value().join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Forgetting the folder makes the next lookup read the file again, new names included.
        loaded_.remove(it.key());
        recorded_.remove(it.key());
    }
}

const QSet<QString>& RemovalRecord::namesOf(const QString& relativeFolder)
{
    auto found = loaded_.find(relativeFolder);
    if (found == loaded_.end()) {
        QSet<QString> names;
        QFile list(listOf(relativeFolder));
        if (list.open(QIODevice::ReadOnly | QIODevice::Text)) {
            recorded_.insert(relativeFolder);
            for (const QByteArray& line : list.readAll().split('\n'))
                if (!line.isEmpty())
                    names.insert(QString::fromUtf8(line));
        }
        // A list that cannot be opened is kept as an empty set, so it is not tried again, but the
        // folder stays out of recorded_.
        found = loaded_.insert(relativeFolder, names);
    }
    return *found;
}

bool RemovalRecord::removed(const QString& relative)
{
    const QFileInfo file(relative);
    return namesOf(file.path()).contains(file.fileName());
}

bool RemovalRecord::folderRecorded(const QString& relative)
{
    const QString folder = QFileInfo(relative).path();
    // Called for its side effect: loading the list is what fills recorded_.
    namesOf(folder);
    return recorded_.contains(folder);
}

} // namespace doruvura
