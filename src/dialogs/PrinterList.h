#pragma once

#include <QStringList>

#include <functional>

namespace doruvura {

// Where the printer dialogs get the names of the installed printers; tests give their own list.
using PrinterSource = std::function<QStringList()>;

// The printers installed on this PC, in the order the system lists them. The print system is asked
// off the UI thread: a print server that accepts and never answers would block the caller without
// limit, so after kPrinterListDeadlineMs the list is given up (logged) and an empty list returned.
// While such a listing is still stuck, no new one is started.
inline constexpr int kPrinterListDeadlineMs = 3000;
QStringList installedPrinterNames();

} // namespace doruvura
