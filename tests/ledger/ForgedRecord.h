#pragma once

#include "ledger/LedgerDatabase.h"
#include "ledger/LedgerRows.h"

#include <QSqlQuery>

// What a forger who knows the chain's form writes straight into the file: a record numbered,
// linked after prevHash and hashed as the ledger would. True when the row went in.
inline bool insertForgedRecord(const QString& path, doruvura::LedgerRecord forged, qint64 seq, qint64 n,
                               const QString& prevHash)
{
    forged.id = doruvura::newLedgerId();
    forged.seq = seq;
    forged.n = n;
    forged.prevHash = prevHash;
    forged.hash = doruvura::chainHash(forged.canonical());
    doruvura::LedgerDatabase edit;
    if (!edit.open(path).ok())
        return false;
    QSqlQuery insert(edit.db());
    if (!insert.prepare(doruvura::recordInsertSql()))
        return false;
    doruvura::bindRecord(insert, forged);
    return insert.exec();
}
