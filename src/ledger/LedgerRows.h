#pragma once

#include "ledger/LedgerRecord.h"

class QSqlQuery;

namespace doruvura {

// How records and amendments sit in the ledger's tables: the column lists, binding a record to an
// INSERT and reading one back from a SELECT of those columns.
extern const char* const kRecordColumns;    // "seq, n, id, ..." in the order recordFromRow reads
extern const char* const kAmendmentColumns; // "n, recordId, ..." in the order amendmentFromRow reads

void bindRecord(QSqlQuery& insert, const LedgerRecord& record);
void bindAmendment(QSqlQuery& insert, const LedgerAmendment& amendment);
LedgerRecord recordFromRow(const QSqlQuery& row);
LedgerAmendment amendmentFromRow(const QSqlQuery& row);

QString recordInsertSql();
QString amendmentInsertSql();

} // namespace doruvura
