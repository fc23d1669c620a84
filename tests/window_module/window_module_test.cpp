// The window module against the program that loads it. This test program is linked as the
// program is (every object of the logic, exported), so what holds here holds for ornavek.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/startup.h"
#include "app/window_module.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "midi_io/ports.h"
#include "base/shell_state.h"
#include "midi_system/midi_system.h"
#include "support/smf_writer.h"

namespace {

namespace fs = std::filesystem;

// The functions and objects that the shared object at `path` defines for others, weak and
// unique ones (inline functions, template instances) left out.
std::vector<std::string> StrongDefinitions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string image = read.str();
  std::vector<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    const char* text = image.data() + sections[sections[i].sh_link].sh_offset;
    for (std::size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const Elf64_Sym& symbol = symbols[k];
      const int type = ELF64_ST_TYPE(symbol.st_info);
      if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_BIND(symbol.st_info) == STB_GLOBAL &&
          (type == STT_FUNC || type == STT_OBJECT || type == STT_TLS))
        names.push_back(text + symbol.st_name);
    }
  }
  return names;
}

struct WindowModule : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-window-module-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Runs the loader; returns its exit code and what it wrote on its error stream.
  std::pair<int, std::string> Run(const std::string& module, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::FILE* err = std::tmpfile();
    const int code = RunWindowModule(module, static_cast<int>(args.size()), argv.data(), err);
    std::string text(static_cast<std::size_t>(std::ftell(err)), '\0');
    std::rewind(err);
    text.resize(std::fread(text.data(), 1, text.size(), err));
    std::fclose(err);
    return {code, text};
  }
};

// One copy of the program state: the windows use the state this program set before it
// loaded them, and what they did is in this program's state afterwards.
TEST_F(WindowModule, TheWindowsRunOnTheLoadingProgramsState) {
  const std::string song = dir + "song.mid";
  smfw::Track track;
  track.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End();
  ASSERT_TRUE(smfw::WriteFile(song, smfw::File(0, 96, {track})));
  SetProgramDirectory(dir);  // the windows' settings file is made where this copy says

  const auto [code, errors] = Run(ORNAVEK_WINDOW_MODULE, {"ornavek", "--virtual-ports", "Shared In;Shared Out",
                                                          "--screenshot", dir + "window.png", song});
  EXPECT_EQ(code, 0) << errors;
  EXPECT_TRUE(fs::exists(dir + "window.png"));
  EXPECT_TRUE(fs::exists(dir + "OVKPreferences.dat"));
  EXPECT_EQ(gCommandLineFile, song);
  EXPECT_STREQ(midisys::CurrentBackend(), "virtual");
  EXPECT_EQ(gInputPorts.items, std::vector<std::string>{"Shared In"});
  EXPECT_EQ(gOutputPorts.items, std::vector<std::string>{"Shared Out"});
  const std::vector<std::string> lines = monitor::AllTexts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), song);
  SetProgramDirectory("");
}

// Every piece of the logic exists once, in the program: the module defines none of the
// program's functions and objects (a second copy would be hidden behind the program's, and
// its static constructors and destructors would run on the program's objects once more).
TEST_F(WindowModule, TheModuleDefinesNothingThatTheProgramDefines) {
  Dl_info self{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&RunWindowModule), &self), 0);
  const std::vector<std::string> defined = StrongDefinitions(ORNAVEK_WINDOW_MODULE);
  ASSERT_GT(defined.size(), 10u);  // its own widgets, and the entry
  std::vector<std::string> twice;
  for (const std::string& name : defined) {
    Dl_info where{};
    void* found = ::dlsym(RTLD_DEFAULT, name.c_str());
    if (found && ::dladdr(found, &where) != 0 && where.dli_fbase == self.dli_fbase) twice.push_back(name);
  }
  EXPECT_EQ(twice, std::vector<std::string>{});
  EXPECT_NE(std::find(defined.begin(), defined.end(), "OrnavekWindowMain"), defined.end());
}

TEST_F(WindowModule, AModuleThatCannotBeLoadedIsNamedAndEndsWithOne) {
  struct Case {
    std::string module;
    std::string reason;  // in the error line
  };
  const Case cases[] = {
      {dir + "ornavek_window.so", dir + "ornavek_window.so: cannot open shared object file"},
      {"libm.so.6", "undefined symbol: OrnavekWindowMain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const auto [code, errors] = Run(c.module, {"ornavek"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(errors.rfind("ornavek: the window code cannot be loaded: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_EQ(errors.back(), '\n');
  }
}

}  // namespace
