#pragma once
// The sysex dump list: dumps captured from the input or loaded from a .syx file.
// The input thread appends while the main thread lists, saves, sends or clears, so every
// operation takes the list's lock; readers work on a snapshot and never see half a dump.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using SysexDump = std::shared_ptr<const std::vector<std::uint8_t>>;

namespace sysexdumps {
// Appends a copy of the bytes; returns the number of dumps afterwards.
std::size_t Append(const std::uint8_t* bytes, std::size_t count);
void Clear();
std::size_t Count();
// The dumps as they are now, in order.
std::vector<SysexDump> Snapshot();
}  // namespace sysexdumps
