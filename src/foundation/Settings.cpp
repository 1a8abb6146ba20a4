/*
 * Moves the main window's settings between FormLayout.ini and the structs in memory, keeping the
 * passwords sealed in the file. One table of entries, bound by reference to the fields, drives
 * both the read and the write. The read remembers each password's stored text together with the
 * value it gave, and the write compares against that to choose between keeping the text and
 * sealing anew; a write therefore relies on an earlier read into the same settings object. At
 * start-up a damaged file is copied aside first, then the section is read, and it is written back
 * when the device number was missing.
 */
#include "foundation/Settings.h"

#include "foundation/ConnectionUri.h"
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

#include <algorithm>
#include <functional>
#include <optional>

namespace doruvura {

QString formLayoutPath()
{
    return programPath(QStringLiteral("bin/FormLayout.ini"));
}

// Section and key are upper-cased on both paths, so callers may spell them in any case. The file
// is loaded before a write too, so that its other keys go back out together with the changed one.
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
    // Indexed by the enum value, so the order must follow CameraSlot. The two middle slots of a
    // lane share a prefix; mainKeys tells them apart by a 2 at the end of the whole key, as in
    // aMidIP and aMidIP2.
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
    // The minimum is also the fallback: with a minimum of 700, "abc" and "500" both give "700",
    // while " 0900 " gives "900".
    return QString::number(std::max(IntegerOr(text, minimum), minimum));
}

