/*
 * Checks how command line arguments become a backend, a file and virtual ports, and what headless
 * printing writes. The parser test runs a table through ParseCommandLine and looks only at the
 * returned value. The print tests cover the exit code for a missing file and the text made from
 * the monitor list, which is shared state and is therefore cleared before and after use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless_print.h"
#include "base/monitor_list.h"

namespace {

TEST(CommandLine, OptionsAndTheFile) {
  // An empty error means that parsing must succeed. Otherwise error is a part of the expected
  // message, and the other columns of that row are not compared.
  struct Case {
    std::vector<std::string> args;
    std::string file, backend, error;
    std::size_t inputs, outputs;
  };
  // A semicolon parts inputs from outputs and a comma parts names, so "In A,In B;Out A" gives 2
  // inputs and 1 output. Virtual ports alone turn the backend from auto to virtual, but next to a
  // different named backend they are an error. Of several files the first is kept.
  const Case cases[] = {
      {{}, "", "auto", "", 0, 0},
      {{"song.mid"}, "song.mid", "auto", "", 0, 0},
      {{"--midi-backend", "jack"}, "", "jack", "", 0, 0},
      {{"--midi-backend", "rtmidi"}, "", "rtmidi", "", 0, 0},
      {{"--midi-backend", "jack", "--virtual-ports", "In A"}, "", "jack", "virtual", 1, 0},
      {{"--midi-backend", "virtual", "a.syx", "b.syx"}, "a.syx", "virtual", "", 0, 0},
      {{"--virtual-ports", "In A,In B;Out A"}, "", "virtual", "", 2, 1},
      {{"--virtual-ports", "In A"}, "", "virtual", "", 1, 0},
      {{"--midi-backend", "rtmidi", "--virtual-ports", "In A;Out A"}, "", "rtmidi", "virtual", 2, 1},
      {{"--midi-backend", "alsa"}, "", "rtmidi", "unknown MIDI backend", 0, 0},
      {{"--screenshot"}, "", "rtmidi", "needs a value", 0, 0},
      {{"--colour", "red"}, "", "rtmidi", "unknown option", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    CommandLine line = ParseCommandLine(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(line.error, "");
      EXPECT_EQ(line.file, c.file);
      EXPECT_EQ(line.backend, c.backend);
      EXPECT_EQ(line.virtualInputs.size(), c.inputs);
      EXPECT_EQ(line.virtualOutputs.size(), c.outputs);
    } else {
      EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    }
  }
}

TEST(HeadlessPrint, MissingFileArgumentGivesUsageAndExitTwo) {
  for (const auto& args : {std::vector<std::string>{"--print"}, std::vector<std::string>{"--print-values", ""}}) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(RunHeadlessPrint(args, out, err), 2);
    // The position in a new temporary file equals the bytes written to it, so 0 means that nothing
    // went to standard output.
    EXPECT_EQ(std::ftell(out), 0);
    EXPECT_GT(std::ftell(err), 0);
    std::fclose(out);
    std::fclose(err);
  }
  EXPECT_TRUE(IsHeadlessPrintCommand({"--print-values", "x"}));
  EXPECT_FALSE(IsHeadlessPrintCommand({"x", "--print"}));
}

TEST(HeadlessPrint, ValuesComeFirstAndEmptyWhenALineHasNone) {
  monitor::Clear();
  monitor::Append("/music/song.mid");
  monitor::AppendValue("Channel \t0\tNote On   \t60", 480);
  monitor::AppendValue("step", 0, true);
  EXPECT_EQ(MonitorPrintText(false), "/music/song.mid\nChannel \t0\tNote On   \t60\nstep\n");
  // With values on, each line starts with its value and a tab. A line without a value keeps the
  // empty column, while a value of 0 is printed as 0, so the two stay distinct.
  EXPECT_EQ(MonitorPrintText(true), "\t/music/song.mid\n480\tChannel \t0\tNote On   \t60\n0\tstep\n");
  monitor::Clear();
}

}  // namespace
