#include "foundation/ClockJumpWatch.h"

#include "foundation/LogFiles.h"

#include <cstdlib>

namespace doruvura {

QString clockJumpText(const QDateTime& expected, const QDateTime& shown)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return QStringLiteral("系统时间跳变: 应为%1, 现为%2, 请核对电脑时钟")
        .arg(expected.toString(format), shown.toString(format));
}

ClockJumpWatch::ClockJumpWatch(const Clock& clock, MemoSink memo)
    : clock_(clock), memo_(std::move(memo)), lastWall_(clock.now())
{
    sinceLast_.start();
}

bool ClockJumpWatch::check()
{
    const QDateTime shown = clock_.now();
    const QDateTime expected = lastWall_.addMSecs(sinceLast_.restart());
    lastWall_ = shown;
    if (std::abs(expected.msecsTo(shown)) <= kToleranceMs)
        return false;
    const QString text = clockJumpText(expected, shown);
    memo_(text);
    WriteNamedLogIf(text, QStringLiteral("clock"), true);
    return true;
}

} // namespace doruvura
