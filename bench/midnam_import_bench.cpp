// Importing MIDI Name Documents: all 454 documents of Debian's ardour-data in one process
// (the folder read once, then every document converted), the conversion alone over
// documents already in memory, and one document as `--import-midnam` does it (its folder
// read for the lent lists and banks).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "voices/midnam_import.h"
#include "voices/voice_directory.h"

namespace {

constexpr const char* kFolder = "/usr/share/ardour7/patchfiles/";

std::vector<std::string> Documents() {
  std::vector<std::string> paths;
  voices::GatherFiles(kFolder, paths, "*.midnam");
  return paths;
}

// Documents converted (the other 8 of 454 have no patches) and the voices and kits written.
void Count(benchmark::State& state, long documents, long voices) {
  state.counters["converted"] = static_cast<double>(documents);
  state.counters["voices"] = static_cast<double>(voices);
}

// From the files: the folder read once, then each document read and converted.
void BM_ImportAllDocuments(benchmark::State& state) {
  const std::vector<std::string> paths = Documents();
  if (paths.empty()) {
    state.SkipWithError("ardour-data is not installed");
    return;
  }
  long converted = 0;
  long voices = 0;
  for (auto _ : state) {
    converted = voices = 0;
    const voices::MidnamFolder folder = voices::ReadMidnamFolder(kFolder);
    for (const std::string& path : paths) {
      const auto bytes = ReadWholeFile(path);
      if (!bytes) std::abort();
      const voices::MidnamConversion c = voices::ConvertMidnam(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path, folder);
      converted += c.error.empty() ? 1 : 0;
      voices += c.voices + c.drumKits;
      benchmark::DoNotOptimize(c.text.data());
    }
  }
  Count(state, converted, voices);
}
BENCHMARK(BM_ImportAllDocuments)->Unit(benchmark::kMillisecond);

// The conversion alone: the documents in memory, the folder read before.
void BM_ConvertAllDocuments(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const std::string& path : Documents())
    if (const auto bytes = ReadWholeFile(path)) texts.emplace_back(bytes->begin(), bytes->end());
  if (texts.empty()) {
    state.SkipWithError("ardour-data is not installed");
    return;
  }
  const voices::MidnamFolder folder = voices::ReadMidnamFolder(kFolder);
  long converted = 0;
  long voices = 0;
  for (auto _ : state) {
    converted = voices = 0;
    for (const std::string& text : texts) {
      const voices::MidnamConversion c = voices::ConvertMidnam(text, "document.midnam", folder);
      converted += c.error.empty() ? 1 : 0;
      voices += c.voices + c.drumKits;
      benchmark::DoNotOptimize(c.text.data());
    }
  }
  Count(state, converted, voices);
}
BENCHMARK(BM_ConvertAllDocuments)->Unit(benchmark::kMillisecond);

// One document with its folder, as the command line and the window's command convert it:
// /0 a master document (Roland JV-1080, 1,668 patches), /1 the master that expansion
// documents fill most (E-mu HALO, 10,327 voices).
void BM_ImportOneDocument(benchmark::State& state) {
  const std::string path = std::string(kFolder) +
                           (state.range(0) == 0 ? "Roland_JV_1080.midnam" : "E_mu_Systems_HALO.midnam");
  long voices = 0;
  for (auto _ : state) {
    const voices::MidnamConversion c = voices::ConvertMidnamFile(path);
    if (!c.error.empty()) {
      state.SkipWithError(c.error.c_str());
      return;
    }
    voices = c.voices + c.drumKits;
    benchmark::DoNotOptimize(c.text.data());
  }
  Count(state, 1, voices);
}
BENCHMARK(BM_ImportOneDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Many banks in one document, as a hostile or generated file may have them: /0 20,000 banks
// of their own names, one patch each; /1 about 20 MB of banks that all have one name, ten
// patches each. Every bank is compared with the banks before it (the same bank reached from
// two name sets is one) and gets a group name of its own.
void BM_ManyBanks(benchmark::State& state) {
  const bool sameName = state.range(0) == 1;
  const int banks = sameName ? 16000 : 20000;
  const int patches = sameName ? 10 : 1;
  std::string xml =
      "<MIDINameDocument><MasterDeviceNames><Manufacturer>Acme</Manufacturer><Model>S</Model>"
      "<ChannelNameSet Name=\"All\">";
  for (int b = 0; b < banks; ++b) {
    const std::string name = sameName ? "Bank" : "Bank " + std::to_string(b);
    xml += "<PatchBank Name=\"" + name + "\"><MIDICommands><ControlChange Control=\"0\" Value=\"" +
           std::to_string(b % 128) + "\"/><ControlChange Control=\"32\" Value=\"" + std::to_string(b / 128 % 128) +
           "\"/></MIDICommands><PatchNameList>";
    for (int p = 0; p < patches; ++p)
      xml += "<Patch Number=\"" + std::to_string(p + 1) + "\" Name=\"Voice number " + std::to_string(p) +
             " of the bank that comes here\" ProgramChange=\"" + std::to_string(p) + "\"/>";
    xml += "</PatchNameList></PatchBank>";
  }
  xml += "</ChannelNameSet></MasterDeviceNames></MIDINameDocument>";
  long voices = 0;
  for (auto _ : state) {
    const voices::MidnamConversion c = voices::ConvertMidnam(xml, "many.midnam", voices::MidnamFolder{});
    voices = c.voices;
    benchmark::DoNotOptimize(c.text.data());
  }
  state.counters["bytes"] = static_cast<double>(xml.size());
  Count(state, 1, voices);
}
BENCHMARK(BM_ManyBanks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
