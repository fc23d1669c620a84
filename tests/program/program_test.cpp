// The program itself, run as a user would run it, without any display: the headless
// commands on the test fixtures (the fuzz seeds and files made here), special files among
// them. Built with the sanitizers, these runs are the sanitizers' view of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/midi_readers.h"
#include "support/smf_writer.h"

namespace {

namespace fs = std::filesystem;

// The exit code stays -1 when the shell could not be started or did not end normally, which no
// expected code matches.
struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output (and standard error, unless kept apart)
  std::string errors;  // standard error when kept apart
};

// Makes one shell word of any text without a null byte. Inside single quotes only the quote itself
// is special, so it is closed, escaped and reopened: it's becomes 'it'\''s'. Blanks and line
// breaks pass unchanged, which the test of a path with a line break relies on.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A missing file gives the empty text, so the checks on its content fail without an exception.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The folder of the built program, given by the build as a macro. It also serves as the source for
// the tests that copy the program and its window module elsewhere.
const std::string kProgramDir = std::string(ORNAVEK_BINARY_DIR) + "/app/gui/";

// Runs the program without any display. With `apart`, standard error goes to its own text;
// `environment` is put before the program ("NAME=value ..."). A run that hangs is stopped
// after a minute (exit code 124).
ProgramRun RunProgram(const std::string& arguments, bool apart = false, const std::string& environment = "",
                      const std::string& program = kProgramDir + "ornavek") {
  // The process id keeps test processes that run at the same time from writing to one another's
  // error file.
  const std::string errors = (fs::temp_directory_path() / ("ovk-program-err-" + std::to_string(::getpid()))).string();
  // The display variables are removed first and `environment` follows, so a test can still set
  // QT_QPA_PLATFORM itself. `arguments` goes to the shell as it is: callers quote their paths, and
  // can add a redirection such as >/dev/full.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + environment + " timeout 60 " +
                              Quote(program) + " " + arguments + (apart ? " 2>" + Quote(errors) : std::string(" 2>&1"));
  ProgramRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  // The output is read to its end before pclose waits for the program. In the other order a
  // listing larger than the pipe would block the writer for good.
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  // This is the shell's status, which passes on the code of the command it ran.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (apart) {
    run.errors = ReadText(errors);
    fs::remove(errors);
  }
  return run;
}

// A line break ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b", and the
// empty text gives no lines. A last line without its break is still returned.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(Program, WithoutADisplayItSaysSo) {
  ProgramRun run = RunProgram("");
  EXPECT_EQ(run.exitCode, 1);
  // The streams are merged in this run, so the check does not say which of them carries the
  // message.
  EXPECT_NE(run.output.find("no display"), std::string::npos) << run.output;
}

TEST(Program, HelpAndVersionNeedNoDisplay) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    ProgramRun run = RunProgram(option, true);
    EXPECT_EQ(run.exitCode, 0);
    // Help that was asked for belongs on standard output, so the error text must be empty; a usage
    // error below is the reverse.
    EXPECT_EQ(run.errors, "");
    for (const char* command :
         {"--print FILE", "--print-values FILE", "--export RECORD.ovk OUT.mid", "--voice-list FILE",
          "--import-midnam IN.midnam", "--monitor", "--list-ports", "--version", "--midi-backend", "--virtual-ports",
          "--screenshot", "--send-msb-lsb", "--zero-based-prg", "--group K", "--thru"})
      EXPECT_NE(run.output.find(command), std::string::npos) << command;
    EXPECT_NE(run.output.find("Exit status"), std::string::npos);
  }
  ProgramRun version = RunProgram("--version", true);
  EXPECT_EQ(version.exitCode, 0);
  // The version macro is a string literal that the compiler joins with its neighbours, so the
  // whole output is compared, line break included.
  EXPECT_EQ(version.output, "ornavek " ORNAVEK_VERSION "\n");
  EXPECT_EQ(version.errors, "");
}

