#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace doruvura {

// A connection URI ("scheme://user:password@host:port/path?query"), read only when each part
// stands where its separators put it: one '@' at most, before the first '/' or '?', and no '#'.
// A password with an unencoded '@', '/', '?' or '#' would otherwise be read as a host, a port or
// a database and be shown with it. nullopt when the text is not such a URI.
std::optional<QUrl> ParseConnectionUri(const QString& uri);

// "scheme://" of a text that starts like a URI, else empty: all of a text that may be shown when
// the rest of it does not parse.
QString ConnectionUriScheme(const QString& uri);

} // namespace doruvura
