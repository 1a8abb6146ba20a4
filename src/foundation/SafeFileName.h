#pragma once

#include <QString>

namespace doruvura {

// Makes a text that comes from outside (a camera address, a plate) usable as one folder or file
// name: path separators, characters Windows forbids in names, control characters and ".." are
// replaced by '_', and "." becomes "_". Ordinary addresses ("192.168.1.11") and plates
// ("京A12345") come back unchanged.
QString SafeFileName(const QString& text);

} // namespace doruvura
