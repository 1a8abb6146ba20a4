#include "foundation/SafeFileName.h"

namespace doruvura {
namespace {
bool isForbidden(QChar ch)
{
    static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
    return ch.category() == QChar::Other_Control || kForbidden.contains(ch);
}
} // namespace

QString SafeFileName(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar ch : text)
        safe.append(isForbidden(ch) ? QLatin1Char('_') : ch);
    // No "..": neither a parent-folder name nor anything that could become one.
    safe.replace(QLatin1String(".."), QLatin1String("__"));
    if (safe == QLatin1String("."))
        safe = QStringLiteral("_");
    return safe;
}

} // namespace doruvura
