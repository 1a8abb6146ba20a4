#pragma once

#include <QUrl>

namespace doruvura {

// Hands a document, a folder or a web address to the desktop (the shell "open" of the console).
// Only file:, http: and https: addresses are opened; anything else is refused. Tests put in an
// opener that records instead of opening.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    // True when the address was handed on.
    virtual bool open(const QUrl& url) = 0;
};

// True for the addresses an opener hands on: file: with a path, http: and https: with a host.
bool IsOpenableUrl(const QUrl& url);

// The desktop's opener (QDesktopServices::openUrl), shared by the whole process.
DocumentOpener& desktopOpener();

} // namespace doruvura
