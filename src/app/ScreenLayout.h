#pragma once

#include <array>

namespace doruvura {

// What each of the four screen columns shows: a plate camera, a video camera, both or nothing.
struct ScreenUse {
    bool plate = false;
    bool video = false;
    bool inUse() const { return plate || video; }
};

struct ColumnGeometry {
    int width = 0;
    int plateHeight = -1; // -1: keep the panel's current height
    int videoHeight = -1;
};

// Division of the top panel between the columns (the rules of the screen layout): every column a
// quarter when none is in use; otherwise the columns in use share the width, and inside each the
// plate picture takes the lower 40 % and the video the upper 60 %, or one of them the whole height.
std::array<ColumnGeometry, 4> LayoutScreens(const std::array<ScreenUse, 4>& use, int topWidth, int columnHeight);

} // namespace doruvura
