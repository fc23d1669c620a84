/*
 * Guards a list of shared, immutable byte blocks with one mutex, so a snapshot copies pointers and
 * not dump bytes.
 */
#include "base/sysex_dumps.h"
#include "base/state_reset.h"

#include <mutex>

namespace sysexdumps {
namespace {
std::mutex gMutex;
std::vector<SysexDump> gDumps;
}  // namespace

std::size_t Append(const std::uint8_t* bytes, std::size_t count) {
  // Copied before locking, so a large dump does not hold up the other threads.
  auto dump = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + count);
  std::lock_guard lock(gMutex);
  gDumps.push_back(std::move(dump));
  return gDumps.size();
}

void Clear() {
  // Declared outside the locked block, so the dumps are freed after the lock is released.
  std::vector<SysexDump> old;
  {
    std::lock_guard lock(gMutex);
    old.swap(gDumps);
  }
}

namespace {
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kSysexDumps, &Clear);
}  // namespace

std::size_t Count() {
  std::lock_guard lock(gMutex);
  return gDumps.size();
}

std::vector<SysexDump> Snapshot() {
  std::lock_guard lock(gMutex);
  return gDumps;
}

}  // namespace sysexdumps
