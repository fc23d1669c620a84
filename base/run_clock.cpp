#include "base/run_clock.h"

#include "midi_system/midi_system.h"

namespace {
// Further behind than the timer ever catches up: it skipped ticks.
constexpr double kBehindUs = 60000;
}  // namespace

void RunClock::Tick(std::uint32_t run, double positionMs) {
  const auto now = static_cast<std::int64_t>(midisys::NowUs());
  const double behind = static_cast<double>(now - anchorUs_) - positionMs * 1000;
  if (!anchored_ || run != run_ || behind > kBehindUs || behind < -kBehindUs) {
    anchored_ = true;
    run_ = run;
    anchorUs_ = now - static_cast<std::int64_t>(positionMs * 1000);
  }
}

std::uint64_t RunClock::DueUs(double positionMs) const {
  const double due = static_cast<double>(anchorUs_) + positionMs * 1000;
  return due > 0 ? static_cast<std::uint64_t>(due) : 0;
}
