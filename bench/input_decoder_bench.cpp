// Decoding incoming short messages into monitor lines: OnInputNotify with its line
// formatting and the monitor append, the inbox applied as the main thread would.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "midi_system/midi_system.h"
#include "monitor/input_decoder.h"
#include "midi_io/ports.h"

namespace {

// A mix as a keyboard player with a clock running would send it.
constexpr std::array<std::uint32_t, 8> kWords{
    0x643C90, 0x003C80, 0x074BB0, 0x0000F8, 0x2000E0, 0x0005C0, 0x0000FE, 0x403E92,
};

void DecodeShortMessages(benchmark::State& state) {
  ResetShellState();
  monitor::Clear();
  std::uint32_t time = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    OnInputNotify(1, midisys::kMimData, 0, kWords[i & 7], time++);
    if ((++i & 4095) == 0) {
      monitor::ApplyInbox();
      // Keep the list from growing without bound over many iterations.
      if (monitor::Count() > 2'000'000) {
        state.PauseTiming();
        monitor::Clear();
        state.ResumeTiming();
      }
    }
  }
  monitor::ApplyInbox();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  monitor::Clear();
}
BENCHMARK(DecodeShortMessages);

// The filter down: clocks and sensing cost nothing but the check.
void FilteredRealTime(benchmark::State& state) {
  ResetShellState();
  midiio::gPortOptions.filter = true;
  monitor::Clear();
  std::uint32_t time = 0;
  for (auto _ : state) OnInputNotify(1, midisys::kMimData, 0, 0xF8, time++);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  ResetShellState();
}
BENCHMARK(FilteredRealTime);

}  // namespace

BENCHMARK_MAIN();
