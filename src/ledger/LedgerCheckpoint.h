#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace doruvura {

// A signed statement that the chain of `device` had `n` entries and its entry n had the hash
// `headHash`, at console time `time`. Anyone holding the device's public key can check it; a chain
// that still extends it has that very entry at n.
struct LedgerCheckpoint {
    QString device;
    qint64 n = 0;
    QString headHash;  // lower-case hex SHA-256 of entry n
    QString time;      // console time the checkpoint was made (ledgerTimeText)
    QString signature; // lower-case hex Ed25519 signature of signedForm()

    // The bytes signed: compact JSON {"device","headHash","kind":"checkpoint","n","time"}.
    QByteArray signedForm() const;
    // The printed form: compact JSON {"device","headHash","n","signature","time"} on one line.
    QString text() const;
    // A printed form read back; nothing when it is not one.
    static std::optional<LedgerCheckpoint> fromText(const QString& text);

    bool operator==(const LedgerCheckpoint&) const = default;
};

// Ed25519 key pair of a console (libsodium crypto_sign), kept in a key file of its own with the
// rules of every private key (foundation/KeyFile). The secret key never leaves this object.
class SigningKey {
public:
    // Key file from DORUVURA_SIGNING_KEY_FILE, else <per-user config folder>/doruvura/signing.key.
    static QString defaultKeyFile();

    // The key of the file, made there when there is none and create is set; nothing (reason in
    // error) when it cannot be had.
    static std::optional<SigningKey> load(const QString& keyFile, bool create, QString* error = nullptr);
    ~SigningKey();
    SigningKey(const SigningKey& other);
    SigningKey& operator=(const SigningKey&) = delete;

    // "ed25519:" followed by the 32-byte public key in lower-case hex.
    QString publicKeyText() const;
    // Fills the checkpoint's signature.
    void sign(LedgerCheckpoint& checkpoint) const;

private:
    SigningKey() = default;
    unsigned char secret_[64]{};
};

// True when the checkpoint's signature is the one the holder of publicKeyText made over it.
bool checkpointSigned(const LedgerCheckpoint& checkpoint, const QString& publicKeyText);

// Checkpoints are due every this much console time while entries come.
inline constexpr qint64 kCheckpointIntervalMs = 5 * 60 * 1000;

// Whether an entry at entryMs needs a checkpoint after it, the last one made at checkpointMs: it
// is more than the interval later, or earlier (the clock was set back).
bool checkpointDue(qint64 checkpointMs, qint64 entryMs);
// Whether two console times lie on different local days (as their texts give the day).
bool otherDay(const QString& consoleTime, const QString& laterConsoleTime);

} // namespace doruvura
