#pragma once

#include "../dialogs_lanes/DialogDriving.h"
#include "TestRoot.h"

#include "SiteSimServer.h"
#include "backoffice/PlatformClient.h"
#include "foundation/Settings.h"
#include "foundation/Utilities.h"

#include <QJsonDocument>
#include <QJsonObject>

// A fresh program folder, the site stand-in on 127.0.0.1 and a platform session pointing at it,
// logged in as nobody yet.
struct PlatformRig {
    TestRoot root;
    doruvura::sitesim::SiteSimServer sim{doruvura::sitesim::SimAccounts{}, {}};
    doruvura::PlatformSession session;
    doruvura::TPWBaseLoadometer archive;

    PlatformRig()
    {
        sim.start();
        session.PlatformUrl = sim.baseUrl();
        archive.code = QStringLiteral("DEV-0001");
    }

    // The platform account the stand-in accepts, as the settings hold it after the wizard.
    void storeAccount(const QString& password = QStringLiteral("888888"))
    {
        session.LoginUser = QStringLiteral("Admin");
        session.LoginTissueId = QStringLiteral("102");
        session.LoginTissueName = QStringLiteral("Ormel收料");
        session.LoginPwd = doruvura::Md5Lower(password);
    }

    // Bodies of the requests that reached one endpoint, oldest first.
    QList<QJsonObject> bodiesTo(const QString& endpoint) const
    {
        QList<QJsonObject> bodies;
        for (const auto& request : sim.requests())
            if (request.path.endsWith(endpoint))
                bodies << QJsonDocument::fromJson(request.body).object();
        return bodies;
    }
};

// Replaces a line edit's text: ASCII typed key by key, anything else committed as an input
// method does (key clicks cannot carry Chinese).
inline void enterText(QLineEdit* edit, const QString& text)
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    typeInto(edit, ascii ? text : QString());
    if (!ascii)
        commitText(edit, text);
}

// An address on 127.0.0.1 where nothing listens.
inline QString closedLoopbackUrl()
{
    return QStringLiteral("http://127.0.0.1:9/");
}
