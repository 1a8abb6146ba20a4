#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>

namespace doruvura {

enum class SettingsMode { Read, Write };

inline constexpr auto kMainSection = "FRMMAIN_DOZERIVUVEZI";
inline constexpr auto kDeleteFlagKey = "!@#DelFlag";
inline constexpr auto kDeleteFlagValue = "!@#741";
inline constexpr auto kEditionTitle = "doruvura 过磅抓拍服务";
inline constexpr auto kDefaultPlatformUrl = "http://127.0.0.1:26000/";

// Path of FormLayout.ini under the program folder's bin folder.
QString formLayoutPath();

// Reads or writes one key of FormLayout.ini (opened and closed on every call). Read: false when
// the key is absent (value unchanged) or when the section carries the delete marker, which erases
// the section first. Write: stores the value, true when the file was written.
bool AccessFormSetting(const QString& section, const QString& key, QString& value, SettingsMode mode);

// The plate and video camera keys: lane letter + position.
enum class CameraSlot { ALeft, ARight, AMid, AMid2, BLeft, BRight, BMid, BMid2 };
inline constexpr int kCameraSlotCount = 8;
QString cameraSlotPrefix(CameraSlot slot); // "aLeft", ..., "bMid2" (the IP/Screen/... key adds a suffix)

struct CameraSettings {
    QString ip;
    QString screen = QStringLiteral("0");
    QString enabled = QStringLiteral("0");
    QString refresh = QStringLiteral("0");
};

// The process-wide back-office login state, filled from the PW_ keys.
struct PlatformSession {
    QString PlatformUrl = QString::fromLatin1(kDefaultPlatformUrl);
    QString LoginUser = QStringLiteral("Admin");
    QString LoginTissueId;
    QString LoginTissueName;
    QString LoginPwd;
    QString Token;
    QDateTime TokenExpiry; // invalid = 0: renewed before the next call
    QString NickName;
    QString OperatePasswordHash;
    QString LoginError; // why the last login failed; empty after one that succeeded
};

// A password key as the settings file held it when it was read.
struct StoredSecret {
    QString stored; // the text in the file: "enc1:..." or an older plain value
    QString readAs; // the value in memory after reading (the default when it could not be opened)
    QString error;  // why the stored value could not be opened; empty when it was
};

// Every key of the main window's section, with its built-in default.
struct MainSettings {
    QString machineCode;
    QString printCompany = QString::fromUtf8(kEditionTitle);
    QString inputPrinter;
    QString outputPrinter;
    QString outputOpenGate = QStringLiteral("0");
    QString weightIP;
    QString weightIPRate = QStringLiteral("700");
    bool aEnabled = false;
    QString aCaption;
    QString aInterval = QStringLiteral("10000");
    QString aMaxLike = QStringLiteral("60");
    bool bEnabled = false;
    QString bCaption;
    QString bInterval = QStringLiteral("10000");
    QString bMaxLike = QStringLiteral("60");
    std::array<CameraSettings, kCameraSlotCount> cameras;
    // Clips of passages from the RTSP video channels: "1" on, "0" off, empty: on (it matters only
    // where an RTSP channel is set). Seconds before and after the recognition.
    QString clipEnabled;
    QString clipPreSeconds = QStringLiteral("5");
    QString clipPostSeconds = QStringLiteral("10");
    QString rasterIP;
    QString rasterIPRate = QStringLiteral("800");
    bool rasterAEnabled = false;
    QString raster1Caption;
    QString raster2Caption;
    bool rasterBEnabled = false;
    QString raster3Caption;
    QString raster4Caption;
    bool logDebug = true;
    QString operationPasswordHash = defaultOperationPasswordHash();
    QString emissionServiceUrl;
    QString emissionUserNo = QStringLiteral("hcyghl862");
    QString emissionPassword = QStringLiteral("908172");
    QString ledgerSiteUrl;                         // PostgreSQL URI of the site ledger; empty: no forwarding
    QString pushUrl;                               // receiver of the signed HTTP push; empty: no push
    QString pushSecret;                            // key of the push signature
    QString pushPictures = QStringLiteral("none"); // pictures inside a push: none, close-up, all
    QString mqttUrl;                               // mqtt://host:port or mqtts://host:port; empty: no MQTT
    QString mqttUser;
    QString mqttPassword;
    QString mqttCaFile;                                // certificates an mqtts:// broker is checked against
    QString mqttTopicPrefix;                           // empty: doruvura/<device number>
    QString mqttPictures = QStringLiteral("0");        // 1: the close-up inside each vehicle message
    QString pictureKeepDays = QStringLiteral("0");     // "图片保留天数": days pictures are kept; 0 keeps all
    QString logKeepDays = QStringLiteral("180");       // days the dated log folders are kept; 0 keeps all
    QString clipKeepDays = QStringLiteral("0");        // days the passage clips are kept; 0 keeps all
    QString manualAdmitMinutes = QStringLiteral("60"); // a refusal may be let in by hand this long after
    QString stayLimitMinutes = QStringLiteral("1440"); // a stay inside the site longer than this is over the limit

    // The password keys found in the file, by key. A protected value that cannot be opened here (a
    // key file of another account or machine, or none) is written back exactly as it was read
    // until a new value replaces it in memory.
    QMap<QString, StoredSecret> storedSecrets;
    // The password keys whose stored value could not be opened.
    QStringList unreadableSecretKeys() const;

    CameraSettings& camera(CameraSlot slot) { return cameras[static_cast<size_t>(slot)]; }
    const CameraSettings& camera(CameraSlot slot) const { return cameras[static_cast<size_t>(slot)]; }

    static QString defaultOperationPasswordHash();
};

// Walks every key of the section in the fixed order. Read applies each key's reading rule to a
// value found in the file (absent or empty keeps the current value) and logs, in one error line,
// the passwords that cannot be opened. Write stores every value, the passwords protected, in one
// atomic write of the whole file; false when the file cannot be read or written or a new password
// cannot be protected, with the reason in *error and in the error log (the file then stays as it
// was). The PW_ keys live in the platform session.
bool ExchangeMainSettings(MainSettings& settings, PlatformSession& session, SettingsMode mode,
                          QString* error = nullptr);

// Start-up read of the settings: when the file has no device number, the machine store's value
// under the application name, else a new GUID stored there; then the whole section is written so
// the file holds the number. The token expiry is reset.
void LoadMainSettings(MainSettings& settings, PlatformSession& session, const QString& applicationName);

// The site ledger's URI as the settings file keeps it: the password (if any) replaced by its
// protected form, and back. A URI without a password is kept as it is; one that does not parse
// (ParseConnectionUri) is sealed whole; one whose password cannot be protected comes back empty
// (with the reason), never in clear.
QString protectUriPassword(const QString& uri, QString* error = nullptr);
QString unprotectUriPassword(const QString& stored, QString* error = nullptr);

// A settings text read as an integer (trimmed); the fallback when it is not a number.
int IntegerOr(const QString& text, int fallback);

// Reading rule of the integer interval keys: not a number gives the fallback, below it is raised.
QString atLeastInteger(const QString& text, int minimum);

} // namespace doruvura
