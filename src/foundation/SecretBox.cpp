/*
 * Seals texts with libsodium's secretbox for storage and opens them again. Each call fetches the
 * key from the key file into a stack buffer and wipes it after use; only sealing passes a
 * generator that can make a missing key. The prefix of a stored text decides whether it is opened
 * or handed back as plain. Failures come back as an empty text plus a message in *error, so the
 * message is what tells a failure from an empty value.
 */
#include "foundation/SecretBox.h"

#include "foundation/KeyFile.h"

#include <QByteArray>
#include <QStandardPaths>

#include <sodium.h>

namespace doruvura {
namespace {
constexpr auto kPrefix = "enc1:";
} // namespace

QString SecretBox::defaultKeyFile()
{
    const QString fromEnv = qEnvironmentVariable("DORUVURA_KEY_FILE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/doruvura/secret.key";
}

SecretBox::SecretBox(QString keyFile) : keyFile_(std::move(keyFile)) {}

bool SecretBox::isProtected(const QString& stored)
{
    return stored.startsWith(QLatin1String(kPrefix));
}

bool SecretBox::loadKey(unsigned char* key, bool create, QString* error) const
{
    if (sodium_init() < 0) {
        if (error)
            *error = "libsodium cannot be initialised";
        return false;
    }
    const KeyFile::Generate generate = [](unsigned char* made) { crypto_secretbox_keygen(made); };
    // An empty Generate is passed when opening: a newly made key could not open what an earlier
    // key sealed.
    return KeyFile(keyFile_).load(key, crypto_secretbox_KEYBYTES, create ? generate : KeyFile::Generate{}, error);
}

QString SecretBox::protect(const QString& plain, QString* error) const
{
    if (plain.isEmpty())
        return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key, true, error))
        return {};
    const QByteArray message = plain.toUtf8();
    // Room for nonce, tag and text: a 6-byte password takes 24 + 16 + 6 = 46 bytes, which is 64
    // characters of base64 after the prefix.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A new nonce per call means that sealing the same text twice gives two different stored
    // texts, so stored texts cannot be compared to see whether a password changed.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    return QLatin1String(kPrefix) + QString::fromLatin1(sealed.toBase64());
}

QString SecretBox::unprotect(const QString& stored, QString* error) const
{
    if (!isProtected(stored))
        return stored;
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(int(strlen(kPrefix))).toLatin1());
    // Below 40 bytes there is no full nonce and tag, and the sizes computed further down would go
    // negative. Exactly 40 bytes is a sealed empty text.
    if (sealed.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) {
        if (error)
            *error = "protected value is damaged";
        return {};
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key, false, error))
        return {};
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const qsizetype cipherSize = sealed.size() - crypto_secretbox_NONCEBYTES;
    QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    const bool ok =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(cipherSize), nonce, key) == 0;
    sodium_memzero(key, sizeof key);
    // The tag check fails alike for a wrong key and for altered bytes, so the message names the
    // key file and not a cause.
    if (!ok) {
        if (error)
            *error = "protected value cannot be opened with the key file " + keyFile_;
        return {};
    }
    return QString::fromUtf8(plain);
}

} // namespace doruvura
