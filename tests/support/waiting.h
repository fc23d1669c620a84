#pragma once
// Waiting in tests for something another thread or process does.
#include <chrono>
#include <thread>

#include "base/monitor_list.h"
#include "base/ui_seam.h"

namespace testwait {

// The usual bound for something that comes at once on an idle machine.
constexpr int kWaitMs = 10000;

// Polls `done` until it holds or `timeoutMs` has passed; true when it held.
template <typename Done>
bool WaitUntil(Done done, int timeoutMs = kWaitMs, int pollMs = 5) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

// The same on the main thread, running posted work and the monitor inbox between polls as
// the event loop would.
template <typename Done>
bool Pump(Done done, int timeoutMs = kWaitMs) {
  return WaitUntil(
      [&] {
        ui::RunPostedWork();
        monitor::ApplyInbox();
        return done();
      },
      timeoutMs, 2);
}

inline void PumpFor(int ms) {
  Pump([] { return false; }, ms);
}

}  // namespace testwait
