#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace doruvura::sim {

struct SimPlateCamera {
    QString address;
    bool online = true;
};

struct SimVideoCamera {
    QString address;
    QString login = QStringLiteral("ok"); // "ok", "refused", "unreachable", "silent"
    // The camera answers before the console's call returns, from the simulator's thread: the
    // login status inside IP_NET_DVR_Login, the stream header and first data inside
    // IP_NET_DVR_RealPlayEx.
    bool callbacksInCall = false;
};

// One timed event: a recognition (plate set) or a change of a plate camera's online state.
struct SimEvent {
    qint64 atMs = 0;
    QString camera;
    std::optional<QString> plate;
    std::optional<QByteArray> plateBytes; // raw bytes instead of the plate (plateBytesHex)
    QString colour;
    QJsonValue scene; // true: generated picture; string: JPEG file path; false/absent: none
    QJsonValue closeUp;
    std::optional<bool> online;
    QString reportedAddress; // address text the library reports; empty = the camera's address

    bool isRecognition() const { return plate.has_value() || plateBytes.has_value(); }
};

// The --simulate scenario: cameras, their timed events and the time the console ends.
struct SimScenario {
    std::vector<SimPlateCamera> plateCameras;
    std::vector<SimVideoCamera> videoCameras;
    std::vector<SimEvent> events; // sorted by atMs
    std::optional<qint64> quitAfterMs;

    // Reads a scenario file; on failure returns nothing and sets the error text.
    static std::optional<SimScenario> load(const QString& path, QString* error);
    static std::optional<SimScenario> fromJson(const QByteArray& json, QString* error);
};

} // namespace doruvura::sim