QString protectUriPassword(const QString& uri, QString* error)
{
    if (uri.isEmpty())
        return uri;
    // Where the password ends cannot be told in a URI that does not parse: all of it is sealed.
    std::optional<QUrl> parsed = ParseConnectionUri(uri);
    if (!parsed)
        return SecretBox().protect(uri, error);
    QUrl& url = *parsed;
    if (url.password().isEmpty())
        return uri;
    // The password is sealed in its decoded form, because unprotectUriPassword puts the opened
    // text back in decoded mode: p%40ss in the URI is sealed as p@ss. An empty result can only be
    // a failure here, as an empty password has already returned above.
    const QString stored = SecretBox().protect(url.password(QUrl::FullyDecoded), error);
    if (stored.isEmpty())
        return {};
    url.setPassword(stored, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

QString unprotectUriPassword(const QString& stored, QString* error)
{
    // This test has to come before the parsing: a URI that was sealed whole starts with "enc1:",
    // which could itself be taken for a URL scheme.
    if (SecretBox::isProtected(stored))
        return SecretBox().unprotect(stored, error);
    QUrl url(stored, QUrl::StrictMode);
    const QString password = url.password(QUrl::FullyDecoded);
    // Whatever holds no sealed password goes back untouched, including a plain URI from an older
    // file and a text that is not a URL.
    if (stored.isEmpty() || !url.isValid() || !SecretBox::isProtected(password))
        return stored;
    const QString plain = SecretBox().unprotect(password, error);
    // protectUriPassword does not seal an empty password, so an empty text here is treated as a
    // failure to open and the URI is not returned without its password.
    if (plain.isEmpty())
        return {};
    // DecodedMode takes the password literally: a%41 stays those four characters and is not read
    // as aA.
    url.setPassword(plain, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

namespace {

QString integerOr(const QString& text, int fallback)
{
    return QString::number(IntegerOr(text, fallback));
}

// How a password key is kept in the file: the whole value sealed, or, for a connection URI, only
// its password part.
struct SecretForm {
    QString (*protect)(const QString& plain, QString* error);
    QString (*unprotect)(const QString& stored, QString* error);
    bool (*isProtected)(const QString& stored);
};

const SecretForm kWholeValue{[](const QString& plain, QString* error) { return SecretBox().protect(plain, error); },
                             [](const QString& stored, QString* error) { return SecretBox().unprotect(stored, error); },
                             &SecretBox::isProtected};

const SecretForm kUriPassword{protectUriPassword, unprotectUriPassword, [](const QString& stored) {
                                  // True means nothing in the stored text is left to seal, so
                                  // secretToStore may write it back as it is. That covers an empty
                                  // text, a URI sealed whole, and a URI whose password is absent
                                  // or already sealed.
                                  if (stored.isEmpty() || SecretBox::isProtected(stored))
                                      return true;
                                  const std::optional<QUrl> url = ParseConnectionUri(stored);
                                  // A text that does not parse stands in for its own password:
                                  // being neither empty nor sealed it gives false, and the next
                                  // write seals all of it.
                                  const QString password = url ? url->password(QUrl::FullyDecoded) : stored;
                                  return password.isEmpty() || SecretBox::isProtected(password);
                              }};

// One key of the walk: how to turn the stored text into the value and back. A password key has
// no rule but its field, which is stored protected in its form.
struct KeyExchange {
    // The file uses this name in upper case, while storedSecrets is keyed by the spelling given
    // here.
    QString key;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
    // Set only for a password entry. Such an entry has empty get and set functions, so a walk must
    // test this pointer before calling either of them.
    QString* secret = nullptr;
    const SecretForm* form = &kWholeValue;
};

// The functions hold a reference to the field, here and in the helpers below, so an entry must not
// outlive the struct it was built from.
KeyExchange text(const QString& key, QString& field)
{
    return {key, [&field] { return field; }, [&field](const QString& v) { field = v; }};
}

// Only the exact text "1" reads as true; "true" or "yes" gives false.
KeyExchange flag(const QString& key, bool& field)
{
    return {key, [&field] { return field ? QStringLiteral("1") : QStringLiteral("0"); },
            [&field](const QString& v) { field = v == QLatin1String("1"); }};
}

// The rule runs on reading only. A weightIPRate set to "100" in memory is written as "100" and
// becomes "700" at the next read.
KeyExchange rule(const QString& key, QString& field, std::function<QString(const QString&)> reading)
{
    return {key, [&field] { return field; }, [&field, reading](const QString& v) { field = reading(v); }};
}

KeyExchange secret(const QString& key, QString& field, const SecretForm& form = kWholeValue)
{
    return {key, {}, {}, &field, &form};
}

// The table is built anew for each walk because its entries point into these two structs. A key
// added here takes part in both reading and writing, and each reading rule repeats its field's
// default as the fallback.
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
    // The 2 follows the property and not the prefix: slot 2 with "IP" gives aMidIP, slot 3 gives
    // aMidIP2. Without it the two middle cameras would share one key and overwrite each other.
    const auto suffixed = [](int slot, const char* property) {
        const QString second = (slot == 3 || slot == 7) ? QStringLiteral("2") : QString();
        return cameraSlotPrefix(static_cast<CameraSlot>(slot)) + QLatin1String(property) + second;
    };
    // Separate passes keep the walk grouped by property: the eight IP keys first, then the eight
    // Screen keys, and so on.
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "IP"), s.cameras[i].ip));
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "Screen"), s.cameras[i].screen));
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "Enabled"), s.cameras[i].enabled));
    for (int i = 0; i < kCameraSlotCount; ++i)
        keys.push_back(text(suffixed(i, "Refresh"), s.cameras[i].refresh));
    // Bounded: each RTSP channel holds a clip's lead in memory.
    keys.push_back(rule("clipEnabled", s.clipEnabled, [](const QString& v) {
        // Anything but "0" turns clips on. An empty entry does not reach this rule, since the read
        // skips it.
        return v == QLatin1String("0") ? QStringLiteral("0") : QStringLiteral("1");
    }));
    // Kept within 0 to 30: "45" becomes 30, "-2" becomes 0, and "abc" takes the fallback 5.
    keys.push_back(rule("clipPreSeconds", s.clipPreSeconds,
                        [](const QString& v) { return QString::number(std::clamp(IntegerOr(v, 5), 0, 30)); }));
    // Kept within 1 to 120, so at least one second follows the recognition: "0" becomes 1, "500"
    // becomes 120, and "abc" takes the fallback 10.
    keys.push_back(rule("clipPostSeconds", s.clipPostSeconds,
                        [](const QString& v) { return QString::number(std::clamp(IntegerOr(v, 10), 1, 120)); }));
    // A second list, because the camera and clip keys stand between the two in the walk's order.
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
        secret("LedgerSiteUrl", s.ledgerSiteUrl, kUriPassword),
        text("PushUrl", s.pushUrl),
        secret("PushSecret", s.pushSecret),
        rule("PushPictures", s.pushPictures,
             [](const QString& v) {
                 // Letter case is ignored, so "All" is stored as "all". An unknown word such as
                 // "closeup" falls to "none", and a misspelling does not send pictures out.
                 const QString choice = v.toLower();
                 return choice == QLatin1String("close-up") || choice == QLatin1String("all") ? choice
                                                                                              : QStringLiteral("none");
             }),
        text("MqttUrl", s.mqttUrl),
        text("MqttUser", s.mqttUser),
        secret("MqttPassword", s.mqttPassword),
        text("MqttCaFile", s.mqttCaFile),
        text("MqttTopicPrefix", s.mqttTopicPrefix),
        rule("MqttPictures", s.mqttPictures,
             [](const QString& v) { return v == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0"); }),
        // Negative counts as 0, keep all: a typing slip must never remove pictures.
        rule("pictureKeepDays", s.pictureKeepDays, [](const QString& v) { return atLeastInteger(v, 0); }),
        rule("logKeepDays", s.logKeepDays, [](const QString& v) { return atLeastInteger(v, 0); }),
        rule("clipKeepDays", s.clipKeepDays, [](const QString& v) { return atLeastInteger(v, 0); }),
        rule("manualAdmitMinutes", s.manualAdmitMinutes,
             [](const QString& v) { return QString::number(std::max(1, IntegerOr(v, 60))); }),
        rule("stayLimitMinutes", s.stayLimitMinutes,
             [](const QString& v) { return QString::number(std::max(1, IntegerOr(v, 1440))); }),
    };
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

// A stored password is opened when it can be; when it cannot, the field keeps its default and the
// stored text is remembered so that writes keep it.
void readSecret(MainSettings& settings, const KeyExchange& entry, const QString& stored)
{
    const QString& key = entry.key;
    QString& field = *entry.secret;
    QString error;
    const QString plain = entry.form->unprotect(stored, &error);
    // Success is judged by the message and not by the text, since an empty text is also what a
    // failure returns.
    if (error.isEmpty())
        field = plain;
    // Recorded in both cases. After a failure readAs is the value the field already had, so
    // secretToStore finds the field unchanged and writes the stored text back; a newly typed
    // password breaks that match.
    settings.storedSecrets.insert(key, {stored, field, error});
}

// The text a password key is written as: unchanged since it was read and stored protected, the
// stored text as it was (opened or not: it is never sealed again under another key); otherwise
// the value protected now. An older plain value that cannot be protected stays as it was; a new
// value that cannot be protected is not written at all.
std::optional<QString> secretToStore(const MainSettings& settings, const KeyExchange& entry, QString* error)
{
    const QString& key = entry.key;
    const QString& field = *entry.secret;
    const auto found = settings.storedSecrets.constFind(key);
    // Compares values, not edits: typing the same password again still counts as unchanged. A key
    // that was absent or empty in the file has no entry and counts as changed.
    const bool unchanged = found != settings.storedSecrets.cend() && field == found->readAs;
    if (unchanged && entry.form->isProtected(found->stored))
        return found->stored;
    QString why;
    const QString sealed = entry.form->protect(field, &why);
    // An empty field seals to an empty text without a message, so a cleared password passes here
    // and is written as empty.
    if (why.isEmpty())
        return sealed;
    if (unchanged) {
        WriteErrorLog(QStringLiteral("%1 仍按旧文件原样保存, 无法加密: %2").arg(key, why));
        return found->stored;
    }
    if (error)
        *error = QStringLiteral("%1 无法加密保存: %2").arg(key, why);
    // No value tells writeMainSettings to stop before it saves, which leaves the file as it was.
    return std::nullopt;
}

void logUnreadableSecrets(const MainSettings& settings)
{
    QStringList reasons;
    // An entry with an empty error was opened. The map iterates in key order, so two failures read
    // "EmissionPassword (reason); PW_LoginPwd (reason)".
    for (auto it = settings.storedSecrets.cbegin(); it != settings.storedSecrets.cend(); ++it)
        if (!it->error.isEmpty())
            reasons << QStringLiteral("%1 (%2)").arg(it.key(), it->error);
    if (!reasons.isEmpty())
        WriteErrorLog(QStringLiteral("保存的密码无法读取, 原值留在设置文件中直到重新输入: ") +
                      reasons.join(QStringLiteral("; ")));
}

bool readMainSettings(MainSettings& settings, PlatformSession& session, QString* error)
{
    const QString section = QString::fromLatin1(kMainSection);
    ensureFolder(programPath(QStringLiteral("bin")));
    IniFile ini(formLayoutPath());
    // Cleared before the load, so that what is remembered comes from this read alone.
    settings.storedSecrets.clear();
    if (!ini.load(error))
        return false;
    // With the delete marker the section is erased and every field keeps the value it had. Unlike
    // AccessFormSetting, this counts as a successful read when the erased file could be saved.
    if (ini.value(section, QString::fromLatin1(kDeleteFlagKey), QStringLiteral("0")).trimmed() ==
        QLatin1String(kDeleteFlagValue)) {
        ini.removeSection(section);
        return ini.save(error);
    }
    for (const KeyExchange& entry : mainKeys(settings, session)) {
        // Trimmed before the test, so a key that holds only spaces counts as empty and leaves the
        // field alone.
        const QString value = ini.value(section, entry.key.toUpper()).trimmed();
        if (value.isEmpty())
            continue;
        if (entry.secret)
            readSecret(settings, entry, value);
        else
            entry.set(value);
    }
    logUnreadableSecrets(settings);
    return true;
}

bool writeMainSettings(MainSettings& settings, PlatformSession& session, QString* error)
{
    const QString section = QString::fromLatin1(kMainSection);
    ensureFolder(programPath(QStringLiteral("bin")));
    IniFile ini(formLayoutPath());
    // The present file is loaded first, so that sections and keys outside the table survive the
    // save. If it cannot be read, nothing is written over it.
    if (!ini.load(error))
        return false;
    // New stored texts are gathered here and merged only after the save has succeeded; after a
    // failed one, storedSecrets still describes what the file holds.
    QMap<QString, StoredSecret> sealed;
    for (const KeyExchange& entry : mainKeys(settings, session)) {
        QString value;
        if (entry.secret) {
            const std::optional<QString> stored = secretToStore(settings, entry, error);
            if (!stored)
                return false;
            value = *stored;
            // A text that stays the same keeps its old entry, and with it the error of a password
            // that could not be opened. A new text gets an entry without an error. For a key with
            // no entry the lookup gives an empty text, so a password that is empty in both places
            // adds nothing.
            if (settings.storedSecrets.value(entry.key).stored != value)
                sealed.insert(entry.key, {value, *entry.secret, {}});
        } else {
            value = entry.get();
        }
        ini.setValue(section, entry.key.toUpper(), value);
    }
    if (!ini.save(error))
        return false;
    // What is in the file now is what later writes keep, as long as the value does not change.
    settings.storedSecrets.insert(sealed);
    return true;
}

} // namespace

