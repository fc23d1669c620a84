/*
 * Rectangle fills and XORs share one clipped pixel walk; copying goes through At and Set instead.
 */
#include "keyboard/image24.h"

#include <algorithm>

namespace {
template <typename Op>
void ForRect(Image24& img, int x, int y, int w, int h, Op op) {
  // Clipped to the image: x = -3 with w = 10 reaches columns 0 to 6 at most.
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, img.width), y1 = std::min(y + h, img.height);
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) op(img.pixels[std::size_t(yy) * img.width + xx]);
}
}  // namespace

void Image24::FillRect(int x, int y, int w, int h, std::uint32_t colour) {
  ForRect(*this, x, y, w, h, [colour](std::uint32_t& p) { p = colour; });
}

void Image24::XorRect(int x, int y, int w, int h, std::uint32_t colour) {
  // A second XOR with the same colour restores the low 24 bits; the mask clears the top byte.
  ForRect(*this, x, y, w, h, [colour](std::uint32_t& p) { p = (p ^ colour) & 0xFFFFFF; });
}

void Image24::CopyFrom(const Image24& source, int x, int y) {
  for (int sy = 0; sy < source.height; ++sy)
    for (int sx = 0; sx < source.width; ++sx) Set(x + sx, y + sy, source.At(sx, sy));
}
