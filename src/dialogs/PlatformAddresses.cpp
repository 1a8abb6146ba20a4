/*
 * Builds the address list from the site's settings with built-in fallbacks, and labels an address
 * as site-network or public.
 */
#include "dialogs/PlatformAddresses.h"

#include "foundation/Settings.h"
#include "foundation/Utilities.h"

namespace doruvura {
namespace {

QString siteValue(const char* key, const char* fallback)
{
    QString value;
    // A value of blanks alone counts as unset and takes the fallback; a real one loses its
    // surrounding blanks.
    if (AccessFormSetting(QString::fromLatin1(kWeightUrlSection), QString::fromLatin1(key), value,
                          SettingsMode::Read) &&
        !value.trimmed().isEmpty())
        return value.trimmed();
    return QString::fromLatin1(fallback);
}

} // namespace

PlatformAddressList PlatformAddressCandidates()
{
    return {siteValue(kPublicUrlKey, kDefaultPublicUrl), siteValue(kSiteUrlKey, kDefaultSiteUrl),
            siteValue(kPublicUrl2Key, kDefaultPublicUrl2), QString::fromLatin1(kLocalPlatformUrl), QString()};
}

QString AddressKindLabel(const QString& address)
{
    return IsSiteNetworkAddress(address) ? QStringLiteral("内网地址") : QStringLiteral("外网地址");
}

} // namespace doruvura