TEST(Program, AUsageErrorExitsTwoWithTheUsageOnStandardError) {
  ProgramRun run = RunProgram("--no-such-option", true);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "");
  // rfind with position 0 can match only at the start, so this tests a prefix: the reason comes
  // first and the usage follows on the next line.
  EXPECT_EQ(run.errors.rfind("ornavek: unknown option: --no-such-option\nusage: ornavek ", 0), 0u) << run.errors;
  for (const char* command : {"--voice-list", "--import-midnam", "--export", "--monitor", "--help"})
    EXPECT_NE(run.errors.find(command), std::string::npos) << command;
}

TEST(Program, PrintNeedsAFile) {
  for (const char* option : {"--print", "--print-values"}) {
    ProgramRun run = RunProgram(option);
    EXPECT_EQ(run.exitCode, 2) << option;
    EXPECT_NE(run.output.find("usage: ornavek --print FILE"), std::string::npos) << run.output;
  }
}

TEST(Program, PrintRunsWithoutADisplayAndLeavesNoSettingsFile) {
  const auto dir = fs::temp_directory_path() / "ovk-print-test";
  fs::create_directories(dir);
  const auto file = dir / "notes.txt";
  std::ofstream(file) << "not a MIDI file\n";
  const auto settings = fs::path(ORNAVEK_BINARY_DIR) / "app/gui/OVKPreferences.dat";
  // A settings file may already lie beside the program from an earlier window start, so the test
  // compares before and after instead of demanding that there is none.
  const bool hadSettings = fs::exists(settings);

  ProgramRun run = RunProgram("--print " + Quote(file.string()));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("display"), std::string::npos) << run.output;
  // A missing file is no error for the print commands either: they end with 0, as they do for the
  // text file above.
  run = RunProgram("--print-values " + Quote((dir / "missing.mid").string()));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(fs::exists(settings), hadSettings);
  fs::remove_all(dir);
}

TEST(Program, PrintValuesListsAMidiFileWithItsTickTimes) {
  const auto dir = fs::temp_directory_path() / "ovk-print-midi";
  fs::create_directories(dir);
  const std::string song = (dir / "song.mid").string();
  smfw::Track track;
  // Times are the ticks since the previous event, so the note ends at tick 480, one quarter note
  // at 480 PPQN.
  track.Event(0, {0x90, 60, 100}).Event(480, {0x80, 60, 0}).End();
  ASSERT_TRUE(smfw::WriteFile(song, smfw::File(0, 480, {track})));

  ProgramRun plain = RunProgram("--print " + Quote(song));
  ProgramRun values = RunProgram("--print-values " + Quote(song));
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(values.exitCode, 0);
  EXPECT_EQ(plain.output.rfind(song + "\n", 0), 0u) << plain.output;
  // The path line belongs to no tick, so its value column is empty and the line starts with the
  // tab.
  EXPECT_EQ(values.output.rfind("\t" + song + "\n", 0), 0u) << values.output;
  // The line break in front makes 480 the start of a line, where the tick time stands, and not a
  // number further along.
  EXPECT_NE(values.output.find("\n480\t"), std::string::npos) << values.output;
  EXPECT_EQ(plain.output.back(), '\n');
  fs::remove_all(dir);
}

