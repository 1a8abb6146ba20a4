#pragma once

#include "ledger/LedgerExport.h"

namespace doruvura {

// How the ledger's passages are split into sheets: one for the whole range, or one per day.
enum class TaizhangSheets { Range, Day };

// The site's transport-vehicle ledger (台账) as inspectors ask for it: one row per record of the
// filter (newest first), in the guidance's column order, then the console's decision and the
// record's id and hash. The vehicle columns are the archive fields the record kept at its
// decision ("未备案" when its plate was not in the archive). XLSX embeds the document pictures
// and the scene picture in their cells; CSV gives their paths.
ExportResult ExportTaizhang(LedgerSource& reader, const LedgerFilter& filter, ExportFormat format, const QString& path,
                            TaizhangSheets sheets = TaizhangSheets::Range, const ExportProgress& progress = {});

// Column headers of the 台账, in order.
QStringList taizhangHeaders();

} // namespace doruvura
