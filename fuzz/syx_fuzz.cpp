// The .syx readers on arbitrary bytes: the run finder, the loader's appending and the hex
// listing of a dropped file. Checks that every run is an F0..F7 run (or one from the first
// byte) inside the input and that the listing counts every F7.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/sysex_dumps.h"
#include "monitor/sysex_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);

  std::size_t total = 0;
  for (const SysexRun& run : FindSysexRuns(bytes, size * 4)) {
    if (run.size == 0 || run.offset + run.size > size) __builtin_trap();
    // Only the runs before the first F0 start at the first byte without one.
    if ((data[run.offset] != 0xF0 && run.offset != 0) || data[run.offset + run.size - 1] != 0xF7) __builtin_trap();
    total += run.size;
  }
  if (total > size * 4) __builtin_trap();

  std::size_t appended = AppendSysexRuns(bytes);
  if (sysexdumps::Count() != appended) __builtin_trap();
  sysexdumps::Clear();

  // The width comes from the input too, so narrow, zero and negative widths are covered.
  int width = size > 0 ? static_cast<int>(data[0]) - 64 : 81;
  for (int w : {81, width}) {
    monitor::LineBlock lines = SysexFileListing(bytes, w);
    std::size_t eox = 0, hexChars = 0;
    for (std::uint8_t b : bytes) eox += b == 0xF7;
    for (std::size_t i = 0; i + 1 < lines.Count(); ++i) hexChars += lines.Text(i).size();
    if (hexChars != size * 3) __builtin_trap();
    if (lines.Text(lines.Count() - 1) != "Total number of Sysexdumps found (EOX Counted) " + std::to_string(eox))
      __builtin_trap();
  }
  return 0;
}
