#pragma once
// The program's colours, 0xBBGGRR (red in the low byte), as the windows' records keep them.
#include <cstdint>

namespace colour {
constexpr std::uint32_t kWindowGrey = 0xC8D0D4;  // RGB(212, 208, 200): window, idle panel, strip
constexpr std::uint32_t kGreen = 0x008800;       // RGB(0, 136, 0): a file is loaded
constexpr std::uint32_t kRed = 0x0000FF;         // RGB(255, 0, 0)
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kYellow = 0x00FFFF;  // RGB(255, 255, 0): heading text

// Qt and the like want red, green and blue apart.
constexpr int Red(std::uint32_t bgr) { return static_cast<int>(bgr & 0xFF); }
constexpr int Green(std::uint32_t bgr) { return static_cast<int>((bgr >> 8) & 0xFF); }
constexpr int Blue(std::uint32_t bgr) { return static_cast<int>((bgr >> 16) & 0xFF); }
}  // namespace colour
