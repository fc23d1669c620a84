// Voice lists: loading a list of 10,000 voices (the three lists filled), a group choice on
// it, and "Load Voice List" over a folder of 500 marked voice-list files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/headless_voice_list.h"
#include "app/program_state.h"
#include "app/voice_window.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVoices = 10000;
constexpr int kFiles = 500;

const char* const kCategories[] = {"Pf", "Cp", "Or", "Gt", "Ba", "St", "En", "Br",
                                   "Rd", "Pi", "Ld", "Pd", "Fx", "Et", "Pc", "Se"};

std::string TempFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// 10,000 MSB LSB PRG voices, 16 program groups and 16 category groups,
// 50 drum kits, 100 controllers and 100 sysex entries.
std::string BigVoiceList() {
  std::string text = "ORNAVEK DATA\r\nA voice list of 10,000 voices\r\n\r\n[MIN MAX VOICEGROUPS]\r\n";
  for (int g = 0; g < 16; ++g)
    text += std::to_string(g * 8) + ";" + std::to_string(g * 8 + 7) + ";Family " + std::to_string(g) + ";\r\n";
  for (const char* category : kCategories) text += std::string(category) + ";;Category " + category + ";\r\n";
  text += "\r\n[MSB LSB PRG VOICES]\r\n";
  for (int v = 0; v < kVoices; ++v) {
    const int program = v % 128;
    // Half the voices carry a category (groups choose them by it), half do not (groups
    // choose them by their program).
    text += std::to_string(v / 128 % 128) + ";" + std::to_string(v / 16384) + ";" + std::to_string(program) +
            ";Voice number " + std::to_string(v) + ";";
    if (v % 2 == 0) text += std::string(kCategories[program / 8]) + ";";
    text += "\r\n";
  }
  text += "\r\n[MSB LSB PRG DRUMKITS]\r\n";
  for (int k = 0; k < 50; ++k) text += "127;0;" + std::to_string(k) + ";Kit " + std::to_string(k) + ";\r\n";
  text += "\r\n[CONTROLLERS]\r\n";
  for (int c = 0; c < 100; ++c) text += std::to_string(c) + ";Controller " + std::to_string(c) + ";\r\n";
  text += "\r\n[SYSEX DEFAULT NAME]\r\n";
  for (int s = 0; s < 100; ++s) {
    if (s % 10 == 0) text += "[GROUP];Group " + std::to_string(s / 10) + ";\r\n";
    text += "F0 43 10 4C 08 00 NN 40 F7;7F;Sysex " + std::to_string(s) + ";\r\n";
  }
  return text;
}

struct BigList {
  std::string dir = TempFolder("ovk-bench-voices");
  std::string path = dir + "big.txt";
  BigList() { WriteFile(path, BigVoiceList()); }
  ~BigList() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const BigList& Big() {
  static const BigList big;
  return big;
}

void BM_LoadVoiceList(benchmark::State& state) {
  ResetProgramState();
  for (auto _ : state) {
    if (voices::LoadVoiceList(Big().path) != 1) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(gVoice.voiceList.items.data());
  }
  state.counters["voices"] = static_cast<double>(gVoice.voiceList.items.size());
  state.counters["groups"] = static_cast<double>(gVoice.groupCombo.items.size());
  state.counters["tree_items"] = static_cast<double>(gVoice.messageTree.size());
}
BENCHMARK(BM_LoadVoiceList)->Unit(benchmark::kMillisecond);

// A program-range group (arg 0) or a category group (arg 1) of the 10,000 voices.
void BM_SelectVoiceGroup(benchmark::State& state) {
  ResetProgramState();
  if (voices::LoadVoiceList(Big().path) != 1) state.SkipWithError("not loaded");
  const int group = state.range(0) == 0 ? 3 : 16 + 3;
  for (auto _ : state) {
    voices::SelectVoiceGroup(group);
    benchmark::DoNotOptimize(voices::gVoiceList.entries.data());
  }
  state.counters["shown"] = static_cast<double>(voices::gVoiceList.entries.size());
}
BENCHMARK(BM_SelectVoiceGroup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 500 copies of a 128-voice list, marked on the first line (arg 0) or only on the last
// line, so that every file is read to its end (arg 1).
struct Folder {
  std::string dir;
  explicit Folder(bool markLast) : dir(TempFolder("ovk-bench-folder")) {
    std::string voices = "\r\n[PRG VOICES]\r\n";
    for (int p = 0; p < 128; ++p) voices += std::to_string(p) + ";General MIDI program " + std::to_string(p) + ";\r\n";
    const std::string text = markLast ? "Title\r\n" + voices + "\r\nORNAVEK DATA\r\n" : "ORNAVEK DATA\r\n" + voices;
    for (int f = 0; f < kFiles; ++f) WriteFile(dir + "list " + std::to_string(f) + ".txt", text);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void PrepareFolder(const Folder& folder) {
  ResetProgramState();
  SetProgramDirectory(folder.dir);
  gSettings.SetText(SettingsText::VoiceDirectory, folder.dir);
}

// The first press: the folder is listed, then every file is checked for the marker.
void BM_LoadVoiceListFirstPress(benchmark::State& state) {
  const Folder folder(state.range(0) == 1);
  PrepareFolder(folder);
  for (auto _ : state) {
    voices::FreeVoiceListFiles();
    ClickLoadVoiceList();
  }
  state.counters["files"] = static_cast<double>(gVoice.voiceList.items.size());
  SetProgramDirectory("");
}
BENCHMARK(BM_LoadVoiceListFirstPress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Later presses: the gathered list is only checked for the marker again.
void BM_LoadVoiceListAgain(benchmark::State& state) {
  const Folder folder(state.range(0) == 1);
  PrepareFolder(folder);
  ClickLoadVoiceList();
  for (auto _ : state) ClickLoadVoiceList();
  state.counters["files"] = static_cast<double>(gVoice.voiceList.items.size());
  SetProgramDirectory("");
}
BENCHMARK(BM_LoadVoiceListAgain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// `--voice-list`'s check of a list whose section header comes again in N blocks: every
// repeat is named on standard error. The time grows with N, not with N squared.
void BM_CheckRepeatedHeaders(benchmark::State& state) {
  std::string text = "ORNAVEK DATA\r\n\r\n[PRG VOICES]\r\n0;Piano;\r\n\r\n";
  for (int64_t b = 0; b < state.range(0); ++b) text += "[CONTROLLERS]\r\n7;Volume;\r\n\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(CheckVoiceList(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckRepeatedHeaders)
    ->Arg(35000)
    ->Arg(70000)
    ->Arg(140000)
    ->Arg(280000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
