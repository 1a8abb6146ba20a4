#pragma once

#include "backoffice/CurlPost.h"
#include "ledger/Outbox.h"
#include "outlets/OutletMessages.h"

#include <QByteArray>
#include <QString>

namespace doruvura {

struct PushSettings {
    QString url;       // where the records are POSTed; empty: push is off
    QByteArray secret; // the key of the signature
    PictureChoice pictures = PictureChoice::None;
};

// Hex HMAC-SHA256 of "<timestamp>.<body>" under the secret (X-Doruvura-Signature: sha256=<hex>).
QByteArray pushSignature(const QByteArray& secret, const QByteArray& timestamp, const QByteArray& body);

// POSTs every record of the local ledger as JSON, in chain order, one signed request each over a
// connection kept open between them (reopened after a failure or when the far side closed it). A
// record waits until its barrier results are in (or its decision moves no barrier), at most
// settleMs after it was taken. 2xx is delivered; no answer, 408, 429, 5xx and anything but 4xx
// are tried again with a growing pause; another 4xx stops the outlet until its settings change.
class HttpPushOutlet : public Outbox {
    Q_OBJECT
public:
    struct Options {
        QString ledgerPath;
        QString markPath;
        int pollMs = 1000;
        int firstRetryMs = 1000;
        int maxRetryMs = 60000;
        int settleMs = 30000; // the longest a record waits for its barrier results
        int readAhead = 1000; // entries read from the local ledger at a time
        PostLimits limits{};
        int shutdownWaitMs = 2000;
    };

    HttpPushOutlet(Options options, const PushSettings& settings, QObject* parent = nullptr);
    // Other settings from now on (any thread); ends a stop after a refusal.
    void setSettings(const PushSettings& settings);

    // <program folder>/data/outlet-push.json
    static QString defaultMarkPath();

private:
    Options options_;
};

} // namespace doruvura
