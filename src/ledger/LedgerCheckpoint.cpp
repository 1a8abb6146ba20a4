/*
 * Builds, prints, parses and signs checkpoints of the ledger chain, and decides when one is due.
 * Signing and verifying both go through signedForm(), so the two sides work on identical bytes
 * built from the fields and not on the printed text. The key is loaded or generated through
 * KeyFile, and its public half is derived from the secret whenever it is needed. Parsing checks
 * only the shape; whether the signature holds is for checkpointSigned() to say.
 */
#include "ledger/LedgerCheckpoint.h"

#include "foundation/KeyFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sodium.h>

namespace doruvura {
namespace {
constexpr auto kKeyPrefix = "ed25519:";

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Upper-case digits are refused, so a hash has just one accepted spelling and can be compared as
// text.
bool isHex(const QString& text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}
} // namespace

// QJsonObject keeps its keys sorted, so equal fields give equal bytes. Any change to the keys or
// the format makes existing signatures fail.
QByteArray LedgerCheckpoint::signedForm() const
{
    return compact({{"device", device}, {"headHash", headHash}, {"kind", "checkpoint"}, {"n", n}, {"time", time}});
}

QString LedgerCheckpoint::text() const
{
    return QString::fromUtf8(
        compact({{"device", device}, {"headHash", headHash}, {"n", n}, {"signature", signature}, {"time", time}}));
}

std::optional<LedgerCheckpoint> LedgerCheckpoint::fromText(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.trimmed().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    LedgerCheckpoint checkpoint{object.value("device").toString(), object.value("n").toInteger(),
                                object.value("headHash").toString(), object.value("time").toString(),
                                object.value("signature").toString()};
    // Absent or mistyped fields read as zero or empty and are refused here, except device and
    // time, which may be empty. The signature needs 128 digits, two for each of its 64 bytes.
    if (checkpoint.n <= 0 || !isHex(checkpoint.headHash, 64) || !isHex(checkpoint.signature, 2 * crypto_sign_BYTES))
        return std::nullopt;
    return checkpoint;
}

QString SigningKey::defaultKeyFile()
{
    const QString fromEnv = qEnvironmentVariable("DORUVURA_SIGNING_KEY_FILE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/doruvura/signing.key";
}

std::optional<SigningKey> SigningKey::load(const QString& keyFile, bool create, QString* error)
{
    // libsodium has to be initialised before a key is generated. A repeated call returns 1, which
    // is no failure, hence the test for below zero.
    if (sodium_init() < 0) {
        if (error)
            *error = QStringLiteral("libsodium cannot be initialised");
        return std::nullopt;
    }
    SigningKey key;
    // Only the secret is kept; the public key made with it is dropped, since publicKeyText() can
    // derive it again.
    const KeyFile::Generate generate = [](unsigned char* secret) {
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_keypair(publicKey, secret);
    };
    if (!KeyFile(keyFile).load(key.secret_, sizeof key.secret_, create ? generate : KeyFile::Generate{}, error))
        return std::nullopt;
    return key;
}

// Returning the key in an optional copies it through here. Each object holds its own bytes and
// wipes them itself.
SigningKey::SigningKey(const SigningKey& other)
{
    std::copy(std::begin(other.secret_), std::end(other.secret_), secret_);
}

SigningKey::~SigningKey()
{
    // A plain memset on memory about to be released may be optimised away; sodium_memzero is not.
    sodium_memzero(secret_, sizeof secret_);
}

QString SigningKey::publicKeyText() const
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(publicKey, secret_);
    return QLatin1String(kKeyPrefix) +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toHex());
}

// All other fields must be final before this call, since changing one afterwards makes the
// signature fail.
void SigningKey::sign(LedgerCheckpoint& checkpoint) const
{
    const QByteArray message = checkpoint.signedForm();
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()), secret_);
    checkpoint.signature =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toHex());
}

bool checkpointSigned(const LedgerCheckpoint& checkpoint, const QString& publicKeyText)
{
    if (!publicKeyText.startsWith(QLatin1String(kKeyPrefix)) || sodium_init() < 0)
        return false;
    const QByteArray publicKey = QByteArray::fromHex(publicKeyText.mid(int(strlen(kKeyPrefix))).toLatin1());
    const QByteArray signature = QByteArray::fromHex(checkpoint.signature.toLatin1());
    // fromHex skips characters that are not hex instead of failing, and the verify call reads
    // fixed lengths from bare pointers, so both sizes must be exact.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    const QByteArray message = checkpoint.signedForm();
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

bool checkpointDue(qint64 checkpointMs, qint64 entryMs)
{
    // The limit is strict: 300,000 ms after the checkpoint none is due yet, at 300,001 ms one is.
    // An entry with the checkpoint's own time needs none.
    return entryMs - checkpointMs > kCheckpointIntervalMs || entryMs < checkpointMs;
}

bool otherDay(const QString& consoleTime, const QString& laterConsoleTime)
{
    // The texts carry the console's local date first ("2026-03-07T…").
    return QStringView(consoleTime).left(10) != QStringView(laterConsoleTime).left(10);
}

} // namespace doruvura
