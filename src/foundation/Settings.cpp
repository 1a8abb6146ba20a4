#include "foundation/Settings.h"

#include "foundation/IniFile.h"
#include "foundation/LogFiles.h"
#include "foundation/MachineStore.h"
#include "foundation/ProgramFolder.h"
#include "foundation/SecretBox.h"
#include "foundation/TextCodec.h"
#include "foundation/Utilities.h"
#include "foundation/WholeFile.h"

#include <QFile>
#include <QUrl>

#include <functional>

namespace doruvura {

QString formLayoutPath()
{
    return programPath(QStringLiteral("bin/FormLayout.ini"));
}

bool AccessFormSetting(const QString& section, const QString& key, QString& value, SettingsMode mode)
{
    const QString upperSection = section.toUpper();
    const QString upperKey = key.toUpper();
    ensureFolder(programPath(QStringLiteral("bin")));
    IniFile ini(formLayoutPath());
    if (!ini.load())
        return false;
    if (mode == SettingsMode::Write) {
        ini.setValue(upperSection, upperKey, value);
        return ini.save();
    }
    if (ini.value(upperSection, QString::fromLatin1(kDeleteFlagKey), QStringLiteral("0")).trimmed() ==
        QLatin1String(kDeleteFlagValue)) {
        ini.removeSection(upperSection);
        ini.save();
        return false;
    }
    if (!ini.contains(upperSection, upperKey))
        return false;
    value = ini.value(upperSection, upperKey).trimmed();
    return true;
}

QString cameraSlotPrefix(CameraSlot slot)
{
    static const char* const prefixes[kCameraSlotCount] = {"aLeft", "aRight", "aMid", "aMid",
                                                           "bLeft", "bRight", "bMid", "bMid"};
    return QString::fromLatin1(prefixes[static_cast<int>(slot)]);
}

QString MainSettings::defaultOperationPasswordHash()
{
    return Md5Lower(Md5Lower(QStringLiteral("908172")));
}

int IntegerOr(const QString& text, int fallback)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    return ok ? number : fallback;
}

QString atLeastInteger(const QString& text, int minimum)
{
    return QString::number(std::max(IntegerOr(text, minimum), minimum));
}

QString protectUriPassword(const QString& uri, QString* error)
{
    QUrl url(uri, QUrl::StrictMode);
    if (uri.isEmpty() || !url.isValid() || url.password().isEmpty())
        return uri;
    const QString stored = SecretBox().protect(url.password(QUrl::FullyDecoded), error);
    if (stored.isEmpty())
        return {};
    url.setPassword(stored, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

QString unprotectUriPassword(const QString& stored, QString* error)
{
    QUrl url(stored, QUrl::StrictMode);
    const QString password = url.password(QUrl::FullyDecoded);
    if (stored.isEmpty() || !url.isValid() || !SecretBox::isProtected(password))
        return stored;
    const QString plain = SecretBox().unprotect(password, error);
    if (plain.isEmpty())
        return {};
    url.setPassword(plain, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

namespace {

QString integerOr(const QString& text, int fallback)
{
    return QString::number(IntegerOr(text, fallback));
}

// One key of the walk: how to turn the stored text into the value and back.
struct KeyExchange {
    QString key;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

KeyExchange text(const QString& key, QString& field)
{
    return {key, [&field] { return field; }, [&field](const QString& v) { field = v; }};
}

KeyExchange flag(const QString& key, bool& field)
{
    return {key, [&field] { return field ? QStringLiteral("1") : QStringLiteral("0"); },
            [&field](const QString& v) { field = v == QLatin1String("1"); }};
}

KeyExchange rule(const QString& key, QString& field, std::function<QString(const QString&)> reading)
{
    return {key, [&field] { return field; }, [&field, reading](const QString& v) { field = reading(v); }};
}

using Conversion = QString (*)(const QString&, QString*);

// Stored protected; a plain value from an older file is taken as it is and protected at the next
// write. When the key file cannot be used the value is left out rather than written in clear.
KeyExchange protectedValue(const QString& key, QString& field, Conversion protect, Conversion unprotect)
{
    return {key,
            [&field, key, protect]() -> QString {
                QString error;
                const QString stored = protect(field, &error);
                if (stored.isEmpty() && !field.isEmpty())
                    WriteErrorLog(QStringLiteral("%1 not stored: %2").arg(key, error));
                return stored;
            },
            [&field, key, unprotect](const QString& v) {
                QString error;
                const QString plain = unprotect(v, &error);
                if (!error.isEmpty())
                    WriteErrorLog(QStringLiteral("%1 cannot be read: %2").arg(key, error));
                else
                    field = plain;
            }};
}

KeyExchange secret(const QString& key, QString& field)
{
    return protectedValue(
        key, field, [](const QString& plain, QString* error) { return SecretBox().protect(plain, error); },
        [](const QString& stored, QString* error) { return SecretBox().unprotect(stored, error); });
}

std::vector<KeyExchange> mainKeys(MainSettings& s, PlatformSession& p)
{
    std::vector<KeyExchange> keys = {
        text("MachineCode", s.machineCode),
        text("printCompany", s.printCompany),
        text("inputPrinter", s.inputPrinter),
        text("outputPrinter", s.outputPrinter),
        rule("outputOpenGate", s.outputOpenGate,
             [](const QString& v) { return v == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0"); }),
        text("weightIP", s.weightIP),
        rule("weightIPRate", s.weightIPRate, [](const QString& v) { return atLeastInteger(v, 700); }),
        flag("aEnabled", s.aEnabled),
        text("aCaption", s.aCaption),
        rule("aInterval", s.aInterval, [](const QString& v) { return integerOr(v, 10000); }),
        rule("aMaxLike", s.aMaxLike, [](const QString& v) { return integerOr(v, 60); }),
        flag("bEnabled", s.bEnabled),
        text("bCaption", s.bCaption),
        rule("bInterval", s.bInterval, [](const QString& v) { return integerOr(v, 10000); }),
        rule("bMaxLike", s.bMaxLike, [](const QString& v) { return integerOr(v, 60); }),
    };
    const auto suffixed = [](int slot, const char* property) {
        const QString second = (slot == 3 || slot == 7) ? QStringLiteral("2") : QString();
        return cameraSlotPrefix(static_cast<CameraSlot>(slot)) + QLatin1String(property) + second;
    };
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "IP"), s.cameras[i].ip));
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "Screen"), s.cameras[i].screen));
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "Enabled"), s.cameras[i].enabled));
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "Refresh"), s.cameras[i].refresh));
    const std::vector<KeyExchange> rest = {
        text("rasterIP", s.rasterIP),
        rule("rasterIPRate", s.rasterIPRate, [](const QString& v) { return atLeastInteger(v, 800); }),
        flag("raster_aenabled", s.rasterAEnabled),
        text("raster1_caption", s.raster1Caption),
        text("raster2_caption", s.raster2Caption),
        flag("raster_benabled", s.rasterBEnabled),
        text("raster3_caption", s.raster3Caption),
        text("raster4_caption", s.raster4Caption),
        text("PW_PlatformUrl", p.PlatformUrl),
        text("PW_LoginUser", p.LoginUser),
        text("PW_LoginTissueId", p.LoginTissueId),
        text("PW_LoginTissueName", p.LoginTissueName),
        secret("PW_LoginPwd", p.LoginPwd),
        flag("logDebug", s.logDebug),
        text("OperationPasswordHash", s.operationPasswordHash),
        text("EmissionServiceUrl", s.emissionServiceUrl),
        text("EmissionUserNo", s.emissionUserNo),
        secret("EmissionPassword", s.emissionPassword),
        protectedValue("LedgerSiteUrl", s.ledgerSiteUrl, protectUriPassword, unprotectUriPassword),
    };
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

} // namespace

