#pragma once
// An oracle of the fuzz targets, written apart from the program's own UTF-8 code on purpose:
// true when `text` is well-formed UTF-8 by lead and continuation bytes.
#include <cstddef>
#include <string_view>

inline bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i++]);
    std::size_t follow = 0;
    if (lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0)) return false;
    if (lead >= 0xF0)
      follow = 3;
    else if (lead >= 0xE0)
      follow = 2;
    else if (lead >= 0xC0)
      follow = 1;
    if (text.size() - i < follow) return false;
    for (; follow > 0; --follow)
      if ((static_cast<unsigned char>(text[i++]) & 0xC0) != 0x80) return false;
  }
  return true;
}
