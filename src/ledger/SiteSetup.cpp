/*
 * Sets up the access rights of a site database: roles for gates and office, table grants,
 * row-level security and device keys registered in advance. setUpSite checks the names first,
 * opens the database, then does the rest in one transaction, so a failure on the way leaves none
 * of those changes behind. One status runs through the steps, and once it holds an error the
 * remaining statements are skipped. The policies rest on two SQL functions that look up a login's
 * device and a chain's device, which is why these are created before the policies.
 */
#include "ledger/SiteSetup.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace doruvura {
namespace {
// The list is used twice, to take rights from PUBLIC and to let the office read, so a table added
// here becomes readable for the office role as well.
const QString kTables =
    QStringLiteral("records, amendments, checkpoints, alarms, devices, chains, gate_roles, site_schema");

// The device a gate role forwards for, and the device a chain was claimed by; run with the
// owner's rights so that the gate policies can read the mapping without seeing it otherwise.
const QStringList kFunctions = {
    QStringLiteral("CREATE OR REPLACE FUNCTION gate_device() RETURNS text LANGUAGE sql STABLE SECURITY DEFINER"
                   " SET search_path = public AS $$ SELECT device FROM gate_roles WHERE role = session_user $$"),
    QStringLiteral("CREATE OR REPLACE FUNCTION chain_device(c text) RETURNS text LANGUAGE sql STABLE SECURITY DEFINER"
                   " SET search_path = public AS $$ SELECT device FROM chains WHERE chain = c $$"),
};

// Row-level security: everyone with SELECT reads every row; a gate inserts rows of its own device
// only, and chain rows only into a chain claimed by its device.
QStringList policies()
{
    QStringList sql;
    for (const QString table : {"records", "amendments", "checkpoints", "devices", "chains"}) {
        // CREATE POLICY has no IF NOT EXISTS, so dropping first is what lets the setup run again.
        // With row security on and no policy for UPDATE or DELETE, those commands reach no rows
        // for the roles it applies to. PostgreSQL exempts the table owner, so the key registration
        // in setUpSite is not held to the gate policy.
        sql << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(table)
            << QStringLiteral("DROP POLICY IF EXISTS everyone_reads ON %1").arg(table)
            << QStringLiteral("CREATE POLICY everyone_reads ON %1 FOR SELECT USING (true)").arg(table)
            << QStringLiteral("DROP POLICY IF EXISTS gate_inserts_own ON %1").arg(table);
        const bool chainRows = table == QLatin1String("records") || table == QLatin1String("amendments");
        // gate_device() looks up session_user because inside a SECURITY DEFINER function
        // current_user would be the owner. For records and amendments the chain must have been
        // claimed already: for an unclaimed chain chain_device() gives NULL, the check is not true
        // and the insert is rejected.
        sql << QStringLiteral("CREATE POLICY gate_inserts_own ON %1 FOR INSERT WITH CHECK (device = gate_device()%2)")
                   .arg(table, chainRows ? QStringLiteral(" AND chain_device(chain) = device") : QString());
    }
    return sql;
}
} // namespace

// Lower case throughout, so device A1 gets doruvura_gate_a1. The name is later quoted and looked
// up exactly as built here.
QString SiteSetupPlan::gateRole(const QString& device)
{
    return QStringLiteral("doruvura_gate_") + device.toLower();
}