void ExchangeMainSettings(MainSettings& settings, PlatformSession& session, SettingsMode mode)
{
    const QString section = QString::fromLatin1(kMainSection);
    for (const KeyExchange& entry : mainKeys(settings, session)) {
        QString value = mode == SettingsMode::Write ? entry.get() : QString();
        if (mode == SettingsMode::Write) {
            AccessFormSetting(section, entry.key, value, SettingsMode::Write);
        } else if (AccessFormSetting(section, entry.key, value, SettingsMode::Read) && !value.isEmpty()) {
            entry.set(value);
        }
    }
    if (mode == SettingsMode::Read) {
        session.OperatePasswordHash = settings.operationPasswordHash;
        logs().setDebugEnabled(settings.logDebug);
    }
}

namespace {
// A settings file damaged on disk is read as far as it can be and rewritten by the next save: keep
// the damaged original beside it for the engineer first, and say so in the error log.
void keepDamagedSettingsFile()
{
    QFile file(formLayoutPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (!isDamagedText(bytes))
        return;
    const QString copy = formLayoutPath() + QStringLiteral(".damaged");
    QString error;
    if (WriteWholeFile(copy, bytes, &error))
        WriteErrorLog(
            QStringLiteral("设置文件已损坏, 只用其中可读的设置: %1 (原文件另存为 %2)").arg(formLayoutPath(), copy));
    else
        WriteErrorLog(
            QStringLiteral("设置文件已损坏, 只用其中可读的设置: %1 (原文件无法另存: %2)").arg(formLayoutPath(), error));
}
} // namespace

void LoadMainSettings(MainSettings& settings, PlatformSession& session, const QString& applicationName)
{
    keepDamagedSettingsFile();
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    if (settings.machineCode.trimmed().isEmpty()) {
        const QString valueName = QStringLiteral("deviceId");
        settings.machineCode = ReadMachineRegistry(applicationName, valueName);
        if (settings.machineCode.isEmpty()) {
            settings.machineCode = NewGuidText();
            WriteMachineRegistry(applicationName, valueName, settings.machineCode);
        }
        ExchangeMainSettings(settings, session, SettingsMode::Write);
    }
    session.TokenExpiry = {};
}

} // namespace doruvura
