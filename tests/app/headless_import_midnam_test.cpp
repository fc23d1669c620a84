/*
 * Runs the --import-midnam command inside the test process and compares its exit code, standard
 * output and standard error. Each test gets a fresh folder with one document that converts and
 * three that do not. The expected voice list comes from voices::ConvertMidnamFile on the same
 * path, so these tests pin what the command does with a conversion rather than the conversion
 * itself. Exit code 0 stands for success, 1 for a document or output file that failed, and 2 for
 * wrong arguments. The last test starts the built program through a shell instead and checks a
 * whole folder of documents.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/headless_import_midnam.h"
#include "app/program_state.h"
#include "support/headless_run.h"
#include "voices/midnam_import.h"

namespace {

namespace fs = std::filesystem;

// Compared as a whole with standard error, so a usage error may print nothing before or after it.
constexpr const char* kUsage =
    "usage: ornavek --import-midnam IN.midnam [OUT.txt] | --import-midnam IN.midnam... --out-dir DIR\n";

// Made to convert with two omissions. "Pad" becomes a voice, "Far" has program 130, which is above
// 127, and the note name list has no counterpart in a voice list. The control changes 0 and 32
// give the bank numbers 1 and 2 of the expected row.
const char* kSynth = R"(<?xml version="1.0" encoding="UTF-8"?>
<MIDINameDocument>
 <MasterDeviceNames>
  <Manufacturer>Acme</Manufacturer><Model>S-1</Model>
  <ChannelNameSet Name="All">
   <AvailableForChannels><AvailableChannel Channel="1" Available="true"/></AvailableForChannels>
   <PatchBank Name="Preset">
    <MIDICommands><ControlChange Control="0" Value="1"/><ControlChange Control="32" Value="2"/></MIDICommands>
    <PatchNameList><Patch Number="1" Name="Pad" ProgramChange="0"/><Patch Number="2" Name="Far" ProgramChange="130"/></PatchNameList>
   </PatchBank>
  </ChannelNameSet>
  <NoteNameList Name="Drums"/>
 </MasterDeviceNames>
</MIDINameDocument>
)";

using Outcome = HeadlessOutcome;

// Program state is reset before and after each test, so nothing a command sets reaches the next
// one.
struct HeadlessImportMidnamTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-imidnam-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    ResetProgramState();
    Write("synth.midnam", kSynth);
    // The Patch tag is opened and not closed, and the text ends after 25 characters, which is the
    // column the parser names in its message.
    Write("bad.midnam", "<MIDINameDocument><Patch>");
    // Well-formed, but the bank refers to a list "L" that no document in the folder defines.
    Write("nolist.midnam",
          "<MIDINameDocument><MasterDeviceNames><ChannelNameSet><PatchBank Name=\"B\">"
          "<UsesPatchNameList Name=\"L\"/></PatchBank></ChannelNameSet></MasterDeviceNames>"
          "</MIDINameDocument>");
    // Well-formed as well, with a manufacturer and no patch at all.
    Write("empty.midnam",
          "<MIDINameDocument><MasterDeviceNames><Manufacturer>Acme</Manufacturer>"
          "</MasterDeviceNames></MIDINameDocument>");
  }
  void TearDown() override {
    ResetProgramState();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Binary mode keeps the line ends exactly as the test gives them.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir + name, std::ios::binary) << text;
  }
  static Outcome Call(const std::vector<std::string>& args) {
    Outcome run = RunHeadless(RunHeadlessImportMidnam, args);
    return run;
  }
};

TEST_F(HeadlessImportMidnamTest, WritesTheFileToStandardOutputOrToOutAndTheOmissionsToStandardError) {
  const std::string in = dir + "synth.midnam";
  // The order matters: the patch left out of a bank is reported before the note name lists of the
  // document, each line opening with the path as it was given.
  const std::string omissions = in + ": bank \"Preset\": 1 patch left out: a program above 127\n" + in +
                                ": 1 note name list is left out: a voice list has no note names\n";
  const voices::MidnamConversion expected = voices::ConvertMidnamFile(in);
  // An empty conversion would make the comparisons below agree on nothing, so the test stops here
  // in that case.
  ASSERT_NE(expected.text, "");

  const Outcome printed = Call({"--import-midnam", in});
  EXPECT_EQ(printed.code, 0);
  EXPECT_EQ(printed.out, expected.text);
  // Checks one row independently of the converter's own result: bank numbers 1 and 2, program 0,
  // patch name, bank name, with CR LF on both sides.
  EXPECT_NE(printed.out.find("\r\n1;2;0;Pad;Preset;\r\n"), std::string::npos);
  EXPECT_EQ(printed.err, omissions);

  // With an OUT the list goes to the file and standard output stays empty, while the omissions are
  // still reported.
  const Outcome written = Call({"--import-midnam", in, dir + "Synth.txt"});
  EXPECT_EQ(written.code, 0);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, omissions);
  EXPECT_EQ(ReadText(dir + "Synth.txt"), expected.text);
}

TEST_F(HeadlessImportMidnamTest, WhatCannotBeConvertedOrWrittenExitsOneAndWritesNothing) {
  // Four of the cases below name this file as OUT. It must outlive them all, which shows that a
  // failed conversion does not open or empty its target.
  Write("old.txt", "kept");
  // In the last case the conversion succeeds and the write fails, so the omissions come first and
  // the error follows them.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--import-midnam", dir + "missing.midnam", dir + "old.txt"},
       "ornavek: " + dir + "missing.midnam cannot be read\n"},
      {{"--import-midnam", dir + "bad.midnam", dir + "old.txt"},
       "ornavek: " + dir + "bad.midnam is no well-formed XML: Start-end tags mismatch at line 1, column 25\n"},
      {{"--import-midnam", dir + "bad.midnam"},
       "ornavek: " + dir + "bad.midnam is no well-formed XML: Start-end tags mismatch at line 1, column 25\n"},
      {{"--import-midnam", dir + "nolist.midnam", dir + "old.txt"},
       "ornavek: " + dir +
           "nolist.midnam bank \"B\" uses the patch name list \"L\", which no document of its folder "
           "defines\n"},
      {{"--import-midnam", dir + "empty.midnam", dir + "old.txt"},
       "ornavek: " + dir + "empty.midnam has no patches, so there are no voices to list\n"},
      {{"--import-midnam", dir + "synth.midnam", dir + "no such folder/out.txt"},
       dir + "synth.midnam: bank \"Preset\": 1 patch left out: a program above 127\n" + dir +
           "synth.midnam: 1 note name list is left out: a voice list has no note names\nornavek: cannot write " + dir +
           "no such folder/out.txt (the folder " + dir + "no such folder is not there)\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Call(c.args);
    EXPECT_EQ(run.code, 1) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(ReadText(dir + "old.txt"), "kept");
}

// Many documents into one folder: each as NAME.txt with the bytes of its own run; one that
// cannot be converted (or whose name an earlier one took) is named and the others still go.
TEST_F(HeadlessImportMidnamTest, ManyDocumentsGoIntoOneFolderEachAsItsOwnRunWouldWriteIt) {
  // Both folders hold or receive a file called synth: the second synth.midnam would also become
  // out/synth.txt, and that name is then taken.
  fs::create_directory(dir + "out");
  fs::create_directory(dir + "again");
  Write("again/synth.midnam", kSynth);
  const std::string synth = dir + "synth.midnam";
  const voices::MidnamConversion expected = voices::ConvertMidnamFile(synth);
  const std::string omissions = synth + ": bank \"Preset\": 1 patch left out: a program above 127\n" + synth +
                                ": 1 note name list is left out: a voice list has no note names\n";

  // The order of the arguments carries the test. The bad document comes first to show that the run
  // goes on after a failure, and the copy comes after the original so that it is the one left out.
  // Messages follow the order of the arguments, and a single failure is enough for exit code 1.
  const Outcome all = Call({"--import-midnam", dir + "bad.midnam", synth, dir + "again/synth.midnam",
                            dir + "empty.midnam", "--out-dir", dir + "out"});
  EXPECT_EQ(all.code, 1);
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.err, "ornavek: " + dir +
                         "bad.midnam is no well-formed XML: Start-end tags mismatch at line 1, column 25\n" +
                         omissions + "ornavek: " + dir + "again/synth.midnam is left: " + dir +
                         "out/synth.txt is written from an earlier IN\n" + "ornavek: " + dir +
                         "empty.midnam has no patches, so there are no voices to list\n");
  EXPECT_EQ(ReadText(dir + "out/synth.txt"), expected.text);
  // Exactly one entry: the three documents that failed left no file behind, not even an empty one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "out"), fs::directory_iterator()), 1);

  // Here --out-dir stands before the document, and the list is written next to another
  // synth.midnam, which does not clash because the extension differs.
  const Outcome good = Call({"--import-midnam", "--out-dir", dir + "again", synth});
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.err, omissions);
  EXPECT_EQ(ReadText(dir + "again/synth.txt"), expected.text);

  // The folder is not created on demand. The document is converted first, so its omissions are
  // printed before the write error.
  const Outcome unwritable = Call({"--import-midnam", synth, "--out-dir", dir + "no such folder"});
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_EQ(unwritable.err, omissions + "ornavek: cannot write " + dir + "no such folder/synth.txt (the folder " + dir +
                                "no such folder is not there)\n");
}

// Covers both forms of the command: an empty name counts as no name, --import-midnam has to come
// first and may not be repeated, and --out-dir needs one folder, at least one IN and no second
// --out-dir.
TEST_F(HeadlessImportMidnamTest, AnythingButOneInAndAnOptionalOutIsAUsageError) {
  const std::vector<std::vector<std::string>> cases = {
      {"--import-midnam"},
      {"--import-midnam", ""},
      {"--import-midnam", "a.midnam", "b.txt", "c.txt"},
      {"a.midnam", "--import-midnam"},
      {"--import-midnam", "a.midnam", "--import-midnam"},
      {"--import-midnam", "--out-dir", "out"},
      {"--import-midnam", "a.midnam", "--out-dir"},
      {"--import-midnam", "a.midnam", "--out-dir", ""},
      {"--import-midnam", "a.midnam", "--out-dir", "out", "--out-dir", "out"},
      {"--import-midnam", "a.midnam", "", "--out-dir", "out"},
  };
  // The tests create none of these names, so exit code 2 instead of 1 shows that the arguments are
  // judged before a file is opened.
  for (const auto& args : cases) {
    const Outcome run = Call(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kUsage);
  }
  // The option is recognised at any position, even where the command then refuses it: {"a.midnam",
  // "--import-midnam"} above is taken as this command and ends with the usage line.
  EXPECT_TRUE(IsHeadlessImportMidnamCommand({"x", "--import-midnam"}));
  EXPECT_FALSE(IsHeadlessImportMidnamCommand({"--voice-list", "x.txt"}));
}

// The program itself over every document of Debian's ardour-data, each converted and then
// listed with --voice-list, against what tests/voices/midnam_expected.py works out alone.
TEST_F(HeadlessImportMidnamTest, TheProgramConvertsAndListsEveryDebianDocument) {
  const std::string program = std::string(ORNAVEK_BINARY_DIR) + "/app/gui/ornavek";
  if (!fs::exists(program)) GTEST_SKIP() << "no program in this build";
  // Goes from this source file up to the tests folder and down to voices, so the source tree has
  // to be present where the test runs.
  const std::string script = (fs::path(__FILE__).parent_path().parent_path() / "voices/midnam_expected.py").string();
  // The display variables are removed to show that no display is needed. Standard error is merged
  // into the output, so a stray warning also breaks the exact comparison at the end. The quotes
  // allow for blanks in the paths.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM python3 '" + script +
                              "' /usr/share/ardour7/patchfiles --check '" + program + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Appends just the n bytes that were read; fread returns 0 at the end of the output, which ends
  // the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code, and WEXITSTATUS has a meaning only after a
  // normal exit, hence the test of WIFEXITED before it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // 446 converted and 8 refused make up the 454 documents. The counts belong to the installed set
  // of documents and change with it.
  EXPECT_EQ(output, "454 documents: 446 converted and listed, 8 refused, 0 differences\n");
}

}  // namespace
