/*
 * Runs the built program as a child process and judges it by its exit code and by what it prints.
 * RunProgram takes the display variables out of the environment, merges both output streams and
 * waits for the end, so a case sees a finished run. The cases that need input write it to a
 * temporary folder with a fixed name, run the program on it and remove the folder at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "support/midi_readers.h"
#include "support/smf_writer.h"

namespace {

// An exit code of -1 means that the command could not be started or did not exit normally.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// Runs the program as a user would, without any display.
ProgramRun RunProgram(const std::string& arguments) {
  const std::string program = std::string(ORNAVEK_BINARY_DIR) + "/app/gui/ornavek";
  // The program's path is quoted here but `arguments` goes to the shell as it stands, so callers
  // quote their own file names. Error output is merged in, as the messages are searched for in
  // `output`.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program + "' " + arguments + " 2>&1";
  ProgramRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // Called after the pipe is read to its end, since a child with a full pipe would wait for a
  // reader while pclose waited for the child.
  int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Program, WithoutADisplayItSaysSo) {
  ProgramRun run = RunProgram("");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("no display"), std::string::npos) << run.output;
}

// Wrong usage ends with 2, unlike the 1 for a missing display.
TEST(Program, PrintNeedsAFile) {
  for (const char* option : {"--print", "--print-values"}) {
    ProgramRun run = RunProgram(option);
    EXPECT_EQ(run.exitCode, 2) << option;
    EXPECT_NE(run.output.find("usage: ornavek --print FILE"), std::string::npos) << run.output;
  }
}

TEST(Program, PrintRunsWithoutADisplayAndLeavesNoSettingsFile) {
  const auto dir = std::filesystem::temp_directory_path() / "ovk-print-test";
  std::filesystem::create_directories(dir);
  const auto file = dir / "notes.txt";
  std::ofstream(file) << "not a MIDI file\n";
  const auto settings = std::filesystem::path(ORNAVEK_BINARY_DIR) / "app/gui/OVKPreferences.dat";
  // An earlier run may have left a settings file beside the program, so the case compares before
  // and after instead of demanding that there is none.
  const bool hadSettings = std::filesystem::exists(settings);

  ProgramRun run = RunProgram("--print '" + file.string() + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("display"), std::string::npos) << run.output;
  // Printing a file that does not exist still ends with 0, unlike the export of a missing record,
  // which ends with 1.
  run = RunProgram("--print-values '" + (dir / "missing.mid").string() + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(std::filesystem::exists(settings), hadSettings);
  std::filesystem::remove_all(dir);
}

TEST(Program, PrintValuesListsAMidiFileWithItsTickTimes) {
  const auto dir = std::filesystem::temp_directory_path() / "ovk-print-midi";
  std::filesystem::create_directories(dir);
  const std::string song = (dir / "song.mid").string();
  smfw::Track track;
  // Note 60 starts at tick 0 and ends at tick 480; the second event is the line beginning with 480
  // that is looked for below.
  track.Event(0, {0x90, 60, 100}).Event(480, {0x80, 60, 0}).End();
  ASSERT_TRUE(smfw::WriteFile(song, smfw::File(0, 480, {track})));

  ProgramRun plain = RunProgram("--print '" + song + "'");
  ProgramRun values = RunProgram("--print-values '" + song + "'");
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(values.exitCode, 0);
  // rfind from position 0 can match at the very start only, which makes it a prefix test.
  EXPECT_EQ(plain.output.rfind(song + "\n", 0), 0u) << plain.output;
  EXPECT_EQ(values.output.rfind("\t" + song + "\n", 0), 0u) << values.output;
  EXPECT_NE(values.output.find("\n480\t"), std::string::npos) << values.output;
  EXPECT_EQ(plain.output.back(), '\n');
  std::filesystem::remove_all(dir);
}

// The record commands as a script uses them: a listing with record positions, and an
// export that other MIDI file readers take.
TEST(Program, PrintsAndExportsARecord) {
  const auto dir = std::filesystem::temp_directory_path() / "ovk-program-record";
  std::filesystem::create_directories(dir);
  const std::string record = (dir / "state.ovk").string();
  const std::string song = (dir / "state.mid").string();
  // The first step stands for three messages on channel 0: controller 0 value 121, controller 32
  // value 1 and program 5. The second is controller 7 value 100 on channel 3.
  std::ofstream(record, std::ios::binary) << "4;0;121;1;5;Piano;\r\n10;3;7;100;Volume;\r\n";

  ProgramRun values = RunProgram("--print-values '" + record + "' --send-msb-lsb");
  EXPECT_EQ(values.exitCode, 0);
  EXPECT_EQ(values.output, "\t" + record +
                               "\n0\tChannel\t0\tController\t 0\tValue\t121\n0\tChannel\t0\tController\t32\tValue\t1\n"
                               "0\tChannel\t0\tProgram\t5\tPiano\n1\tChannel \t3\tController\t7\tValue\t100\tVolume\n");

  ProgramRun exported = RunProgram("--export '" + record + "' '" + song + "' --send-msb-lsb");
  EXPECT_EQ(exported.exitCode, 0);
  EXPECT_EQ(exported.output, song + "\n");
  // Messages lie 64 ticks apart, starting at 64. Piano takes a place of its own at 256 as a meta
  // event, while Volume leaves none.
  midireaders::ExpectBothReaders(
      song, {"64 cc 0 0 121", "128 cc 0 32 1", "192 pc 0 5", "256 meta 4 Piano", "320 cc 3 7 100", "384 end"});

  ProgramRun missing = RunProgram("--export '" + (dir / "gone.ovk").string() + "' '" + song + "'");
  EXPECT_EQ(missing.exitCode, 1);
  // A failed export prints exactly one line.
  EXPECT_EQ(std::count(missing.output.begin(), missing.output.end(), '\n'), 1) << missing.output;
  std::filesystem::remove_all(dir);
}

}  // namespace
