/*
 * Turns a JSON scenario into the camera lists and the time-ordered events that drive the
 * simulator. load() reads the file and leaves the parsing to fromJson(), which can also be given
 * JSON directly. Only an unreadable file or a root that is not an object is an error; missing
 * fields fall back to defaults.
 */
#include "devices/sim/SimScenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace doruvura::sim {

std::optional<SimScenario> SimScenario::load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read scenario %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return fromJson(file.readAll(), error);
}

std::optional<SimScenario> SimScenario::fromJson(const QByteArray& json, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Malformed JSON gives a null document, so this one test covers it as well as a root of
    // another kind.
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("scenario is not a JSON object: %1").arg(parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    SimScenario scenario;
    // A missing list reads as an empty array, so each of the three lists may be left out.
    for (const QJsonValue& value : root.value(QStringLiteral("plateCameras")).toArray()) {
        const QJsonObject camera = value.toObject();
        // A plate camera is online unless the scenario says otherwise.
        scenario.plateCameras.push_back(
            {camera.value(QStringLiteral("address")).toString(), camera.value(QStringLiteral("online")).toBool(true)});
    }
    for (const QJsonValue& value : root.value(QStringLiteral("videoCameras")).toArray()) {
        const QJsonObject camera = value.toObject();
        scenario.videoCameras.push_back({camera.value(QStringLiteral("address")).toString(),
                                         camera.value(QStringLiteral("login")).toString(QStringLiteral("ok")),
                                         camera.value(QStringLiteral("callbacksInCall")).toBool()});
    }
    for (const QJsonValue& value : root.value(QStringLiteral("events")).toArray()) {
        const QJsonObject object = value.toObject();
        SimEvent event;
        // Without atMs the event is due at 0, as soon as the clock runs.
        event.atMs = object.value(QStringLiteral("atMs")).toInteger();
        event.camera = object.value(QStringLiteral("camera")).toString();
        // The hex form wins when both are given: "B2E2" becomes the two bytes B2 and E2. With
        // neither, both optionals stay empty.
        if (object.contains(QStringLiteral("plateBytesHex")))
            event.plateBytes = QByteArray::fromHex(object.value(QStringLiteral("plateBytesHex")).toString().toLatin1());
        else if (object.contains(QStringLiteral("plate")))
            event.plate = object.value(QStringLiteral("plate")).toString();
        event.colour = object.value(QStringLiteral("colour")).toString();
        // Kept as raw JSON because the value may be true or a file path; the choice is made at
        // delivery.
        event.scene = object.value(QStringLiteral("scene"));
        event.closeUp = object.value(QStringLiteral("closeUp"));
        // Set only when present, since an absent field must leave the camera's status alone, while
        // false takes it offline.
        if (object.contains(QStringLiteral("online")))
            event.online = object.value(QStringLiteral("online")).toBool();
        event.reportedAddress = object.value(QStringLiteral("reportedAddress")).toString();
        scenario.events.push_back(std::move(event));
    }
    // Delivery looks only at the next event, so order matters. The stable sort keeps file order
    // for equal times: 500, 200 (a), 200 (b) becomes 200 (a), 200 (b), 500.
    std::stable_sort(scenario.events.begin(), scenario.events.end(),
                     [](const SimEvent& a, const SimEvent& b) { return a.atMs < b.atMs; });
    if (root.contains(QStringLiteral("quitAfterMs")))
        scenario.quitAfterMs = root.value(QStringLiteral("quitAfterMs")).toInteger();
    return scenario;
}

} // namespace doruvura::sim
