// Files a user trips over, through the commands that open them: special files, a huge
// sparse file, files without events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/main_window.h"
#include "app/startup.h"
#include "base/file_io.h"
#include "monitor/sysex_files.h"
#include "smf/midi_file_reader.h"
#include "support/port_fixture.h"
#include "support/smf_writer.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The size is that of the file Make creates for Kind::Huge: 40 << 30 bytes are 40 * 1024 = 40960
// MB. The two must change together.
constexpr char kTooLarge[] = "The file is too large to be read: 40960 MB; files of up to 256 MB are read.";
constexpr char kNoDumps[] = "Total number of Sysexdumps found (EOX Counted) 0";

enum class Kind { Fifo, Folder, Huge, Missing, Empty };

// Gives each test a folder of its own that is also the program directory, so settings and test
// files land there and go with it. dir ends in a slash, so a file name can be appended as it is.
struct BadFiles : PortFixture {
  std::string dir;
  void SetUp() override {
    PortFixture::SetUp();
    // mkdtemp replaces the six X in place, so it needs a writable string; pattern then holds the
    // real name of the folder.
    std::string pattern = (fs::temp_directory_path() / "ovk-bad-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    FillFirstRunSettings(gSettings);
    alarm(30);  // a read that blocks on a FIFO fails the run instead of hanging it
  }
  // The alarm is cancelled first, since a pending one would otherwise end the process in a later
  // test. The program is shut down while its folder still exists, and remove_all with an
  // error_code reports a failure there instead of throwing out of the teardown.
  void TearDown() override {
    alarm(0);
    ShutDown();
    PortFixture::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
  }
  // Returns the path for every kind, also for Missing, where nothing is created, so that the tests
  // can treat all kinds alike. A path can serve once for a FIFO: mkfifo fails if the name is
  // already taken.
  std::string Make(Kind kind, const std::string& name) const {
    const std::string path = dir + name;
    switch (kind) {
      case Kind::Fifo: EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
      case Kind::Folder: fs::create_directory(path); break;
      case Kind::Huge: {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Setting the length without writing data leaves a sparse file that takes next to no disk
        // space. The shift is done in 64 bits because 40 << 30 does not fit an int.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(std::uint64_t{40} << 30)), 0);
        ::close(fd);
        break;
      }
      case Kind::Missing: break;
      case Kind::Empty: smfw::WriteFile(path, {}); break;
    }
    return path;
  }
};

struct KindCase {
  const char* name;
  Kind kind;
};
const KindCase kKinds[] = {{"fifo", Kind::Fifo},
                           {"folder", Kind::Folder},
                           {"huge", Kind::Huge},
                           {"missing", Kind::Missing},
                           {"empty", Kind::Empty}};

// Runs each kind twice, named on the command line and dropped on the window. Both ways must report
// the same lines and leave the same state behind.
TEST_F(BadFiles, AMidiFileThatIsNoneGivesItsPathLineAndNothingToPlay) {
  for (const KindCase& c : kKinds) {
    for (bool dropped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dropped ? " dropped" : " named"));
      monitor::Clear();
      // Without an event in the list beforehand, the check for an empty list below would pass even
      // if the failed open left the old file loaded.
      smf::gFileEvents = {{0, 0x90, 60, 100}};  // a file loaded before
      ShowEventsLoaded();
      // The suffix keeps the two passes apart: fifo-n.mid is made first and fifo-d.mid second, as
      // a second mkfifo on one name would fail.
      const std::string path = Make(c.kind, std::string(c.name) + (dropped ? "-d" : "-n") + ".mid");
      if (dropped)
        DropFiles({path});
      else
        OpenCommandLineFile(path);
      Strings expected{path};
      if (c.kind == Kind::Huge) expected.push_back(kTooLarge);
      EXPECT_EQ(Lines(), expected);
      EXPECT_TRUE(smf::gFileEvents.empty());
      EXPECT_EQ(gMain.playButtonText, "Play Notes");
      EXPECT_EQ(gMain.panelColour, kPanelGrey);
    }
  }
}

TEST_F(BadFiles, ASysexFileThatIsNoneIsNotListedOrLoaded) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.kind, std::string(c.name) + ".syx");
    // Named or dropped: only a regular file of at least one byte is a sysex file.
    monitor::Clear();
    // This line shows whether the monitor was touched. For four kinds it must still stand alone
    // afterwards; the huge file replaces it with its path, the reason and a count of 0 dumps.
    monitor::Append("before");
    OpenCommandLineFile(path);
    if (c.kind == Kind::Huge)
      EXPECT_EQ(Lines(), (Strings{path, kTooLarge, kNoDumps}));
    else
      EXPECT_EQ(Lines(), Strings{"before"});

    // Syx Load of it: nothing is loaded; only a file too large to read says why.
    monitor::Clear();
    // LoadSysexFile takes no path; the seam supplies the one that a user would have picked.
    seam.fileAnswers = {path};
    LoadSysexFile();
    if (c.kind == Kind::Huge)
      EXPECT_EQ(Lines(), Strings{path + ": " + kTooLarge});
    else
      EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(sysexdumps::Count(), 0u);
    EXPECT_FALSE(gMain.syxShowEnabled);
    EXPECT_TRUE(LoadedFileBytes().empty());
  }
}

TEST_F(BadFiles, AMidiFileWithoutChannelEventsLeavesThePlayButtonAsItWas) {
  struct Case {
    const char* name;
    smfw::Bytes bytes;
    const char* button;
  };
  // Title and tempo are meta events, so the track is valid and still holds nothing to send to a
  // channel.
  smfw::Track metaOnly;
  metaOnly.Text(0, 0x03, "Title").Tempo(0, 500000).End();
  smfw::Track note;
  // Note 60 goes on at tick 0 and off after 96 ticks, which is one quarter note at the division of
  // 96 used below. It is the one case that yields events.
  note.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End();
  const Case cases[] = {
      {"meta events only", smfw::File(0, 96, {metaOnly}), "Play Notes"},
      {"no header", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "Play Notes"},
      {"header without tracks", smfw::Header(0, 0, 96), "Play Notes"},
      {"one note", smfw::File(0, 96, {note}), "Play Events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the window back into its loaded state before each drop, so that no case can pass on
    // what the case before it left.
    ShowEventsLoaded();
    const std::string path = dir + "song.mid";
    smfw::WriteFile(path, c.bytes);
    DropFiles({path});
    EXPECT_EQ(gMain.playButtonText, c.button);
    // Ties the button to the list: "Play Notes" goes with an empty list and "Play Events" with a
    // filled one.
    EXPECT_EQ(smf::gFileEvents.empty(), std::string(c.button) == "Play Notes");
  }
  // A dropped .syx file unloads the MIDI file: nothing is left to play either.
  const std::string syx = dir + "bank.syx";
  // The smallest dump of use here: start byte, one data byte, end byte. The loop ended with the
  // "one note" case, so there are events for this drop to clear; keep that case last.
  smfw::WriteFile(syx, {0xF0, 0x41, 0xF7});
  DropFiles({syx});
  EXPECT_TRUE(smf::gFileEvents.empty());
  EXPECT_EQ(gMain.playButtonText, "Play Notes");
}

}  // namespace
