// Lateness and drift of the MIDI system layer's 1 ms periodic timer over 10,000 periods.
// Tick k is due at start + (k + 1) ms, where start is read just before TimeSetEvent, so the
// figures include the start of the timer thread (an upper bound on the lateness).
// Counters: median and 99th-percentile lateness, the largest lateness, and the drift
// (mean lateness of the last 500 ticks minus that of the first 500): a timer that slept for
// relative periods would drift by its mean lateness per tick.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "midi_system/midi_system.h"

namespace {

constexpr int kTicks = 10000;
constexpr std::int64_t kPeriodNs = 1000000;
constexpr int kEdge = 500;

struct Run {
  std::vector<std::int64_t> times = std::vector<std::int64_t>(kTicks);
  std::atomic<int> count{0};
  std::atomic<std::uint32_t> id{0};
};

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Tick(std::uint32_t id, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
  auto* run = reinterpret_cast<Run*>(user);
  int index = run->count.load(std::memory_order_relaxed);
  if (index >= kTicks) return;
  run->times[index] = NowNs();
  run->count.store(index + 1, std::memory_order_release);
  if (index + 1 == kTicks) midisys::TimeKillEvent(id);
}

double Mean(const std::vector<double>& values, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += values[i];
  return sum / static_cast<double>(to - from);
}

void Measure(benchmark::State& state) {
  for (auto _ : state) {
    Run run;
    std::int64_t start = NowNs();
    std::uint32_t id = midisys::TimeSetEvent(1, 0, Tick, reinterpret_cast<std::uintptr_t>(&run),
                                             midisys::kTimePeriodic);
    if (id == 0) {
      state.SkipWithError("no timer");
      return;
    }
    while (run.count.load(std::memory_order_acquire) < kTicks)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<double> lateUs(kTicks);
    for (int k = 0; k < kTicks; ++k)
      lateUs[k] = static_cast<double>(run.times[k] - (start + (k + 1) * kPeriodNs)) / 1000.0;
    double drift = Mean(lateUs, kTicks - kEdge, kTicks) - Mean(lateUs, 0, kEdge);
    std::vector<double> sorted = lateUs;
    std::sort(sorted.begin(), sorted.end());
    state.counters["median_late_us"] = sorted[kTicks / 2];
    state.counters["p99_late_us"] = sorted[kTicks * 99 / 100];
    state.counters["min_late_us"] = sorted.front();
    state.counters["max_late_us"] = sorted.back();
    state.counters["drift_us"] = drift;
    state.counters["total_ms"] = static_cast<double>(run.times[kTicks - 1] - start) / 1e6;
  }
}
// Runs first: the fine slack, once requested, stays for the rest of the process.
void TimerLateness1msDefaultSlack(benchmark::State& state) {
  midisys::SelectBackend("virtual");
  Measure(state);
}
BENCHMARK(TimerLateness1msDefaultSlack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void TimerLateness1ms(benchmark::State& state) {
  midisys::SelectBackend("virtual");
  midisys::TimeBeginPeriod(1);
  Measure(state);
}
BENCHMARK(TimerLateness1ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
