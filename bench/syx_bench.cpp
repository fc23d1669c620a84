// Loading and listing a 10 MB .syx file (target: well under 0.5 s, lines in one batch).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/monitor_list.h"
#include "base/ui_seam.h"
#include "base/sysex_dumps.h"
#include "monitor/sysex_files.h"

namespace {

// This is 10,485,760 bytes, an exact multiple of 256, so the file holds 40,960 whole dumps and the
// last one ends with its F7.
constexpr std::size_t kFileSize = 10u << 20;

// 10 MB of 256-byte dumps: F0, 254 data bytes, F7.
const std::string& TenMegabyteFile() {
  // The static is filled on the first call only, so the benchmarks share one file, and each asks
  // for it before its timed loop.
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "ornavek-syx-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the modifiable string.
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    std::vector<char> bytes(kFileSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      std::size_t at = i % 256;
      // The mask keeps data bytes below 0x80, so none looks like a status: i = 20 gives 140 & 0x7F
      // = 12.
      bytes[i] = static_cast<char>(at == 0 ? 0xF0 : at == 255 ? 0xF7 : (i * 7) & 0x7F);
    }
    std::string file = dir + "/bench.syx";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); });
    return file;
  }();
  return path;
}

// Counts the view updates, to show that a listing arrives in one batch.
int gAppends = 0;
void CountAppends() {
  monitor::Listener listener;
  listener.onAppended = [](std::size_t, std::size_t) { ++gAppends; };
  monitor::SetListener(std::move(listener));
}

void BM_ListSysexFile(benchmark::State& state) {
  const std::string& path = TenMegabyteFile();
  CountAppends();
  std::size_t lines = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the last pass alone and not a sum.
    gAppends = 0;
    ListSysexFile(path, 81);
    lines = monitor::Count();  // the main thread takes the batch into the list
    // Count() stays in the timed part because taking the batch belongs to the cost; only the
    // emptying is left out.
    state.PauseTiming();
    monitor::Clear();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["batches"] = gAppends;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ListSysexFile)->Unit(benchmark::kMillisecond);

void BM_LoadSysexFile(benchmark::State& state) {
  const std::string& path = TenMegabyteFile();
  // LoadSysexFile takes no path, so the file dialog is replaced by one that answers at once.
  ui::Dialogs().openFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    return path;
  };
  std::size_t dumps = 0;
  for (auto _ : state) {
    LoadSysexFile();
    dumps = sysexdumps::Count();
    state.PauseTiming();
    sysexdumps::Clear();
    monitor::Clear();
    state.ResumeTiming();
  }
  ui::InstallDefaultSeam();
  state.counters["dumps"] = static_cast<double>(dumps);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_LoadSysexFile)->Unit(benchmark::kMillisecond);

// Syx Show of the same 10 MB once loaded.
void BM_ShowSysexDumps(benchmark::State& state) {
  const std::string& path = TenMegabyteFile();
  ui::Dialogs().openFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    return path;
  };
  // Loaded once outside the loop; the passes empty only the monitor list, so the dumps remain for
  // the next one.
  LoadSysexFile();
  ui::InstallDefaultSeam();
  CountAppends();
  std::size_t lines = 0;
  for (auto _ : state) {
    gAppends = 0;
    ShowSysexDumps();
    lines = monitor::Count();
    state.PauseTiming();
    monitor::Clear();
    state.ResumeTiming();
  }
  sysexdumps::Clear();
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["batches"] = gAppends;
}
BENCHMARK(BM_ShowSysexDumps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
