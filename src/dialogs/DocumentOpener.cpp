/*
 * Checks an address by its scheme before QDesktopServices sees it; a refused address makes open()
 * return false with nothing started.
 */
#include "dialogs/DocumentOpener.h"

#include <QDesktopServices>

namespace doruvura {
namespace {

class DesktopOpener final : public DocumentOpener {
public:
    bool open(const QUrl& url) override { return IsOpenableUrl(url) && QDesktopServices::openUrl(url); }
};

} // namespace

bool IsOpenableUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A bare "file:" carries no path and is refused.
    if (scheme == QLatin1String("file"))
        return !url.toLocalFile().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

DocumentOpener& desktopOpener()
{
    static DesktopOpener opener;
    return opener;
}

} // namespace doruvura
