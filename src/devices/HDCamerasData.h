#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace doruvura {

inline constexpr int kHDCameraChannels = 4;
inline constexpr int kHDCameraAddressLength = 25;
inline constexpr auto kHDCameraSection = "CAMERA";

// HDCamera.ini in the program folder.
QString hdCameraIniPath();

// The accounts and addresses of the four video cameras (lane A middle, lane A second middle,
// lane B middle, lane B second middle), as kept in HDCamera.ini. Password is held in clear in
// memory only; the file holds it protected.
struct THDCamerasData {
    QString IniPath; // the file, opened only during a load or a save

    QString UserName = QStringLiteral("admin");
    QString Password = QStringLiteral("908172");
    bool IfShowMainCode = true; // true: main stream, false: sub-stream
    qint32 bIsTcp = 0;

    // Addresses are at most kHDCameraAddressLength characters.
    QString IP = QStringLiteral("0.0.0.0");
    QString IP2 = QStringLiteral("0.0.0.0");
    QString IP3 = QStringLiteral("0.0.0.0");
    QString IP4 = QStringLiteral("0.0.0.0");
    qint32 CameraPort = 554, CameraPort2 = 554, CameraPort3 = 554, CameraPort4 = 554;         // stream ports
    qint32 TheadPort = 8091, TheadPort2 = 8091, TheadPort3 = 8091, TheadPort4 = 8091;         // login ports
    qint32 CameraLength = 240, CameraLength2 = 240, CameraLength3 = 240, CameraLength4 = 240; // read, unused

    // Protected keys whose stored text could not be opened (another user's key, a damaged file), with
    // the value their field kept. A save leaves such a key's stored text as it is while the field is
    // unchanged, so that a password nobody re-entered is neither wiped nor replaced by the default.
    QMap<QString, QString> unreadableSecrets;
    // RTSP address of channel 1..4 ("RtspUrl1".."RtspUrl4"); a channel with one is an RTSP channel.
    // Held in clear in memory; the file holds an address that may hold a secret protected.
    QString RtspUrl1, RtspUrl2, RtspUrl3, RtspUrl4;

    // The numbered fields of channel 1..4 (other channels: Q_ASSERT).
    QString& address(int channel);
    const QString& address(int channel) const;
    qint32& cameraPort(int channel);
    qint32 cameraPort(int channel) const;
    qint32& theadPort(int channel);
    qint32 theadPort(int channel) const;
    qint32& cameraLength(int channel);
    QString& rtspUrl(int channel);
    const QString& rtspUrl(int channel) const;
    // Channel 1..4 plays over RTSP: its RtspUrl is set.
    bool isRtspChannel(int channel) const;
};

// Creates the record for the file and loads it (a file that cannot be read leaves the defaults
// and is logged).
std::unique_ptr<THDCamerasData> CreateHDCamerasData(const QString& iniPath = hdCameraIniPath());

// Reads every key of the "CAMERA" section; a missing or empty key keeps its default. A plain
// "Password" (or RtspUrl with a secret) from an older file is accepted as it is. False when the file cannot be read.
bool LoadHDCameraIni(THDCamerasData& data);

// Writes every key but the CameraLength ones, "Password" and an RtspUrl that may hold a secret protected; other keys
// and sections of the file stay. False when the file cannot be written or the password cannot be protected (the stored
// password is then left as it was rather than written in clear).
bool SaveHDCameraIni(const THDCamerasData& data);

// Stores the account and the four addresses (each cut to kHDCameraAddressLength characters; a blank
// one becomes "0.0.0.0", as a missing key reads) and saves the file.
bool SetHDCameraAccounts(THDCamerasData& data, const QString& userName, const QString& password, const QString& ip1,
                         const QString& ip2, const QString& ip3, const QString& ip4);

} // namespace doruvura
