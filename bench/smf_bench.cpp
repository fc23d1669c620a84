// MIDI file playback and reading.
//   smf_bench                               the playback tick
//   ORNAVEK_BENCH_SMF=FILE smf_bench        also reading FILE from memory, with and without listing
//   ORNAVEK_BENCH_SMF=A:B:C smf_bench       the same for each file, side by side (each named by its size in MiB)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/shell_state.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"

namespace {

// The tick with nothing due: the next event lies far in the future.
void BM_TickNothingDue(benchmark::State& state) {
  smf::gFileEvents = {{0x7FFFFFFF, 0x90, 60, 100}};
  smf::gMsPerTick = 1.0f;
  gPlaybackTicks = 1;
  for (auto _ : state) smf::PlaybackTick();
  benchmark::DoNotOptimize(gPlaybackTicks.load());
  smf::gFileEvents.clear();
  gPlaybackTicks = 0;
}
BENCHMARK(BM_TickNothingDue);

void CountLine(void* user, std::string_view text, std::int32_t, bool) {
  *static_cast<std::size_t*>(user) += text.size();
}

void BM_ReadFromMemory(benchmark::State& state, const std::vector<std::uint8_t>* bytes, bool listing) {
  smf::EventList events;
  std::size_t textBytes = 0;
  smf::ListingSink sink{&CountLine, &textBytes};
  for (auto _ : state) {
    smf::ReadMidiData(*bytes, events, listing ? &sink : nullptr);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
  state.counters["events"] = static_cast<double>(events.size());
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<std::vector<std::uint8_t>> files;
  if (const char* paths = std::getenv("ORNAVEK_BENCH_SMF")) {
    std::string_view rest = paths;
    files.reserve(rest.size());
    while (!rest.empty()) {
      const std::string path(rest.substr(0, rest.find(':')));
      rest.remove_prefix(std::min(rest.size(), path.size() + 1));
      auto bytes = ReadWholeFile(path);
      if (!bytes || bytes->empty()) continue;
      const std::vector<std::uint8_t>* file = &files.emplace_back(std::move(*bytes));
      const std::string size = std::to_string(file->size() >> 20) + "MB";
      benchmark::RegisterBenchmark(("BM_ReadFromMemory/events/" + size).c_str(), BM_ReadFromMemory, file, false)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_ReadFromMemory/events+listing/" + size).c_str(), BM_ReadFromMemory, file, true)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
