#pragma once

#include <QByteArrayView>
#include <QString>

namespace doruvura {

// Replaces the file at path with these bytes, all or nothing: when any byte cannot be written (a
// full disk included) the file stays as it was and no partial file is left. The reason goes to
// *error when given.
bool WriteWholeFile(const QString& path, QByteArrayView bytes, QString* error = nullptr);

} // namespace doruvura
