#pragma once

#include <QString>

#include <array>

namespace doruvura {

// The platform addresses the address switch offers. Slots 1 to 3 are the site's values: the back
// office's public address, its address on the site network and a second public address. A site
// sets them in FormLayout.ini, section FRMWEIGHTURL, keys publicUrl, siteUrl and publicUrl2; a
// missing or empty key keeps the built-in value below. Slot 4 is the local platform, slot 5 is
// left empty.
inline constexpr auto kWeightUrlSection = "FRMWEIGHTURL";
inline constexpr auto kPublicUrlKey = "publicUrl";
inline constexpr auto kSiteUrlKey = "siteUrl";
inline constexpr auto kPublicUrl2Key = "publicUrl2";
inline constexpr auto kDefaultPublicUrl = "http://203.0.113.10:26000/";
inline constexpr auto kDefaultSiteUrl = "http://192.168.1.200:26000/";
inline constexpr auto kDefaultPublicUrl2 = "http://198.51.100.20:26000/";
inline constexpr auto kLocalPlatformUrl = "http://127.0.0.1:26000/";

inline constexpr int kPlatformAddressSlots = 5;
using PlatformAddressList = std::array<QString, kPlatformAddressSlots>;

// The five slots as the site configured them (read from the settings file on every call).
PlatformAddressList PlatformAddressCandidates();

// "内网地址" for a site-network address, else "外网地址".
QString AddressKindLabel(const QString& address);

} // namespace doruvura
