#pragma once

#include "ledger/LedgerRecord.h"

#include <QVariantList>

#include <functional>

class QSqlQuery;

namespace doruvura {

// How records and amendments sit in the ledger's tables: the column lists, binding a record to an
// INSERT and reading one back from a SELECT of those columns.
extern const char* const kRecordColumns;    // "seq, n, id, ..." in the order recordFromRow reads
extern const char* const kAmendmentColumns; // "n, recordId, ..." in the order amendmentFromRow reads

// The consoleMs column of a console time (0 when it cannot be read).
qint64 millisOf(const QString& consoleTime);

// The values of a record or amendment in the order of its column list.
QVariantList recordValues(const LedgerRecord& record);
QVariantList amendmentValues(const LedgerAmendment& amendment);
void bindRecord(QSqlQuery& insert, const LedgerRecord& record);
void bindAmendment(QSqlQuery& insert, const LedgerAmendment& amendment);
LedgerRecord recordFromRow(const QSqlQuery& row);
LedgerAmendment amendmentFromRow(const QSqlQuery& row);

// Walks two executed SELECTs, of records and of amendments (their column lists, each ordered by
// n), as one chain in order of n. Stops and returns false when the callback does.
bool visitInChainOrder(QSqlQuery& records, QSqlQuery& amendments, const std::function<bool(const LedgerEntry&)>& visit);

// Appends the gates of each amendment row of an executed SELECT (kAmendmentColumns) to the record
// it names among these.
void foldAmendmentRows(QList<LedgerRecord>& records, QSqlQuery& amendments);

QString recordInsertSql();

// A LIKE pattern (ESCAPE '\') finding the fragment anywhere, its wildcards taken literally.
QString likePattern(const QString& fragment);
QString amendmentInsertSql();

struct LedgerFilter;
// The filter's fields that match a column exactly (lane, decision, device, id, linkedId) as
// "column = ?" terms with their values; an empty field matches any record.
void appendExactTerms(const LedgerFilter& filter, QStringList& terms, QVariantList& values);

} // namespace doruvura
