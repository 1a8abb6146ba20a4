#pragma once

#include <QString>

namespace doruvura {

// A configuration item of the back office. The console never loads them from the platform, so
// the one it consults ("Download", read by the version dialog) keeps its empty fields unless a
// caller sets them.
struct TPWBaseConfig {
    QString id;
    QString configNo;
    QString configName;   // "Download": base address of the update archive on the site network
    QString configValue2; // "Download": base address of the update archive on the internet
    QString configValue3; // "Download": latest published version
    QString note;
    QString tFlag;
    QString tMark;
    QString createTime;
};

inline TPWBaseConfig downloadConfig()
{
    TPWBaseConfig config;
    config.configNo = QStringLiteral("Download");
    return config;
}

} // namespace doruvura
