#pragma once

#include "ledger/LedgerRecord.h"

#include <QJsonObject>

namespace doruvura {

// Which pictures travel inside a message (as base64); their paths always do.
enum class PictureChoice { None, CloseUp, All };
PictureChoice pictureChoiceFromText(const QString& text); // "none", "close-up", "all"

// Whether outlets carry the entry at all. A change of the vehicle archive names no record: it
// stays in the local and the site ledger, and an outlet's mark passes it without a message
// (consumers take passages, deduplicated by kind and record id).
bool outletCarries(const LedgerEntry& entry);

// The messages every outlet sends: a record or an amendment with the record's id (consumers
// deduplicate by kind and id), its seq, the device and the entry's hash, plus "kind" and "n".
QJsonObject recordMessage(const LedgerRecord& record, PictureChoice pictures);
QJsonObject amendmentMessage(const LedgerAmendment& amendment, const QString& device);
// A record message with amendments already folded into the record (LedgerAmendment::foldInto):
// each one's kind, n, time and hash come along under "amendments".
QJsonObject foldedRecordMessage(const LedgerRecord& folded, const QList<LedgerAmendment>& amendments,
                                PictureChoice pictures);

} // namespace doruvura
