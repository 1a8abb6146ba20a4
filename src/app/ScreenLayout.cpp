/*
 * Shares the top width equally among the screen columns in use and splits each column's height
 * between plate and video. Unused columns get width 0, unless none is in use: then each takes a
 * quarter.
 */
#include "app/ScreenLayout.h"

#include <cmath>

namespace doruvura {

std::array<ColumnGeometry, 4> LayoutScreens(const std::array<ScreenUse, 4>& use, int topWidth, int columnHeight)
{
    std::array<ColumnGeometry, 4> columns{};
    int inUse = 0;
    for (const ScreenUse& screen : use)
        inUse += screen.inUse() ? 1 : 0;
    if (inUse == 0) {
        for (ColumnGeometry& column : columns)
            column.width = int(std::lround(topWidth / 4.0));
        return columns;
    }
    // Rounded per column, so the sum can miss the total: 1000 over three columns gives 333 each,
    // 999 together.
    const int width = int(std::lround(double(topWidth) / inUse));
    const int plateShare = int(std::lround(columnHeight * 0.4));
    for (size_t i = 0; i < columns.size(); ++i) {
        const ScreenUse& screen = use[i];
        ColumnGeometry& column = columns[i];
        if (!screen.inUse()) {
            column.width = 0;
            continue;
        }
        column.width = width;
        if (screen.plate && screen.video) {
            column.plateHeight = plateShare;
            // Subtracting keeps the sum exact: height 501 gives 200 and 301.
            column.videoHeight = columnHeight - plateShare;
        } else if (screen.plate) {
            column.plateHeight = columnHeight;
            column.videoHeight = 0;
        } else {
            column.plateHeight = 0;
            column.videoHeight = columnHeight;
        }
    }
    return columns;
}

} // namespace doruvura
