#pragma once
// A small 24-bit picture with the few drawing operations the keyboard and the progress
// strip need, so that their pixels can be tested without a display.
#include <cstdint>
#include <vector>

enum class RasterOp { Copy, Xor };

struct Image24 {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xBBGGRR per pixel, row by row

  Image24() = default;
  Image24(int w, int h, std::uint32_t colour = 0) : width(w), height(h), pixels(std::size_t(w) * h, colour) {}
  std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
  void Set(int x, int y, std::uint32_t colour) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[std::size_t(y) * width + x] = colour;
  }
  // Rectangles are clipped to the picture.
  void FillRect(int x, int y, int w, int h, std::uint32_t colour);
  void XorRect(int x, int y, int w, int h, std::uint32_t colour);
  void CopyFrom(const Image24& source, int x, int y);
  // Draws the w x h area of `source` at (sx, sy) onto this picture at (dx, dy), copied or
  // XOR-ed pixel by pixel. The destination is clipped; source pixels outside `source` read
  // as black, as an off-screen bitmap's blank surroundings do.
  void Blit(const Image24& source, int sx, int sy, int w, int h, int dx, int dy, RasterOp op);
};