// A big file is listed on several threads and written in order: its listing is its
// tracks' lines one after the other, as a small file of the same events lists them. A
// listing that cannot be written fails with the reason, for a small file and a big one.
TEST(Program, ABigMidiFileListsInOrderAndAFullDiskFailsThePrint) {
  const auto dir = fs::temp_directory_path() / ("ovk-print-big-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Adds six events. The raw bytes are a delta of 1 and two data bytes without a status byte, so
  // they run on under the 0x90 before them: running status, a note on with velocity 0.
  auto block = [](smfw::Track& track) {
    track.Event(1, {0x90, 60, 100}).Raw({1, 60, 0}).Event(2, {0xB1, 7, 99}).Event(0, {0xC2, 5});
    track.Event(3, {0xE3, 0, 64}).Text(0, 0x05, "la");
  };
  // One track with one block, whose listing becomes the pattern for the big file's expected text.
  smfw::Track once;
  once.Text(0, 0x03, "A");
  block(once);
  once.End();
  const std::string small = (dir / "small.mid").string();
  ASSERT_TRUE(smfw::WriteFile(small, smfw::File(1, 96, {once})));
  // Two tracks of 2.6 MB each: the file is listed in pieces.
  std::vector<smfw::Track> tracks(2);
  for (int t = 0; t < 2; ++t) {
    tracks[t].Text(0, 0x03, t == 0 ? "A" : "B");
    // A block takes 4 + 3 + 4 + 3 + 4 + 6 = 24 bytes, so 110000 of them make 2,640,000 bytes a
    // track.
    for (int i = 0; i < 110000; ++i) block(tracks[t]);
    tracks[t].End();
  }
  const std::string big = (dir / "big.mid").string();
  ASSERT_TRUE(smfw::WriteFile(big, smfw::File(1, 96, tracks)));
  // The two tracks come to about 5,280,000 bytes, just above the 5,242,880 tested here. Fewer
  // blocks would fail this check before the listing is compared.
  ASSERT_GT(fs::file_size(big), std::uintmax_t{5} << 20);

  const std::vector<std::string> lines = SplitLines(RunProgram("--print " + Quote(small), true).output);
  ASSERT_EQ(lines.size(), 10u);  // path, header, name, 6 events, End of Track
  // The path and the header differ from the small file's, so they are written out; the track lines
  // below are taken from the small listing.
  std::string expected = big + "\n" + "MIDI File Format = 1\tNumber Of Tracks = 2\t96 PPQN Division\n";
  std::string events;
  for (std::size_t i = 3; i < 9; ++i) events += lines[i] + "\n";
  for (const char* name : {"A", "B"}) {
    // The name line ends in the one-letter name "A", so replacing its last character gives the
    // line for either track.
    expected += std::string(lines[2]).replace(lines[2].size() - 1, 1, name) + "\n";
    for (int i = 0; i < 110000; ++i) expected += events;
    expected += lines[9] + "\n";
  }
  ProgramRun listed = RunProgram("--print " + Quote(big), true);
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of text.
  EXPECT_TRUE(listed.output == expected) << listed.output.size() << " bytes instead of " << expected.size();

  for (const std::string& file : {small, big}) {
    // On Linux each write to /dev/full fails with "no space left". The redirection stands among
    // the arguments, and standard error is kept apart so that the reason can still be read.
    ProgramRun full = RunProgram("--print " + Quote(file) + " >/dev/full", true);
    EXPECT_EQ(full.exitCode, 1) << file;
    EXPECT_EQ(full.errors, "ornavek: cannot write the standard output: No space left on device\n") << file;
  }
  fs::remove_all(dir);
}

// A folder with copies of the program and, when asked, its window module, as a user installs
// them: the program finds the module beside itself, and a window start's settings file lands
// there.
struct InstalledProgram : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-installed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  // The error_code overload is used so that a folder which cannot be removed does not throw out of
  // the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Copies are used so that the tests can leave the module out, and so that files written beside
  // the program land in the temporary folder and not in the build.
  void Install(bool withModule) {
    fs::copy_file(kProgramDir + "ornavek", dir + "ornavek");
    if (withModule) fs::copy_file(kProgramDir + "ornavek_window.so", dir + "ornavek_window.so");
  }
};

// The libraries the dynamic loader starts (LD_DEBUG=libs) in a run, in its error text.
bool LoadsLibrary(const ProgramRun& run, const std::string& name) {
  // The run must have been made with `apart` and LD_DEBUG=libs. The slash before the name anchors
  // it to the start of a file name, as in "calling init: /lib/libc.so.6".
  for (const std::string& line : SplitLines(run.errors))
    if (line.find("calling init: ") != std::string::npos && line.find("/" + name) != std::string::npos) return true;
  return false;
}

