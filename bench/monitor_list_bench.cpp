// Appending 1,000,000 lines to the monitor model from a second thread while the main
// thread applies the inbox, and the memory each line costs beyond its text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/monitor_list.h"

namespace {

constexpr std::size_t kLines = 1'000'000;
constexpr char kText[] = "Channel \t0\tNote On   \t60\tVelocity\t100";

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

void AppendMillionFromSecondThread(benchmark::State& state) {
  const std::size_t textBytes = kLines * (sizeof(kText) - 1);
  double modelPerLine = 0, residentPerLine = 0;
  bool firstRun = true;
  for (auto _ : state) {
    state.PauseTiming();
    monitor::Clear();
    long before = ResidentBytes();
    state.ResumeTiming();
    std::thread writer([] {
      for (std::size_t i = 0; i < kLines; ++i) {
        monitor::Append(kText);
        monitor::SelectLast();
      }
    });
    while (monitor::Count() < kLines) std::this_thread::yield();
    writer.join();
    monitor::ApplyInbox();
    state.PauseTiming();
    modelPerLine = (double(monitor::MemoryUsed()) - double(textBytes)) / kLines;
    // Only the first run starts from a heap that holds no freed lines of an earlier run.
    if (firstRun) residentPerLine = (double(ResidentBytes() - before) - double(textBytes)) / kLines;
    firstRun = false;
    state.ResumeTiming();
  }
  state.counters["model_bytes_per_line_beyond_text"] = modelPerLine;
  state.counters["rss_bytes_per_line_beyond_text"] = residentPerLine;
  monitor::Clear();
}
BENCHMARK(AppendMillionFromSecondThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
