/*
 * Starts the optional HTTP push and MQTT outlets from the settings and gives the MQTT outlet its
 * list of plate cameras. Both start functions return early if their outlet exists or its URL is
 * blank, then check the settings, and create the outlet only if these pass; a refusal goes to the
 * error log and the memo. The two outlets are given the same ledger path but separate mark paths.
 * The camera list needs both mqtt_ and plateCameras_, so startMqtt sends it as its last step.
 */
#include "app/MainWindow.h"

#include "app/CameraSupervisor.h"
#include "devices/PlateCamera.h"
#include "foundation/LogFiles.h"
#include "ledger/LedgerDatabase.h"
#include "outlets/HttpPushOutlet.h"
#include "outlets/MqttOutlet.h"

#include <QUrl>

namespace doruvura {

// The outlets other than the site ledger, from the reload on. Each runs on its own thread; its
// memo lines come here queued.
void TFrmMain_dozeriVuvezi::startOutlets()
{
    startHttpPush();
    startMqtt();
}

// With PushUrl set, every record is also POSTed to the site's receiver.
void TFrmMain_dozeriVuvezi::startHttpPush()
{
    // The pointer doubles as the "already started" flag: a second call does nothing, so a changed
    // PushUrl is not picked up while the outlet exists.
    if (httpPush_ || settings_.pushUrl.trimmed().isEmpty())
        return;
    const QUrl url(settings_.pushUrl.trimmed(), QUrl::StrictMode);
    // This text goes to the log and the memo, so the user name and password are taken out of it.
    const QString shown = url.toDisplayString(QUrl::RemoveUserInfo);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        WriteErrorLog(QStringLiteral("HTTP 推送地址无效 (PushUrl): ") + shown);
        AddMemoLine(QStringLiteral("HTTP 推送地址无效, 不推送: ") + shown);
        return;
    }
    // Unlike the shown text, this one keeps the user info, which the outlet may need.
    const PushSettings push{url.toString(), settings_.pushSecret.toUtf8(),
                            pictureChoiceFromText(settings_.pushPictures)};
    httpPush_ = std::make_unique<HttpPushOutlet>(
        HttpPushOutlet::Options{defaultLedgerPath(), HttpPushOutlet::defaultMarkPath()}, push);
    // With the window as context object, the lambda runs in the window's thread and the connection
    // ends with the window.
    connect(httpPush_.get(), &Outbox::memoLine, this, [this](const QString& line) { AddMemoLine(line); });
    AddMemoLine(QStringLiteral("车辆记录推送至: ") + shown);
}

// With MqttUrl set, every record is also published to the site's MQTT broker.
void TFrmMain_dozeriVuvezi::startMqtt()
{
    if (mqtt_ || settings_.mqttUrl.trimmed().isEmpty())
        return;
    // The values are matched by position, so their order must follow the fields of MqttSettings.
    // Pictures are on only for exactly "1".
    MqttSettings mqtt{settings_.mqttUrl,         settings_.mqttUser,
                      settings_.mqttPassword,    settings_.mqttCaFile.trimmed(),
                      settings_.mqttTopicPrefix, settings_.mqttPictures == QLatin1String("1"),
                      settings_.machineCode};
    if (const QString problem = mqtt.problem(); !problem.isEmpty()) {
        // One arg() call with three values replaces them in a single pass, so a "%1" inside the
        // address is not taken for a placeholder.
        WriteErrorLog(QStringLiteral("MQTT 设置无效 (MqttUrl / MqttTopicPrefix, %1): %2 %3")
                          .arg(problem, mqtt.shownUrl(), mqtt.prefix()));
        AddMemoLine(QStringLiteral("MQTT 服务器地址或主题无效, 不发布: ") + mqtt.shownUrl());
        return;
    }
    mqtt_ = std::make_unique<MqttOutlet>(
        MqttOutlet::Options{defaultLedgerPath(), MqttOutlet::defaultMarkPath(), QString::fromLatin1(kVersionText)},
        mqtt);
    connect(mqtt_.get(), &Outbox::memoLine, this, [this](const QString& line) { AddMemoLine(line); });
    AddMemoLine(QStringLiteral("车辆记录发布至 MQTT: %1, 主题 %2/…").arg(mqtt.shownUrl(), mqtt.prefix()));
    // Earlier calls returned without effect while mqtt_ was null, so the cameras are reported now.
    reportCamerasToOutlets();
}

// Builds the whole list afresh from the settings and the drivers' present Online() state, so it
// has to be called again when either changes.
void TFrmMain_dozeriVuvezi::reportCamerasToOutlets()
{
    if (!mqtt_ || !plateCameras_)
        return;
    const std::pair<CameraSlot, TCarnoCamera*> laneCameras[] = {{CameraSlot::ALeft, &plateCameras_->PlateCamALeft()},
                                                                {CameraSlot::ARight, &plateCameras_->PlateCamARight()},
                                                                {CameraSlot::BLeft, &plateCameras_->PlateCamBLeft()},
                                                                {CameraSlot::BRight, &plateCameras_->PlateCamBRight()}};
    QList<MqttCamera> cameras;
    for (const auto& [slot, driver] : laneCameras) {
        // A slot without a configured address is left out, so the list holds from none to four
        // cameras.
        if (!isConfiguredAddress(settings_.camera(slot).ip))
            continue;
        const bool laneA = slot == CameraSlot::ALeft || slot == CameraSlot::ARight;
        cameras.append(
            {settings_.camera(slot).ip.trimmed(), laneA ? QStringLiteral("A") : QStringLiteral("B"), driver->Online()});
    }
    mqtt_->setCameras(cameras);
}

} // namespace doruvura