TEST_F(InstalledProgram, HeadlessCommandsLoadNoWindowLibraryAndAWindowStartDoes) {
  Install(true);
  const std::string song = dir + "song.mid";
  smfw::Track track;
  track.Event(0, {0x90, 60, 100}).Event(480, {0x80, 60, 0}).End();
  ASSERT_TRUE(smfw::WriteFile(song, smfw::File(0, 480, {track})));
  const std::string voices = std::string(ORNAVEK_SOURCE_DIR) + "/voices/lists/General MIDI.txt";
  for (const std::string& command :
       {"--print " + Quote(song), "--print-values " + Quote(song), "--voice-list " + Quote(voices)}) {
    SCOPED_TRACE(command);
    ProgramRun run = RunProgram(command, true, "LD_DEBUG=libs", dir + "ornavek");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.output.empty());
    // Finding libc shows that the loader's report is there and has the expected form. Without it
    // the two checks for Qt below would also pass on an empty text.
    EXPECT_TRUE(LoadsLibrary(run, "libc.so.6")) << run.errors;
    EXPECT_FALSE(LoadsLibrary(run, "libQt6Core.so.6")) << run.errors;
    // Wider than the check before it: no Qt library may even be searched for, let alone started.
    EXPECT_EQ(run.errors.find("libQt"), std::string::npos);
  }
  // The offscreen platform lets Qt open a window without a display. The screenshot gives the run a
  // result to check, and the program ends by itself afterwards.
  ProgramRun window = RunProgram("--midi-backend virtual --screenshot " + Quote(dir + "window.png"), true,
                                 "LD_DEBUG=libs QT_QPA_PLATFORM=offscreen", dir + "ornavek");
  EXPECT_EQ(window.exitCode, 0);
  EXPECT_EQ(window.output, "");
  EXPECT_TRUE(LoadsLibrary(window, "libQt6Widgets.so.6"));
  // The eight bytes are the signature that starts each PNG file, so a picture was really written.
  EXPECT_EQ(ReadText(dir + "window.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(fs::exists(dir + "OVKPreferences.dat"));
}

// The layout of an install: bin/, the module in lib/ornavek/, share/ornavek/. The window start
// finds the module there and keeps the settings in the user's folders, none beside itself.
TEST_F(InstalledProgram, AnInstallsLayoutFindsItsModuleAndKeepsTheSettingsInTheUsersFolders) {
  fs::create_directories(dir + "usr/bin");
  fs::create_directories(dir + "usr/lib/ornavek");
  fs::create_directories(dir + "usr/share/ornavek");
  fs::copy_file(kProgramDir + "ornavek", dir + "usr/bin/ornavek");
  fs::copy_file(kProgramDir + "ornavek_window.so", dir + "usr/lib/ornavek/ornavek_window.so");
  // HOME and XDG_CONFIG_HOME point into the temporary folder, so the real user's settings stay
  // untouched. XDG_DATA_HOME is set but empty, which counts as unset, so the data folders are
  // expected under HOME in .local/share.
  const std::string env = "QT_QPA_PLATFORM=offscreen HOME=" + Quote(dir + "home") +
                          " XDG_CONFIG_HOME=" + Quote(dir + "config") + " XDG_DATA_HOME=";
  ProgramRun run = RunProgram("--midi-backend virtual --screenshot " + Quote(dir + "window.png"), true, env,
                              dir + "usr/bin/ornavek");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(ReadText(dir + "window.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(fs::file_size(dir + "config/ornavek/OVKPreferences.dat"), 3195u);
  EXPECT_TRUE(fs::is_directory(dir + "home/.local/share/ornavek/OVK"));
  EXPECT_TRUE(fs::is_directory(dir + "home/.local/share/ornavek/voices"));
  // bin/ is writable in this test, so the missing file shows a choice of place and not a refused
  // write.
  EXPECT_FALSE(fs::exists(dir + "usr/bin/OVKPreferences.dat"));
}

TEST_F(InstalledProgram, WithoutItsWindowModuleAWindowStartSaysSoAndEndsWithOne) {
  Install(false);
  ProgramRun run = RunProgram("--midi-backend virtual", true, "QT_QPA_PLATFORM=offscreen", dir + "ornavek");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "");
  // The part after the path is the dynamic loader's own wording for a missing file; the path shows
  // that the module was looked for beside the program.
  EXPECT_EQ(run.errors, "ornavek: the window code cannot be loaded: " + dir +
                            "ornavek_window.so: cannot open shared object file: No such file or directory\n");
  // The headless commands need no module.
  EXPECT_EQ(RunProgram("--print " + Quote(dir + "none.mid"), true, "", dir + "ornavek").exitCode, 0);
}

// The files the headless commands are run on: every fuzz seed, and files that a user trips
// over, made here.
// The record commands as a script uses them: a listing with record positions, and an
// export that other MIDI file readers take.
TEST(Program, PrintsAndExportsARecord) {
  const auto dir = std::filesystem::temp_directory_path() / "ovk-program-record";
  std::filesystem::create_directories(dir);
  const std::string record = (dir / "state.ovk").string();
  const std::string song = (dir / "state.mid").string();
  // The first line is a program with its bank, the second a controller. They become positions 0
  // and 1 in the listing below.
  std::ofstream(record, std::ios::binary) << "4;0;121;1;5;Piano;\r\n10;3;7;100;Volume;\r\n";

  ProgramRun values = RunProgram("--print-values " + Quote(record) + " --send-msb-lsb");
  EXPECT_EQ(values.exitCode, 0);
  // Position 0 gives three lines, as the bank goes out as controller 0 (121) and controller 32 (1)
  // before program 5. Position 1 gives a single controller line.
  EXPECT_EQ(values.output, "\t" + record +
                               "\n0\tChannel\t0\tController\t 0\tValue\t121\n0\tChannel\t0\tController\t32\tValue\t1\n"
                               "0\tChannel\t0\tProgram\t5\tPiano\n1\tChannel \t3\tController\t7\tValue\t100\tVolume\n");

  ProgramRun exported = RunProgram("--export " + Quote(record) + " " + Quote(song) + " --send-msb-lsb");
  EXPECT_EQ(exported.exitCode, 0);
  EXPECT_EQ(exported.output, song + "\n");
  // The exported events stand 64 ticks apart, from 64 to the end at 384. The name "Piano" becomes
  // a meta event of its own after the program change and takes a step as well.
  midireaders::ExpectBothReaders(song, {"64 cc 0 0 121", "128 cc 0 32 1", "192 pc 0 5", "256 meta 4 Piano",
                                        "320 cc 3 7 100", "384 end"});

  ProgramRun missing = RunProgram("--export " + Quote((dir / "gone.ovk").string()) + " " + Quote(song));
  EXPECT_EQ(missing.exitCode, 1);
  // One line break in the merged output means one line of explanation and no usage text behind it.
  EXPECT_EQ(std::count(missing.output.begin(), missing.output.end(), '\n'), 1) << missing.output;
  std::filesystem::remove_all(dir);
}

struct HeadlessFixtures : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-fixtures-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Creates the awkward files in `dir` and returns their paths after the seeds. The two named
  // pipes have no writer, so a program that simply opened one for reading would hang until the
  // time limit ends it.
  std::vector<std::string> Fixtures() const {
    std::vector<std::string> files;
    for (const char* seeds : {"fuzz/corpus/smf", "fuzz/corpus/syx"})
      for (const auto& entry : fs::directory_iterator(fs::path(ORNAVEK_SOURCE_DIR) / seeds))
        files.push_back(entry.path().string());
    // A directory is read in no particular order; sorting gives each run the same sequence of
    // seeds.
    std::sort(files.begin(), files.end());

    smfw::Track lyrics;
    // The texts hold single-byte accented letters and curly quotes and several kinds of line
    // break, so that the listing has to convert the first to UTF-8 and flatten the second.
    lyrics.Text(0, 0x03, "Caf\xE9 \x93Song\x94").Text(0, 0x05, "one\ntwo\r\nthree").Text(0, 0x01, "a\rb");
    // The raw bytes put a system common message, F2 with two data bytes, between the notes. It
    // gets no line in the expected listing, and the events after it must still be read correctly.
    lyrics.Event(0, {0x90, 60, 100}).Raw({0x00, 0xF2, 0x10, 0x20}).Event(96, {0x80, 60, 0}).End();
    smfw::WriteFile(dir + "lyrics.mid", smfw::File(0, 96, {lyrics}));
    ::mkfifo((dir + "fifo.mid").c_str(), 0644);
    ::mkfifo((dir + "fifo.syx").c_str(), 0644);
    fs::create_directory(dir + "folder.mid");
    // Extending an empty file to 40 GiB leaves it sparse on common Linux file systems, so it has
    // the size of a huge file without using the disk space.
    for (const char* name : {"huge.mid", "huge.syx"}) {
      int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::ftruncate(fd, static_cast<off_t>(std::uint64_t{40} << 30));
      ::close(fd);
    }
    std::ofstream(dir + "notes.txt") << "text\n";
    smfw::WriteFile(dir + "empty.mid", {});
    // missing.syx is listed without having been made: a path with nothing behind it is one of the
    // cases.
    for (const char* name : {"lyrics.mid", "fifo.mid", "fifo.syx", "folder.mid", "huge.mid", "huge.syx", "notes.txt",
                             "empty.mid", "missing.syx"})
      files.push_back(dir + name);
    return files;
  }
};

TEST_F(HeadlessFixtures, BothPrintCommandsRunCleanOnEveryFixture) {
  for (const std::string& file : Fixtures()) {
    SCOPED_TRACE(file);
    ProgramRun plain = RunProgram("--print " + Quote(file), true);
    ProgramRun values = RunProgram("--print-values " + Quote(file), true);
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(values.exitCode, 0);
    // Nothing on standard error: no sanitizer report, no complaint of the program.
    EXPECT_EQ(plain.errors, "");
    EXPECT_EQ(values.errors, "");
    // The same lines, each once with its value and a tab in front.
    const auto lines = SplitLines(plain.output);
    const auto valueLines = SplitLines(values.output);
    ASSERT_EQ(lines.size(), valueLines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Only the first tab separates the value from the line, as the lines contain tabs of their
      // own.
      const std::size_t tab = valueLines[i].find('\t');
      ASSERT_NE(tab, std::string::npos) << valueLines[i];
      EXPECT_EQ(valueLines[i].substr(tab + 1), lines[i]);
    }
    // Some fixtures print nothing at all, such as missing.syx, and back() needs at least one
    // character.
    if (!plain.output.empty()) EXPECT_EQ(plain.output.back(), '\n');
  }
}

TEST_F(HeadlessFixtures, SpecialFilesPrintAsNoFileAndTheTextsStayOneLinePerLine) {
  // Called for the files it creates; the returned list is not needed.
  Fixtures();
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // "@" stands for the file's path
  };
  // 40 GiB are 40 * 1024 = 40960 MB, the size given to the two huge files.
  const std::string tooLarge = "The file is too large to be read: 40960 MB; files of up to 256 MB are read.";
  // MIDI names print at least their path, while a sysex path that is no regular file prints
  // nothing. In the lyric each line break character becomes one blank, so "one\ntwo\r\nthree"
  // shows one blank and then two.
  const Case cases[] = {
      {"fifo.mid", {"@"}},
      {"folder.mid", {"@"}},
      {"empty.mid", {"@"}},
      {"huge.mid", {"@", tooLarge}},
      {"huge.syx", {"@", tooLarge, "Total number of Sysexdumps found (EOX Counted) 0"}},
      {"fifo.syx", {}},  // no sysex file: nothing to list
      {"missing.syx", {}},
      {"lyrics.mid",
       {"@", "MIDI File Format = 0\tNumber Of Tracks = 1\t96 PPQN Division",
        "Meta \t\tSeq/Trck Name \tCaf\xC3\xA9 \xE2\x80\x9CSong\xE2\x80\x9D", "Meta \t\tLyric one two  three", "a b",
        "Channel\t0\tNote On\t60  C3\tVelocity\t100", "Channel\t0\tNote Of\t60  C3\tVelocity\t0",
        "Meta \t\tEnd of Track  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = RunProgram("--print " + Quote(dir + c.name), true);
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> expected;
    // The temporary folder's name is known only at run time, so the path is filled in here.
    for (const std::string& line : c.lines) expected.push_back(line == "@" ? dir + c.name : line);
    EXPECT_EQ(SplitLines(run.output), expected);
  }
  // A line break in the path line is printed as a blank too.
  const std::string broken = dir + "two\nlines.mid";
  // An empty file lists only its path, which leaves the path line as the whole output to compare.
  smfw::WriteFile(broken, {});
  EXPECT_EQ(SplitLines(RunProgram("--print " + Quote(broken)).output), std::vector<std::string>{dir + "two lines.mid"});
}

}  // namespace
