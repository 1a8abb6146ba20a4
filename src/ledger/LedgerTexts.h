#pragma once

#include <QString>

namespace doruvura {

// The operator's words for a decision and a reason code (records window, statistics, report).
QString decisionText(const QString& decision);
QString reasonText(const QString& reason);

} // namespace doruvura
