#include "app/MainWindow.h"

#include "foundation/LogFiles.h"
#include "ledger/LedgerDatabase.h"
#include "outlets/HttpPushOutlet.h"

#include <QUrl>

namespace doruvura {

// With PushUrl set, every record is also POSTed to the site's receiver, from the reload on. The
// outlet runs on its own thread; its memo lines come here queued.
void TFrmMain_dozeriVuvezi::startOutlets()
{
    if (httpPush_ || settings_.pushUrl.trimmed().isEmpty())
        return;
    const QUrl url(settings_.pushUrl.trimmed(), QUrl::StrictMode);
    const QString shown = url.toDisplayString(QUrl::RemoveUserInfo);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        WriteErrorLog(QStringLiteral("HTTP 推送地址无效 (PushUrl): ") + shown);
        AddMemoLine(QStringLiteral("HTTP 推送地址无效, 不推送: ") + shown);
        return;
    }
    const PushSettings push{url.toString(), settings_.pushSecret.toUtf8(),
                            pictureChoiceFromText(settings_.pushPictures)};
    httpPush_ = std::make_unique<HttpPushOutlet>(
        HttpPushOutlet::Options{defaultLedgerPath(), HttpPushOutlet::defaultMarkPath()}, push);
    connect(httpPush_.get(), &Outbox::memoLine, this, [this](const QString& line) { AddMemoLine(line); });
    AddMemoLine(QStringLiteral("车辆记录推送至: ") + shown);
}

} // namespace doruvura
