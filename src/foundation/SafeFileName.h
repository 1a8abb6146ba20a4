#pragma once

#include <QString>

namespace doruvura {

// A text from outside (a plate from a camera, a camera address) made fit to be one part of a
// file name: path separators, the characters Windows forbids in names and control characters
// become "_", and so does every "..". Ordinary plates such as 京A12345 stay as they are.
QString SafeFileNamePart(const QString& text);

} // namespace doruvura
