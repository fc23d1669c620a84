/*
 * Fills, XORs and copies rectangles of pixels in memory. FillRect and XorRect share one clipping
 * loop and differ only in the operation they hand to it, while Blit clips once up front and then
 * works on stretches of a row. Whatever falls outside the destination is dropped without an error.
 */
#include "base/image24.h"

#include <algorithm>
#include <cstring>

namespace {
template <typename Op>
void ForRect(Image24& img, int x, int y, int w, int h, Op op) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // With x = -2 and w = 5 columns 0 to 2 remain; a zero or negative size leaves the loops empty.
  int x1 = std::min(x + w, img.width), y1 = std::min(y + h, img.height);
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) op(img.pixels[std::size_t(yy) * img.width + xx]);
}
}  // namespace

void Image24::FillRect(int x, int y, int w, int h, std::uint32_t colour) {
  ForRect(*this, x, y, w, h, [colour](std::uint32_t& p) { p = colour; });
}

void Image24::XorRect(int x, int y, int w, int h, std::uint32_t colour) {
  // The mask keeps the top byte zero. Repeating the call brings the 24-bit colours back.
  ForRect(*this, x, y, w, h, [colour](std::uint32_t& p) { p = (p ^ colour) & 0xFFFFFF; });
}

void Image24::CopyFrom(const Image24& source, int x, int y) {
  for (int sy = 0; sy < source.height; ++sy)
    for (int sx = 0; sx < source.width; ++sx) Set(x + sx, y + sy, source.At(sx, sy));
}

void Image24::Blit(const Image24& source, int sx, int sy, int w, int h, int dx, int dy, RasterOp op) {
  // Destination columns [c0, c1) and rows [r0, r1) relative to (dx, dy), clipped to this picture.
  const int c0 = std::max(0, -dx), c1 = std::min(w, width - dx);
  const int r0 = std::max(0, -dy), r1 = std::min(h, height - dy);
  // Also guards the clamps below, which require c0 <= c1.
  if (c0 >= c1 || r0 >= r1) return;
  // The part of [c0, c1) whose source columns lie inside `source`.
  const int s0 = std::clamp(-sx, c0, c1), s1 = std::clamp(source.width - sx, s0, c1);
  for (int r = r0; r < r1; ++r) {
    std::uint32_t* out = &pixels[std::size_t(dy + r) * width];
    const int srcRow = sy + r;
    const bool rowInside = srcRow >= 0 && srcRow < source.height;
    // Null for a row outside the source; both branches below test rowInside before reading it.
    const std::uint32_t* in = rowInside ? &source.pixels[std::size_t(srcRow) * source.width] : nullptr;
    if (op == RasterOp::Copy) {
      if (!rowInside) {
        std::fill(out + (dx + c0), out + (dx + c1), 0u);
        continue;
      }
      std::fill(out + (dx + c0), out + (dx + s0), 0u);
      if (s1 > s0) std::memcpy(out + (dx + s0), in + (sx + s0), std::size_t(s1 - s0) * sizeof(std::uint32_t));
      std::fill(out + (dx + s1), out + (dx + c1), 0u);
    } else if (rowInside) {
      // XOR with black changes nothing, so only the inside part matters.
      for (int c = s0; c < s1; ++c) out[dx + c] = (out[dx + c] ^ in[sx + c]) & 0xFFFFFF;
    }
  }
}
