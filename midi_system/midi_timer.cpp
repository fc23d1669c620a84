// The periodic timer of the MIDI system layer, shared by both backends: one thread per running
// timer, sleeping to absolute deadlines on the monotonic clock so that a late wake-up never
// shifts the ticks after it.

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "midi_system/midi_backend.h"

namespace midisys {
namespace {

constexpr std::uint32_t kPeriodMin = 1;
constexpr std::uint32_t kPeriodMax = 1000000;
constexpr std::int64_t kNsPerMs = 1000000;
// Longest single sleep: a kill from another thread is noticed within this time even when the
// period is long.
constexpr std::int64_t kSliceNs = 10 * kNsPerMs;
// Missed ticks are made up by calling the routine back to back, so that a tick counter stays
// equal to the elapsed milliseconds after the scheduler took the CPU away for a few ms (a
// common sight on virtual machines). Later than the larger of these two bounds (after a
// suspend, a debugger stop) the missed ticks are skipped instead of called in a long burst;
// the ticks stay on the original grid either way.
constexpr std::int64_t kCatchUpPeriods = 4;
constexpr std::int64_t kCatchUpNs = 50 * kNsPerMs;

struct Timer {
  std::uint32_t id = 0;
  TimerCallback callback = nullptr;
  std::uintptr_t user = 0;
  std::int64_t periodNs = 0;
  std::int64_t startNs = 0;  // the ticks are due at startNs + k * periodNs
  bool periodic = true;
  TimerClock clock{};
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct TimerTable {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<Timer>> timers;
  std::uint32_t lastId = 0;
};

// Never destroyed: timer threads may still run while the process exits.
TimerTable& Table() {
  static TimerTable* table = new TimerTable;
  return *table;
}

// Set by TimeBeginPeriod(1): every timer thread lowers its timer slack (50 us by default) to
// the minimum before its next sleep.
std::atomic<bool> gFineSlack{false};

std::atomic<std::uint64_t> gLateTicks{0};
constexpr std::int64_t kLateNs = kNsPerMs;

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUntilNs(std::int64_t deadlineNs) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
  deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

constexpr TimerClock kRealClock{MonotonicNs, SleepUntilNs};
std::atomic<const TimerClock*> gClock{&kRealClock};

void RunTimer(std::shared_ptr<Timer> timer) {
  // TimerSetEvent stores the thread object under the table lock; wait for it, so that a
  // routine that kills its own timer finds the thread it has to detach.
  { std::lock_guard<std::mutex> lock(Table().mutex); }
  bool fineSlack = false;
  const TimerClock clock = timer->clock;
  const std::int64_t period = timer->periodNs;
  std::int64_t deadline = timer->startNs + period;
  for (;;) {
    if (!fineSlack && gFineSlack.load(std::memory_order_relaxed)) {
      prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      fineSlack = true;
    }
    for (;;) {
      if (timer->stop.load(std::memory_order_acquire)) return;
      const std::int64_t now = clock.nowNs();
      if (now >= deadline) break;
      clock.sleepUntilNs(std::min(deadline, now + kSliceNs));
    }
    if (clock.nowNs() - deadline > kLateNs) gLateTicks.fetch_add(1, std::memory_order_relaxed);
    timer->callback(timer->id, 0, timer->user, 0, 0);
    if (!timer->periodic) {
      TimerKillEvent(timer->id);
      return;
    }
    // The next tick is due one period after this one was due, not after it ran: a late
    // wake-up shifts no tick after it.
    deadline += period;
    const std::int64_t late = clock.nowNs() - deadline;
    if (late > std::max(kCatchUpPeriods * period, kCatchUpNs)) deadline += (late / period + 1) * period;
  }
}

}  // namespace

// The timer's clock, so that a test's fake clock drives the due times of what is sent too.
std::uint64_t NowUs() { return static_cast<std::uint64_t>(gClock.load(std::memory_order_acquire)->nowNs() / 1000); }
std::uint64_t TimerLateTicks() { return gLateTicks.load(std::memory_order_relaxed); }

void SetTimerClock(const TimerClock* clock) {
  gClock.store(clock != nullptr ? clock : &kRealClock, std::memory_order_release);
}

Result TimerGetDevCaps(TimeCaps* caps) {
  if (caps == nullptr) return kInvalidParam;
  caps->periodMin = kPeriodMin;
  caps->periodMax = kPeriodMax;
  return kNoError;
}

Result TimerBeginPeriod(std::uint32_t period) {
  if (period < kPeriodMin || period > kPeriodMax) return kTimerNoCanDo;
  if (period == kPeriodMin) gFineSlack.store(true, std::memory_order_relaxed);
  return kNoError;
}

std::uint32_t TimerSetEvent(std::uint32_t delayMs, std::uint32_t, TimerCallback callback, std::uintptr_t user,
                            std::uint32_t flags) {
  if (callback == nullptr || delayMs < kPeriodMin || delayMs > kPeriodMax) return 0;
  if ((flags & ~kTimePeriodic) != 0) return 0;
  auto timer = std::make_shared<Timer>();
  timer->callback = callback;
  timer->user = user;
  timer->periodNs = static_cast<std::int64_t>(delayMs) * kNsPerMs;
  timer->periodic = (flags & kTimePeriodic) != 0;
  timer->clock = *gClock.load(std::memory_order_acquire);
  // Due times count from the call, not from whenever the new thread gets going.
  timer->startNs = timer->clock.nowNs();

  TimerTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Ids count up and skip 0 and live ids, so a killed id is not handed out again soon.
  do {
    ++table.lastId;
  } while (table.lastId == 0 || table.timers.count(table.lastId) != 0);
  timer->id = table.lastId;
  try {
    timer->thread = std::thread(RunTimer, timer);
  } catch (const std::system_error&) {
    return 0;
  }
  table.timers[timer->id] = timer;
  return timer->id;
}

Result TimerKillEvent(std::uint32_t timerId) {
  std::shared_ptr<Timer> timer;
  {
    TimerTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.timers.find(timerId);
    if (found == table.timers.end()) return kInvalidParam;
    timer = found->second;
    table.timers.erase(found);
  }
  timer->stop.store(true, std::memory_order_release);
  // A routine that kills its own timer runs on the timer's thread: that thread cannot join
  // itself, so it is let go and ends when the routine returns.
  if (timer->thread.get_id() == std::this_thread::get_id()) {
    timer->thread.detach();
  } else if (timer->thread.joinable()) {
    timer->thread.join();
  }
  return kNoError;
}

}  // namespace midisys
