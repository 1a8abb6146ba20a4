#pragma once

#include "ledger/Outbox.h"

#include <QList>
#include <QString>

#include <memory>

namespace doruvura {

struct MqttSettings {
    QString url; // mqtt://host:port or mqtts://host:port; empty: MQTT is off
    QString user{};
    QString password{};
    QString caFile{};      // mqtts: the certificates the broker is checked against; empty: the system's
    QString topicPrefix{}; // empty: doruvura/<device>
    bool pictures = false; // the close-up inside each vehicle message
    QString device{};      // the console's device number: the default prefix and the client id

    // Why these settings cannot be used (address, topic prefix); empty when they can.
    QString problem() const;
    QString prefix() const;
    // The broker's address without user or password.
    QString shownUrl() const;
};

// A plate camera as the console sees it now, for the retained lane and camera states.
struct MqttCamera {
    QString address;
    QString lane{}; // "A", "B" or empty
    bool online = false;

    bool operator==(const MqttCamera&) const = default;
};

// Outside text as one topic level: percent-encoded, so that "/", "+", "#" and NUL can neither add
// a level nor become a wildcard, and two texts never share a level.
QString mqttTopicLevel(const QString& text);

class MqttCameraBoard;

// Publishes the local ledger to an MQTT broker (libmosquitto, QoS 1, a persistent session): each
// record and amendment as one message on <prefix>/vehicle, in chain order; the mark moves only
// past what the broker acknowledged (PUBACK). Retained beside it: <prefix>/status (online, the
// version and the last entry published; "offline" as the last will), <prefix>/lane/A|B/state and
// <prefix>/camera/<address>/state. It subscribes to nothing. A broker that cannot be reached is
// retried with a growing pause; one that refuses the login stops the outlet until its settings
// change.
class MqttOutlet : public Outbox {
    Q_OBJECT
public:
    struct Options {
        QString ledgerPath;
        QString markPath;
        QString version; // the console's, in the status message
        int pollMs = 1000;
        int firstRetryMs = 1000;
        int maxRetryMs = 60000;
        int answerTimeoutMs = 10000; // the longest wait for CONNACK or a PUBACK
        int keepAliveSeconds = 30;
        int readAhead = 500; // entries published before their acknowledgements are awaited
        int shutdownWaitMs = 2000;
    };

    MqttOutlet(Options options, const MqttSettings& settings, QObject* parent = nullptr);

    // Other settings from now on (any thread); ends a stop after a refusal.
    void setSettings(const MqttSettings& settings);
    // The plate cameras and whether each is online (any thread); published at once.
    void setCameras(const QList<MqttCamera>& cameras);

    // <program folder>/data/outlet-mqtt.json
    static QString defaultMarkPath();

private:
    MqttOutlet(Options options, const MqttSettings& settings, std::shared_ptr<MqttCameraBoard> cameras,
               QObject* parent);

    Options options_;
    std::shared_ptr<MqttCameraBoard> cameras_;
};

} // namespace doruvura