// Reflects the last read and the saves since: a key leaves the list once a new value for it has
// been written to the file.
QStringList MainSettings::unreadableSecretKeys() const
{
    QStringList keys;
    for (auto it = storedSecrets.cbegin(); it != storedSecrets.cend(); ++it)
        if (!it->error.isEmpty())
            keys << it.key();
    return keys;
}

bool ExchangeMainSettings(MainSettings& settings, PlatformSession& session, SettingsMode mode, QString* error)
{
    // The reason is gathered locally, so that it reaches the log even when the caller passes no
    // error pointer.
    QString why;
    const bool done = mode == SettingsMode::Write ? writeMainSettings(settings, session, &why)
                                                  : readMainSettings(settings, session, &why);
    if (!done) {
        why = QStringLiteral("%1: %2").arg(formLayoutPath(), why);
        WriteErrorLog(
            (mode == SettingsMode::Write ? QStringLiteral("设置保存失败 ") : QStringLiteral("设置读取失败 ")) + why);
    }
    // Runs after a failed read too: the session and the logging then follow whatever the settings
    // object already holds, such as its defaults.
    if (mode == SettingsMode::Read) {
        session.OperatePasswordHash = settings.operationPasswordHash;
        logs().setDebugEnabled(settings.logDebug);
    }
    // Assigned on success as well, so that a message from an earlier call does not linger in the
    // caller's variable.
    if (error)
        *error = why;
    return done;
}

