// Headless commands whose input needs more memory than there is: exit 1 with one line on
// standard error, as --print does, never an abort.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/headless_import_midnam.h"
#include "app/headless_print.h"
#include "app/headless_voice_list.h"
#include "app/program_state.h"
#include "base/settings.h"
#include "support/memory_limit.h"
#include "support/program_folder.h"

namespace {

namespace fs = std::filesystem;
using Command = int (*)(const std::vector<std::string>&, std::FILE*, std::FILE*);

struct HeadlessMemoryTest : ProgramFolderTest {
  // `count` copies of `line` after `head`, and `tail`.
  std::string Write(const std::string& name, const std::string& head, const std::string& line, std::size_t count,
                    const std::string& tail = "") const {
    std::string text = head;
    text.reserve(head.size() + line.size() * count + tail.size());
    for (std::size_t i = 0; i < count; ++i) text += line;
    text += tail;
    std::ofstream(dir + name, std::ios::binary) << text;
    return dir + name;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(HeadlessMemoryTest, EveryCommandEndsWithOneLineAndExitOne) {
  if (!AddressSpaceCanBeLimited()) GTEST_SKIP() << "the address space of a sanitizer build cannot be limited";
  // Files of 40 MB whose lines become millions of strings.
  const std::string record = Write("big.ovk", "", "1;0;5;x;\r\n", 4'000'000);
  const std::string voices = Write("big.txt", "ORNAVEK DATA\r\n\r\n[PRG VOICES]\r\n", "0;P;\r\n", 7'000'000);
  const std::string midnam = Write(
      "big.midnam",
      "<?xml version=\"1.0\"?>\n<MIDINameDocument><MasterDeviceNames><Manufacturer>M</Manufacturer>"
      "<Model>X</Model><ChannelNameSet Name=\"S\"><PatchBank Name=\"B\"><PatchNameList>",
      "<Patch Number=\"0\" Name=\"P\" ProgramChange=\"0\"/>", 800'000,
      "</PatchNameList></PatchBank></ChannelNameSet></MasterDeviceNames></MIDINameDocument>\n");
  struct Case {
    const char* name;
    Command command;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"--export", RunHeadlessExport, {"--export", record, dir + "out.mid"}},
      {"--voice-list", RunHeadlessVoiceList, {"--voice-list", voices}},
      {"--import-midnam", RunHeadlessImportMidnam, {"--import-midnam", midnam, dir + "out.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outPath = dir + "stdout";
    const std::string errPath = dir + "stderr";
    EXPECT_TRUE(WithinMemory(48u << 20, [&] {
      std::FILE* out = std::fopen(outPath.c_str(), "w");
      std::FILE* err = std::fopen(errPath.c_str(), "w");
      const int code = c.command(c.args, out, err);
      std::fclose(out);
      std::fclose(err);
      return code == 1;
    }));
    const std::string said = Read(errPath);
    // Where the memory ran out decides the words (a file read, the XML reader, the lines
    // after them): one line that says so.
    EXPECT_EQ(said.rfind("ornavek: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("memory"), std::string::npos) << said;
    EXPECT_EQ(Read(outPath), "");
    EXPECT_FALSE(fs::exists(dir + "out.mid") || fs::exists(dir + "out.txt"));
  }
}

}  // namespace
