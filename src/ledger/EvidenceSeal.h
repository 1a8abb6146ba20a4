#pragma once

#include <QString>

namespace doruvura {

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
QString sha256OfFile(const QString& path);

} // namespace doruvura
