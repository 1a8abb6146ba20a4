#pragma once

#include <cstdint>

// The time a test picture was taken, drawn into it as a band of grey cells across its top (each
// cell one bit of the wall-clock milliseconds modulo 2^24, about 4.6 hours) so that a test can
// read the moment back from a snapshot or a clip's frame after any lossy encoding.
namespace picture_stamp {

constexpr int kColumns = 12;
constexpr int kRows = 2;
constexpr int kBits = kColumns * kRows;
constexpr std::int64_t kModulo = std::int64_t(1) << kBits;
constexpr std::uint8_t kDark = 16;
constexpr std::uint8_t kBright = 235;

struct Cell {
    int left, top, width, height;
};

inline Cell cellOf(int bit, int pictureWidth, int pictureHeight)
{
    const int width = pictureWidth / kColumns;
    const int height = pictureHeight / 10 > 16 ? pictureHeight / 10 : 16;
    return {(bit % kColumns) * width, (bit / kColumns) * height, width, height};
}

// Draws the stamp into a luma plane; the caller greys the chroma under the band.
inline void draw(std::int64_t wallMs, std::uint8_t* luma, int stride, int width, int height)
{
    const std::int64_t value = wallMs % kModulo;
    for (int bit = 0; bit < kBits; ++bit) {
        const Cell cell = cellOf(bit, width, height);
        const std::uint8_t level = (value >> bit) & 1 ? kBright : kDark;
        for (int y = cell.top; y < cell.top + cell.height; ++y)
            for (int x = cell.left; x < cell.left + cell.width; ++x)
                luma[y * stride + x] = level;
    }
}

// Height of the band, for greying its chroma.
inline int bandHeight(int width, int height)
{
    const Cell last = cellOf(kBits - 1, width, height);
    return last.top + last.height;
}

// Reads the stamp back through grey(x, y) (0..255), sampling each cell's middle.
template <typename Grey> std::int64_t read(Grey grey, int width, int height)
{
    std::int64_t value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const Cell cell = cellOf(bit, width, height);
        if (grey(cell.left + cell.width / 2, cell.top + cell.height / 2) > 128)
            value |= std::int64_t(1) << bit;
    }
    return value;
}

// How far a read stamp lies after a wall time, in ms (negative: before), across the wrap.
inline std::int64_t msAfter(std::int64_t stamp, std::int64_t wallMs)
{
    std::int64_t difference = (stamp - wallMs % kModulo) % kModulo;
    if (difference > kModulo / 2)
        difference -= kModulo;
    if (difference < -kModulo / 2)
        difference += kModulo;
    return difference;
}

} // namespace picture_stamp