namespace {
// A settings file damaged on disk is read as far as it can be and rewritten by the next save: keep
// the damaged original beside it for the engineer first, and say so in the error log.
void keepDamagedSettingsFile()
{
    QFile file(formLayoutPath());
    // A file that does not exist yet, as on a first start, ends here without a log entry.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The raw bytes are kept and not the decoded text, because decoding drops the very lines that
    // are damaged.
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
    // Has to come before the read: erasing a marked section or storing a new device number
    // rewrites the file, and the damaged lines would be gone.
    keepDamagedSettingsFile();
    ExchangeMainSettings(settings, session, SettingsMode::Read);
    if (settings.machineCode.trimmed().isEmpty()) {
        const QString valueName = QStringLiteral("deviceId");
        // Asking the machine store before making a GUID lets a machine that lost its settings file
        // take up its former device number.
        settings.machineCode = ReadMachineRegistry(applicationName, valueName);
        if (settings.machineCode.isEmpty()) {
            settings.machineCode = NewGuidText();
            WriteMachineRegistry(applicationName, valueName, settings.machineCode);
        }
        // Saves the number into the settings file, so that the next start finds it there and does
        // not go to the machine store.
        ExchangeMainSettings(settings, session, SettingsMode::Write);
    }
    session.TokenExpiry = {};
}

} // namespace doruvura
