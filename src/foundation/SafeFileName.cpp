#include "foundation/SafeFileName.h"

namespace doruvura {

namespace {
bool forbiddenInName(QChar c)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    return c.category() == QChar::Other_Control || forbidden.contains(c);
}
} // namespace

QString SafeFileNamePart(const QString& text)
{
    QString safe = text;
    for (QChar& c : safe) {
        if (forbiddenInName(c))
            c = QLatin1Char('_');
    }
    // "..." and longer runs shrink step by step until no two dots stand together.
    while (safe.contains(QLatin1String("..")))
        safe.replace(QLatin1String(".."), QLatin1String("_"));
    return safe;
}

} // namespace doruvura
