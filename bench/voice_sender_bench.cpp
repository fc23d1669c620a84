// The audition's tick when nothing is due: what the timer thread pays every millisecond
// between two events of the pattern.
#include <benchmark/benchmark.h>

#include "base/shell_state.h"
#include "midi_io/ports.h"
#include "midi_system/midi_system.h"
#include "midi_system/virtual_midi.h"
#include "voices/voice_sender.h"

namespace {

void BM_AuditionTickNothingDue(benchmark::State& state) {
  virtualmidi::Reset();
  const std::uint32_t device = virtualmidi::AddOutputDevice("Bench Out");
  midisys::Handle handle = 0;
  if (midisys::OutOpen(&handle, device, nullptr, 0, 0) != midisys::kNoError) {
    state.SkipWithError("no output");
    return;
  }
  gOutputHandle = handle;
  // No timer: the benchmark calls the tick itself.
  virtualmidi::FailCall(virtualmidi::Call::TimeSetEvent, midisys::kNoMemory, -1);
  const smf::EventList list = {{0x7FFFFFFF, 0x90, 60, 100}};
  gAuditionScale = 1.0f;
  PlayAudition(list);
  gAuditionTicks = 1;
  for (auto _ : state) AuditionTick();
  benchmark::DoNotOptimize(gAuditionTicks.load());
  ResetVoiceSender();
  gOutputHandle = 0;
  midisys::OutClose(handle);
  virtualmidi::Reset();
}
BENCHMARK(BM_AuditionTickNothingDue);

}  // namespace

BENCHMARK_MAIN();