SiteStatus setUpSite(const SiteAddress& owner, const SiteSetupPlan& plan)
{
    // The prefix of a gate role has 14 characters, so a device number of 40 gives 54, within
    // PostgreSQL's limit of 63 bytes for a name. The checks run before connecting, so a refused
    // plan changes nothing.
    static const QRegularExpression roleSafe(QStringLiteral("^[A-Za-z0-9_]{1,40}$"));
    for (const QString& device : plan.gates)
        if (!roleSafe.match(device).hasMatch())
            return {SiteFault::Refused,
                    QStringLiteral("device number %1 cannot name a role (letters, digits, _)").arg(device)};
    if (!roleSafe.match(plan.officeRole).hasMatch())
        return {SiteFault::Refused, QStringLiteral("office role %1: letters, digits and _ only").arg(plan.officeRole)};
    // Nothing below creates the tables, so they must exist once this open has succeeded.
    SiteDatabase site;
    SiteStatus status = site.open(owner, SiteDatabase::Access::Write);
    if (!status.ok())
        return status;
    const auto ident = [&site](const QString& name) {
        return site.db().driver()->escapeIdentifier(name, QSqlDriver::TableName);
    };
    // CREATE ROLE has no IF NOT EXISTS, hence the lookup. An existing role is kept with the
    // attributes and password it has.
    const auto ensureRole = [&](const QString& role) {
        QSqlQuery exists(site.db());
        exists.prepare(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"));
        exists.addBindValue(role);
        if (!exists.exec())
            return site.statusOf(exists.lastError());
        return exists.next() ? SiteStatus{} : site.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(ident(role)));
    };
    // PostgreSQL runs role creation, grants and policies inside transactions, so the rollback at
    // the end undoes them together.
    if (!site.db().transaction())
        return site.statusOf(site.db().lastError());
    QStringList sql{QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(kTables)};
    // PUBLIC may execute a new function by default, so that right is withdrawn here and granted to
    // each gate below.
    sql << kFunctions << QStringLiteral("REVOKE ALL ON FUNCTION gate_device(), chain_device(text) FROM PUBLIC")
        << policies();
    for (const QString& statement : sql)
        if (status.ok())
            status = site.exec(statement);
    for (const QString& device : plan.gates) {
        const QString role = SiteSetupPlan::gateRole(device);
        if (status.ok())
            status = ensureRole(role);
        QSqlQuery map(site.db());
        map.prepare(QStringLiteral("INSERT INTO gate_roles (role, device) VALUES (?, ?) ON CONFLICT DO NOTHING"));
        map.addBindValue(role);
        map.addBindValue(device);
        if (status.ok() && !map.exec())
            status = site.statusOf(map.lastError());
        // The sequence grant is needed to draw an id when inserting an alarm. The function grant
        // is needed because policy expressions run with the rights of the role issuing the
        // command.
        for (const QString& grant :
             {QStringLiteral("GRANT SELECT, INSERT ON records, amendments, checkpoints, alarms, devices, chains TO %1"),
              QStringLiteral("GRANT SELECT ON gate_roles, site_schema TO %1"),
              QStringLiteral("GRANT USAGE ON SEQUENCE alarms_id_seq TO %1"),
              QStringLiteral("GRANT EXECUTE ON FUNCTION gate_device(), chain_device(text) TO %1")})
            if (status.ok())
                status = site.exec(grant.arg(ident(role)));
    }
    if (status.ok())
        status = ensureRole(plan.officeRole);
    if (status.ok())
        status = site.exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(kTables, ident(plan.officeRole)));
    // The update sets device to itself only so that RETURNING yields the stored row on a conflict;
    // DO NOTHING would return none. A new device gives back the key just inserted, a known one its
    // old key, and a difference refuses the whole setup.
    for (auto key = plan.keys.cbegin(); status.ok() && key != plan.keys.cend(); ++key) {
        QSqlQuery registered(site.db());
        registered.prepare(QStringLiteral("INSERT INTO devices (device, publicKey) VALUES (?, ?)"
                                          " ON CONFLICT (device) DO UPDATE SET device = EXCLUDED.device"
                                          " RETURNING publicKey"));
        registered.addBindValue(key.key());
        registered.addBindValue(key.value());
        if (!registered.exec() || !registered.next())
            status = site.statusOf(registered.lastError());
        else if (registered.value(0).toString() != key.value())
            status = {SiteFault::Refused, QStringLiteral("device %1 is registered with another key: %2")
                                              .arg(key.key(), registered.value(0).toString())};
    }
    if (status.ok() && !site.db().commit())
        status = site.statusOf(site.db().lastError());
    if (!status.ok())
        site.db().rollback();
    return status;
}

} // namespace doruvura
