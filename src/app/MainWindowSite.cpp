#include "app/MainWindow.h"

#include "foundation/LogFiles.h"
#include "ledger/LedgerCheckpoint.h"
#include "ledger/LedgerDatabase.h"
#include "ledger/SiteForwarder.h"

namespace doruvura {

// With LedgerSiteUrl set, every ledger entry is also sent to the site ledger, from the reload on
// (when the console starts connecting to its peers). The forwarder runs on its own thread; its
// memo lines come here queued.
void TFrmMain_dozeriVuvezi::startSiteForwarding()
{
    if (siteForwarder_ || settings_.ledgerSiteUrl.trimmed().isEmpty())
        return;
    const SiteAddress address(settings_.ledgerSiteUrl);
    if (!address.isValid()) {
        WriteErrorLog(QStringLiteral("站点车辆记录库地址无效 (LedgerSiteUrl): ") + address.error());
        AddMemoLine(QStringLiteral("站点车辆记录库地址无效, 不转发: ") + address.error());
        return;
    }
    SiteForwarder::Options options{defaultLedgerPath(), SiteForwarder::defaultMarkPath()};
    options.signingKeyFile = SigningKey::defaultKeyFile();
    siteForwarder_ = std::make_unique<SiteForwarder>(options, address);
    connect(siteForwarder_.get(), &SiteForwarder::memoLine, this, [this](const QString& line) { AddMemoLine(line); });
    AddMemoLine(QStringLiteral("车辆记录转发至站点: ") + address.displayText());
}

} // namespace doruvura
