#pragma once

#include <QString>

namespace doruvura {

// Passwords at rest: libsodium secretbox with a per-user key file (mode 0600, made on first use
// when there is none).
// Stored form "enc1:" + base64(nonce || ciphertext). A value without the prefix is a plain value
// from an older file and is returned as it is.
class SecretBox {
public:
    // Key file from DORUVURA_KEY_FILE, else <per-user config folder>/doruvura/secret.key.
    static QString defaultKeyFile();

    explicit SecretBox(QString keyFile = defaultKeyFile());

    // Protected form of a plain value; empty stays empty. Empty result with an error when the key
    // cannot be had (the caller then keeps the old stored value rather than writing a secret in clear).
    QString protect(const QString& plain, QString* error = nullptr) const;
    // Plain value of a stored one; a value without the prefix is returned unchanged. Empty with an
    // error when a protected value cannot be opened (wrong key, damaged text).
    QString unprotect(const QString& stored, QString* error = nullptr) const;

    static bool isProtected(const QString& stored);

private:
    // The key file's rules are KeyFile's.
    bool loadKey(unsigned char* key, bool create, QString* error) const;
    QString keyFile_;
};

} // namespace doruvura
