#pragma once

#include "ledger/SiteAddress.h"
#include "ledger/SiteDatabase.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace doruvura {

// The rights of a site ledger, set up once by the site's administrator logged in with an account
// that may create roles: that account owns the tables; each gate gets a role of its own that may
// only read and add rows (never change or remove them), and add rows only under its own device
// number and into chains of its own; the office gets a role that only reads.
struct SiteSetupPlan {
    QStringList gates; // device numbers: role doruvura_gate_<device> each
    QString officeRole = QStringLiteral("doruvura_office");
    QMap<QString, QString> keys; // device → public key ("ed25519:…") registered ahead of first sight

    // The role of a gate's device.
    static QString gateRole(const QString& device);
};

// Creates the schema, the roles (LOGIN, no password: the administrator sets each), the grants and
// row-level security; run again it adds what is missing. A device number that cannot be a role
// name, or a key registered differently before, refuses the whole setup.
SiteStatus setUpSite(const SiteAddress& owner, const SiteSetupPlan& plan);

} // namespace doruvura
