#pragma once

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace doruvura {

// When each outlet's far side confirmed which entries of the local chain: one row per move of an
// outlet's mark (entries firstN..lastN, confirmed at atMs), kept in one SQLite file beside the
// marks. The upload figures read it. It is not the ledger: the chain and its hashes never change
// for it, and the gate's writes never wait for it (a file of its own, written on the outlets'
// threads).
struct OutletDelivery {
    qint64 firstN = 0;
    qint64 lastN = 0;
    qint64 atMs = 0; // ms since the epoch
};

// <folder>/outlet-deliveries.sqlite
QString outletDeliveriesPath(const QString& folder);

// Appends the deliveries of one outlet, on the thread that made it (its connection belongs there).
class OutletDeliveryLog {
public:
    OutletDeliveryLog(QString path, QString outlet);
    ~OutletDeliveryLog();
    OutletDeliveryLog(const OutletDeliveryLog&) = delete;
    OutletDeliveryLog& operator=(const OutletDeliveryLog&) = delete;

    // false with the reason when the row could not be kept (the outlet goes on without it).
    bool add(const QString& chain, qint64 firstN, qint64 lastN, qint64 atMs, QString* error);

private:
    bool open(QString* error);

    QString path_;
    QString outlet_;
    QString connectionName_;
    QSqlDatabase db_;
};

// The deliveries of one outlet on a chain that touch entries minN..maxN, earliest first. An absent
// file is no deliveries; false with the reason when the file cannot be read.
bool readOutletDeliveries(const QString& path, const QString& outlet, const QString& chain, qint64 minN, qint64 maxN,
                          QList<OutletDelivery>& deliveries, QString* error);

} // namespace doruvura
