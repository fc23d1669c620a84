#pragma once
// One fixed text per result code: the tables behind the layer's descriptions and the MIDI
// error boxes. Write a table as a plain array with its row count checked, so that a row
// left out fails to compile:
//   constexpr midisys::CodeText kTexts[] = {{midisys::kNoMemory, "..."}, ...};
//   static_assert(std::size(kTexts) == 3);

#include <span>
#include <string_view>

#include "midi_system/midi_system.h"

namespace midisys {

struct CodeText {
  Result code;
  std::string_view text;
};

// The text of the first row for `code`; empty when the table has none.
constexpr std::string_view FindCodeText(std::span<const CodeText> table, Result code) {
  for (const CodeText& row : table) {
    if (row.code == code) return row.text;
  }
  return {};
}

}  // namespace midisys
