// Records: the replay listing and the export of a 5,000-line record.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/program_state.h"
#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "midi_io/ports.h"
#include "midi_system/virtual_midi.h"
#include "records/record_export.h"
#include "records/records.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 5000;

// Steps as a session of voice and message selections leaves them: voices of every kind,
// controllers, RPN/NRPN entries and sysex strings, in turn.
std::string BigRecord() {
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    const std::string ch = std::to_string(i % 16);
    const std::string n = std::to_string(i % 128);
    switch (i % 8) {
      case 0: text += "4;" + ch + ";" + n + ";1;" + n + ";Voice number " + std::to_string(i) + ";Pf;"; break;
      case 1: text += "1;" + ch + ";" + n + ";Program " + std::to_string(i) + ";"; break;
      case 2: text += "3;" + ch + ";1;" + n + ";Organ " + std::to_string(i) + ";"; break;
      case 3: text += "10;" + ch + ";7;" + n + ";Volume;"; break;
      case 4: text += "20;" + ch + ";0;0;" + std::to_string(i % 24) + ";Pitch Bend Range;"; break;
      case 5: text += "30;" + ch + ";1;8;" + n + ";Vibrato Rate;"; break;
      case 6:
        text += "50;Reverb " + std::to_string(i) + ";F0 43 10 4C 02 01 00 01 " + (i % 2 ? "10" : "11") + " F7;";
        break;
      default: text += "2;" + ch + ";8;" + n + ";Strings " + std::to_string(i) + ";"; break;
    }
    text += "\r\n";
  }
  return text;
}

struct Folder {
  std::string dir;
  std::string record;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "ovk-records-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern + "/";
    record = dir + "big.ovk";
    std::ofstream(record, std::ios::binary) << BigRecord();
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// What `--print` and the play button do with the record: read it, play it (no port open:
// the lines only), and the main thread takes the lines into the monitor list.
void BM_ReplayListing(benchmark::State& state) {
  ResetProgramState();
  Folder folder;
  gVoice.sendMsbLsb = true;
  std::size_t lines = 0;
  for (auto _ : state) {
    monitor::Clear();
    records::OvkRecord record;
    records::ReadRecordFile(record, folder.record);
    records::PlayRecord(record);
    lines = monitor::Count();
  }
  state.counters["lines"] = static_cast<double>(lines);
  ResetProgramState();
}
BENCHMARK(BM_ReplayListing)->Unit(benchmark::kMillisecond);

// The same to an open output port of the virtual backend, which records every message.
void BM_ReplayToAPort(benchmark::State& state) {
  ResetProgramState();
  Folder folder;
  virtualmidi::AddOutputDevice("Synth");
  midiio::ListOutputPorts(midiio::gOutputPorts);
  midiio::OpenOutputPort(0);
  gVoice.sendMsbLsb = true;
  for (auto _ : state) {
    monitor::Clear();
    virtualmidi::ClearSent();
    records::OvkRecord record;
    records::ReadRecordFile(record, folder.record);
    records::PlayRecord(record);
    monitor::Count();
  }
  state.counters["messages"] = static_cast<double>(virtualmidi::Sent(0).size());
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  ResetProgramState();
}
BENCHMARK(BM_ReplayToAPort)->Unit(benchmark::kMillisecond);

// What Convert and `--export` do: read the record, build the file, write it.
void BM_Export(benchmark::State& state) {
  ResetProgramState();
  Folder folder;
  gVoice.sendMsbLsb = true;
  const std::string out = folder.dir + "big.mid";
  for (auto _ : state) {
    records::OvkRecord record;
    records::ReadRecordFile(record, folder.record);
    std::string reason;
    if (!records::ExportRecord(record, out, reason)) state.SkipWithError(reason.c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
  ResetProgramState();
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
