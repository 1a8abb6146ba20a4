/*
 * Streams the file through the hash instead of loading it whole; a read failing midway gives an
 * empty text, not a partial hash.
 */
#include "ledger/EvidenceSeal.h"

#include <QCryptographicHash>
#include <QFile>

namespace doruvura {

QString sha256OfFile(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace doruvura
