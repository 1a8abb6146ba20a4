/*
 * Loads the camera settings record from an INI file and writes it back, with the password and RTSP
 * addresses passed through SecretBox. Loading lays the file's values over what the record already
 * holds, so a missing or unusable entry leaves the field alone. A secret that cannot be opened is
 * noted in the record together with the field's value at that moment; saving uses the note to
 * leave the stored text in place until that value changes. Load and save reach the numbered fields
 * through the per-channel accessors, which take channels from 1.
 */
#include "devices/HDCamerasData.h"

#include "devices/RtspAddress.h"
#include "foundation/IniFile.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/SecretBox.h"

#include <array>

namespace doruvura {

namespace {

const QString kSection = QString::fromLatin1(kHDCameraSection);
const QString kPasswordKey = QStringLiteral("Password");

// The position in the list decides the channel, so callers must list the fields in channel order.
// The array is temporary, but its pointers lead into the record, so the returned reference stays
// valid as long as the record does.
template <typename T> T& channelField(const std::array<T*, kHDCameraChannels>& fields, int channel)
{
    Q_ASSERT(channel >= 1 && channel <= kHDCameraChannels);
    return *fields[static_cast<size_t>(channel - 1)];
}

// "IP", "IP2", "IP3", "IP4" and the like.
QString channelKey(const QString& base, int channel)
{
    return channel == 1 ? base : base + QString::number(channel);
}

QString cutAddress(const QString& address)
{
    return address.left(kHDCameraAddressLength);
}

// An address entered blank means no camera, stored as the file's default so that it reads the
// same now as after the next start (an empty address would end the snapshot walk early).
QString enteredAddress(const QString& address)
{
    return address.trimmed().isEmpty() ? QStringLiteral("0.0.0.0") : cutAddress(address);
}

// An integer key: a value that is not a number keeps the default, as an empty one does.
void readInteger(const IniFile& ini, const QString& key, qint32& field)
{
    bool ok = false;
    // toInt also rejects numbers outside the 32-bit range: 3000000000 leaves the field as it was.
    const qint32 value = ini.value(kSection, key).trimmed().toInt(&ok);
    if (ok)
        field = value;
}

// Empty and missing read alike, so a user name saved as empty does not clear the field on the next
// load.
void readText(const IniFile& ini, const QString& key, QString& field)
{
    const QString value = ini.value(kSection, key);
    if (!value.isEmpty())
        field = value;
}

void readSecret(const IniFile& ini, const QString& key, QString& field, QMap<QString, QString>& unreadable)
{
    const QString stored = ini.value(kSection, key);
    if (stored.isEmpty())
        return;
    QString error;
    const QString plain = SecretBox().unprotect(stored, &error);
    // The error text decides, not the result: an empty plain text without an error is taken as the
    // value.
    if (!error.isEmpty()) {
        WriteErrorLog(QStringLiteral("HDCamera.ini %1 cannot be read: %2").arg(key, error));
        unreadable.insert(key, field);
    } else {
        field = plain;
    }
}

// A key whose stored text could not be opened, and whose field nobody has changed since.
bool keepsStoredText(const THDCamerasData& data, const QString& key, const QString& field)
{
    // If Password held X when its stored text failed to open, the note says X: saving with X skips
    // the key, while saving with a newly entered Y overwrites it.
    const auto it = data.unreadableSecrets.constFind(key);
    return it != data.unreadableSecrets.cend() && *it == field;
}

// Writes a secret protected; when it cannot be protected the stored value stays as it was rather
// than being written in clear. False then.
bool writeSecret(IniFile& ini, const QString& key, const QString& plain)
{
    QString error;
    const QString stored = SecretBox().protect(plain, &error);
    // Only a mismatch counts as failure: "abc" giving an empty result is refused, while an empty
    // secret giving an empty result is stored as empty.
    if (stored.isEmpty() != plain.isEmpty()) {
        WriteErrorLog(QStringLiteral("HDCamera.ini %1 not stored: %2").arg(key, error));
        return false;
    }
    ini.setValue(kSection, key, stored);
    return true;
}

// Channel 1 carries its number here too (RtspUrl1), unlike the keys from channelKey. The same key
// marks the channel in unreadableSecrets.
QString rtspKey(int channel)
{
    return QStringLiteral("RtspUrl%1").arg(channel);
}

} // namespace

QString hdCameraIniPath()
{
    return programPath(QStringLiteral("HDCamera.ini"));
}

QString& THDCamerasData::address(int channel)
{
    return channelField<QString>({&IP, &IP2, &IP3, &IP4}, channel);
}

const QString& THDCamerasData::address(int channel) const
{
    // The cast is harmless because the other overload only picks a field; the result is const
    // again for the caller.
    return const_cast<THDCamerasData*>(this)->address(channel);
}

qint32& THDCamerasData::cameraPort(int channel)
{
    return channelField<qint32>({&CameraPort, &CameraPort2, &CameraPort3, &CameraPort4}, channel);
}

qint32 THDCamerasData::cameraPort(int channel) const
{
    return const_cast<THDCamerasData*>(this)->cameraPort(channel);
}

qint32& THDCamerasData::theadPort(int channel)
{
    return channelField<qint32>({&TheadPort, &TheadPort2, &TheadPort3, &TheadPort4}, channel);
}

qint32 THDCamerasData::theadPort(int channel) const
{
    return const_cast<THDCamerasData*>(this)->theadPort(channel);
}

qint32& THDCamerasData::cameraLength(int channel)
{
    return channelField<qint32>({&CameraLength, &CameraLength2, &CameraLength3, &CameraLength4}, channel);
}

QString& THDCamerasData::rtspUrl(int channel)
{
    return channelField<QString>({&RtspUrl1, &RtspUrl2, &RtspUrl3, &RtspUrl4}, channel);
}

const QString& THDCamerasData::rtspUrl(int channel) const
{
    return const_cast<THDCamerasData*>(this)->rtspUrl(channel);
}

bool THDCamerasData::isRtspChannel(int channel) const
{
    // The range test must come first, since rtspUrl accepts only valid channels; 0 or 5 simply
    // gives false.
    return channel >= 1 && channel <= kHDCameraChannels && !rtspUrl(channel).trimmed().isEmpty();
}

// Never returns null: when the file cannot be loaded, the caller gets the record with its initial
// values and the failure is logged.
std::unique_ptr<THDCamerasData> CreateHDCamerasData(const QString& iniPath)
{
    auto data = std::make_unique<THDCamerasData>();
    data->IniPath = iniPath;
    if (!LoadHDCameraIni(*data))
        WriteErrorLog(QStringLiteral("HDCamera.ini cannot be read: %1").arg(iniPath));
    return data;
}

bool LoadHDCameraIni(THDCamerasData& data)
{
    IniFile ini(data.IniPath);
    if (!ini.load())
        return false;
    readText(ini, QStringLiteral("UserName"), data.UserName);
    // Notes from an earlier load must go first, or a secret that opens this time could still be
    // treated as unreadable when saving.
    data.unreadableSecrets.clear();
    readSecret(ini, kPasswordKey, data.Password, data.unreadableSecrets);
    // Any text other than "1" switches the option off; only an empty or missing entry keeps the
    // current value.
    const QString mainCode = ini.value(kSection, QStringLiteral("IfShowMainCode"));
    if (!mainCode.isEmpty())
        data.IfShowMainCode = mainCode == QLatin1String("1");
    readInteger(ini, QStringLiteral("bIsTcp"), data.bIsTcp);
    for (int channel = 1; channel <= kHDCameraChannels; ++channel) {
        readText(ini, channelKey(QStringLiteral("IP"), channel), data.address(channel));
        // The cut runs after every read, so it also covers an address the file did not supply.
        data.address(channel) = cutAddress(data.address(channel));
        readInteger(ini, channelKey(QStringLiteral("CameraPort"), channel), data.cameraPort(channel));
        readInteger(ini, channelKey(QStringLiteral("TheadPort"), channel), data.theadPort(channel));
        readInteger(ini, channelKey(QStringLiteral("CameraLength"), channel), data.cameraLength(channel));
        readSecret(ini, rtspKey(channel), data.rtspUrl(channel), data.unreadableSecrets);
    }
    return true;
}

bool SaveHDCameraIni(const THDCamerasData& data)
{
    // The file is loaded before anything is set because the steps below rely on its present
    // content: secrets left untouched and the check for an existing RTSP key.
    IniFile ini(data.IniPath);
    if (!ini.load())
        return false;
    ini.setValue(kSection, QStringLiteral("UserName"), data.UserName);
    bool secretsStored =
        keepsStoredText(data, kPasswordKey, data.Password) || writeSecret(ini, kPasswordKey, data.Password);
    ini.setValue(kSection, QStringLiteral("IfShowMainCode"),
                 data.IfShowMainCode ? QStringLiteral("1") : QStringLiteral("0"));
    ini.setValue(kSection, QStringLiteral("bIsTcp"), QString::number(data.bIsTcp));
    for (int channel = 1; channel <= kHDCameraChannels; ++channel) {
        ini.setValue(kSection, channelKey(QStringLiteral("IP"), channel), data.address(channel));
        ini.setValue(kSection, channelKey(QStringLiteral("CameraPort"), channel),
                     QString::number(data.cameraPort(channel)));
        ini.setValue(kSection, channelKey(QStringLiteral("TheadPort"), channel),
                     QString::number(data.theadPort(channel)));
        if (keepsStoredText(data, rtspKey(channel), data.rtspUrl(channel)))
            continue;
        // Files of consoles without RTSP channels gain no empty keys.
        const QString url = data.rtspUrl(channel).trimmed();
        // An empty address over a stored one is not skipped, so that clearing a channel reaches
        // the file.
        if (url.isEmpty() && ini.value(kSection, rtspKey(channel)).isEmpty())
            continue;
        // writeSecret stands left of the && so that it still runs for this channel after an
        // earlier secret has failed.
        if (rtspUrlMayHoldSecret(url))
            secretsStored = writeSecret(ini, rtspKey(channel), url) && secretsStored;
        else
            ini.setValue(kSection, rtspKey(channel), url);
    }
    // The file is saved even when a secret could not be stored, so false can also mean that only a
    // secret is missing from an otherwise written file.
    return ini.save() && secretsStored;
}

// The record is changed before saving and is not rolled back, so the new accounts hold in memory
// even when this returns false.
bool SetHDCameraAccounts(THDCamerasData& data, const QString& userName, const QString& password, const QString& ip1,
                         const QString& ip2, const QString& ip3, const QString& ip4)
{
    data.UserName = userName;
    data.Password = password;
    const std::array<const QString*, kHDCameraChannels> addresses{&ip1, &ip2, &ip3, &ip4};
    for (int channel = 1; channel <= kHDCameraChannels; ++channel)
        data.address(channel) = enteredAddress(*addresses[static_cast<size_t>(channel - 1)]);
    return SaveHDCameraIni(data);
}

} // namespace doruvura
