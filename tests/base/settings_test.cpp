/*
 * Checks the settings record and its file on a real file system: first-run values, reading, saving
 * and failed writes. A typical case puts a crafted file at SettingsFilePath(), runs
 * LoadOrCreateSettings() or ReadSettings(), then compares the global gSettings or a local record
 * with the raw bytes on disk. The program directory and gSettings are process-wide, so the fixture
 * sets both before a case and resets them after it. The expected layout is 8 bytes of numbers, 64
 * reserved bytes, six text fields of 260 UTF-16 units and three flag bytes: 8 + 64 + 6 * 520 + 3 =
 * 3195.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/file_io.h"
#include "base/settings.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives an empty vector, so a caller's size check fails instead of an
// empty optional being dereferenced. A missing file and an empty one therefore look the same here.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// Goes around WriteSettings so that a case can store files of any length. The stream closes on
// return, so the bytes have left its buffer before the code being tested opens the file.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Joins byte pairs with the low byte first, so E4 00 becomes U+00E4. All 260 units come back,
// padding included, which lets callers check what follows the text. The indexing is unchecked: the
// file must reach at least offset + 520 bytes.
std::u16string FieldUnits(const std::vector<std::uint8_t>& file, std::size_t offset) {
  std::u16string units;
  for (std::size_t i = 0; i < kSettingsTextUnits; ++i)
    units.push_back(static_cast<char16_t>(file[offset + 2 * i] | file[offset + 2 * i + 1] << 8));
  return units;
}

// Every case gets its own program directory, so the settings file is a fresh one.
struct SettingsTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-settings-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer itself, so dir can only be built afterwards. A
    // fatal failure here makes gtest skip the test body.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Cases append file names directly to dir, so the closing slash has to be part of it.
    dir = pattern + "/";
    SetProgramDirectory(dir);
    gSettings = SettingsRecord{};
  }
  void TearDown() override {
    // The error_code overload reports a failed removal without throwing, so the two resets below
    // still run.
    std::error_code ec;
    fs::remove_all(dir, ec);
    SetProgramDirectory("");
    gSettings = SettingsRecord{};
  }
};

TEST_F(SettingsTest, FirstRunWritesTheValuesOfANewFile) {
  EXPECT_EQ(SettingsFilePath(), dir + "OVKPreferences.dat");
  LoadOrCreateSettings();
  auto file = FileBytes(SettingsFilePath());
  ASSERT_EQ(file.size(), kSettingsSize);
  // Two little-endian 32-bit numbers: an intervening time of 1 and a SysEx buffer size of 0x0400,
  // which is 1024.
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 8),
            (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 3, file.end()), (std::vector<std::uint8_t>{1, 1, 0}));
  for (std::size_t i = 8; i < 72; ++i) ASSERT_EQ(file[i], 0) << "reserved byte " << i;

  const std::u16string programDir = Utf8ToUtf16(dir);
  for (auto field : {SettingsText::VoiceDirectory, SettingsText::RecordDirectory, SettingsText::SysexDirectory,
                     SettingsText::MidiDirectory}) {
    // The enumerator's value is the byte offset of its field in the file.
    auto units = FieldUnits(file, static_cast<std::size_t>(field));
    EXPECT_EQ(units.substr(0, programDir.size()), programDir);
    // Searching from the end of the directory name finds nothing but zeros, so the rest of the
    // field is clear padding.
    EXPECT_EQ(units.find_first_not_of(u'\0', programDir.size()), std::u16string::npos);
    EXPECT_EQ(gSettings.Text(field), dir);
    EXPECT_EQ(gSettings.Text(field).back(), '/');
  }
  for (auto field : {SettingsText::AuditionFile, SettingsText::LastFile})
    EXPECT_EQ(FieldUnits(file, static_cast<std::size_t>(field)), std::u16string(kSettingsTextUnits, u'\0'));
}

TEST_F(SettingsTest, AnEmptyFileCountsAsAFirstRun) {
  WriteBytes(SettingsFilePath(), {});
  LoadOrCreateSettings();
  EXPECT_EQ(FileBytes(SettingsFilePath()).size(), kSettingsSize);
  EXPECT_EQ(gSettings.SysexBufferSize(), 1024);
}

TEST_F(SettingsTest, AnExistingFileIsReadAndNotRewritten) {
  SettingsRecord stored;
  stored.SetInterveningTime(250);
  stored.SetSysexBufferSize(4096);
  stored.bytes[20] = 0xAB;  // reserved bytes come back as they were
  stored.SetText(SettingsText::LastFile, "/music/ä song.mid");
  stored.SetOutputLock(true);
  stored.SetUseRecordOutput(true);
  ASSERT_TRUE(WriteSettings(SettingsFilePath(), stored));
  // Comparing this time again after loading shows that an existing file is not written back.
  auto before = fs::last_write_time(SettingsFilePath());

  LoadOrCreateSettings();
  EXPECT_EQ(gSettings.bytes, stored.bytes);
  EXPECT_EQ(gSettings.InterveningTime(), 250);
  EXPECT_EQ(gSettings.SysexBufferSize(), 4096);
  EXPECT_EQ(gSettings.Text(SettingsText::LastFile), "/music/ä song.mid");
  EXPECT_FALSE(gSettings.InputLock());
  EXPECT_TRUE(gSettings.OutputLock());
  EXPECT_TRUE(gSettings.UseRecordOutput());
  EXPECT_EQ(fs::last_write_time(SettingsFilePath()), before);
}

TEST_F(SettingsTest, TextFieldsHold260UnitsWithoutTerminator) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  // One unit below the limit, exactly at it, and beyond it. The path is ASCII, so bytes and units
  // count alike; of the 300 units the last 40 are dropped, the closing slash among them.
  for (Case c : {Case{259, 259}, Case{260, 260}, Case{300, 260}}) {
    SCOPED_TRACE(c.length);
    std::string path = "/" + std::string(c.length - 2, 'd') + "/";
    SettingsRecord record;
    record.SetText(SettingsText::MidiDirectory, path);
    record.SetText(SettingsText::AuditionFile, "next");  // the field right after it
    ASSERT_TRUE(WriteSettings(SettingsFilePath(), record));

    auto file = FileBytes(SettingsFilePath());
    auto units = FieldUnits(file, static_cast<std::size_t>(SettingsText::MidiDirectory));
    EXPECT_EQ(units.substr(0, c.kept), Utf8ToUtf16(path.substr(0, c.kept)));
    // With 260 units kept, the field has no room for a zero, so only the 259 case has one to
    // check.
    if (c.kept < kSettingsTextUnits) EXPECT_EQ(units[c.kept], u'\0');

    SettingsRecord back;
    ASSERT_EQ(ReadSettings(SettingsFilePath(), back), kSettingsSize);
    // A full field runs straight into "next" without a zero between them, so Text() has to stop by
    // count.
    EXPECT_EQ(back.Text(SettingsText::MidiDirectory), path.substr(0, c.kept));
    EXPECT_EQ(back.Text(SettingsText::AuditionFile), "next");
  }
}

TEST_F(SettingsTest, AShortFileLeavesTheRestZero) {
  WriteBytes(SettingsFilePath(), {0x05, 0x00, 0x00, 0x00, 0x80, 0x00});
  LoadOrCreateSettings();
  EXPECT_EQ(gSettings.InterveningTime(), 5);
  EXPECT_EQ(gSettings.SysexBufferSize(), 0x80);  // the two missing bytes stay zero
  // Loading starts from zeros here, not from first-run values: the input lock, on after a first
  // run, is off because its byte was not in the file.
  for (std::size_t i = 6; i < kSettingsSize; ++i) ASSERT_EQ(gSettings.bytes[i], 0) << "byte " << i;
  EXPECT_FALSE(gSettings.InputLock());
  // Not a first run: the file is left as it is.
  EXPECT_EQ(FileBytes(SettingsFilePath()).size(), 6u);
}

TEST_F(SettingsTest, ALongFileContributesItsFirst3195Bytes) {
  std::vector<std::uint8_t> bytes(kSettingsSize + 100);
  // Neighbouring bytes differ (0, 7, 14, and 259 wraps to 3 at index 37), so a copy shifted by one
  // byte would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  WriteBytes(SettingsFilePath(), bytes);
  SettingsRecord record;
  // The result is the size of the file, 3295, not the 3195 bytes that fit the record.
  EXPECT_EQ(ReadSettings(SettingsFilePath(), record), kSettingsSize + 100);
  EXPECT_TRUE(std::equal(record.bytes.begin(), record.bytes.end(), bytes.begin()));

  // The next save writes the record alone.
  gSettings = record;
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(FileBytes(SettingsFilePath()).size(), kSettingsSize);
}

TEST_F(SettingsTest, MissingFileReadsNothing) {
  SettingsRecord record;
  // A marker value: a read that returns 0 must leave the caller's record untouched.
  record.bytes[0] = 9;
  EXPECT_EQ(ReadSettings(dir + "absent.dat", record), 0u);
  EXPECT_EQ(ReadSettings(dir, record), 0u);  // a folder is no settings file
  EXPECT_EQ(record.bytes[0], 9);
}

TEST_F(SettingsTest, AFailedWriteLeavesTheOldFile) {
  SettingsRecord old;
  old.SetInterveningTime(77);
  ASSERT_TRUE(WriteSettings(SettingsFilePath(), old));
  const auto oldBytes = FileBytes(SettingsFilePath());

  // The disk fills up in the middle of the write: a file size limit below the record.
  SettingsRecord changed;
  changed.SetInterveningTime(1234);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
  // the write returns an error that WriteSettings can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops, to 1000 bytes against a record of 3195. The hard limit stays, so
  // the old value can be restored without privileges.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, once the limit and the signal handler are back in place.
  bool written = WriteSettings(SettingsFilePath(), changed);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(FileBytes(SettingsFilePath()), oldBytes);
  // No temporary file is left behind.
  int files = 0;
  // Each regular file adds 1, so the settings file alone gives the expected total.
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);

  // A folder that does not exist cannot take the file either.
  EXPECT_FALSE(WriteSettings(dir + "missing/OVKPreferences.dat", changed));
}

TEST_F(SettingsTest, AFifoOrAFolderAsSettingsFileIsAFirstRunAndStaysAsItIs) {
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
    bool (*stillThere)(const fs::path& path);
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"folder", [](const std::string& p) { return fs::create_directory(p); },
       [](const fs::path& p) { return fs::is_directory(p); }},
  };
  alarm(20);  // a start-up that blocks on the FIFO fails the run instead of hanging it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the FIFO of the first case so that the folder can take its name; on the first pass
    // there is nothing to remove.
    fs::remove_all(SettingsFilePath());
    ASSERT_TRUE(c.make(SettingsFilePath()));
    SettingsRecord record;
    EXPECT_EQ(ReadSettings(SettingsFilePath(), record), 0u);
    LoadOrCreateSettings();
    EXPECT_EQ(gSettings.SysexBufferSize(), 1024);
    EXPECT_TRUE(gSettings.InputLock());
    EXPECT_TRUE(c.stillThere(SettingsFilePath()));
    // The Lock boxes' saves fail silently and leave it as well.
    EXPECT_FALSE(SaveSettings());
    EXPECT_TRUE(c.stillThere(SettingsFilePath()));
  }
  // Cancels the pending alarm, which would otherwise end the process during a later test.
  alarm(0);
}

TEST_F(SettingsTest, AHugeSparseFileGivesItsFirst3195BytesAndItsSize) {
  // 40 GiB does not fit in 32 bits, so the shift needs a 64-bit operand and the reported size must
  // be 64 bits wide as well.
  const std::uint64_t size = std::uint64_t{40} << 30;
  {
    std::vector<std::uint8_t> start(kSettingsSize, 0);
    start[0] = 9;     // intervening time
    start[3192] = 1;  // input lock
    WriteBytes(SettingsFilePath(), start);
  }
  // Extending the file adds a hole that reads as zeros, so the size grows without the data being
  // written.
  fs::resize_file(SettingsFilePath(), size);
  SettingsRecord record;
  EXPECT_EQ(ReadSettings(SettingsFilePath(), record), size);
  EXPECT_EQ(record.InterveningTime(), 9);
  EXPECT_TRUE(record.InputLock());
  EXPECT_FALSE(record.OutputLock());
  // Not a first run: the program starts with those values and writes nothing.
  LoadOrCreateSettings();
  EXPECT_EQ(gSettings.bytes, record.bytes);
  EXPECT_EQ(fs::file_size(SettingsFilePath()), size);
}

// A program folder that cannot be written is an installed copy's: its settings go to the
// user's folders; when those cannot be written either it still runs with the first-run values.
TEST_F(SettingsTest, UnwritableProgramDirectoryStillRunsWithFirstRunValues) {
  const char* names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::string saved[2];
  // Copies the values before setenv can invalidate getenv's pointers. Unset and empty are both
  // kept as "", and both are restored as unset.
  for (int i = 0; i < 2; ++i) saved[i] = std::getenv(names[i]) ? std::getenv(names[i]) : "";
  // A regular file in the place of a parent folder: nothing can be created under file/config,
  // whatever rights the test runs with.
  WriteBytes(dir + "file", {1});
  ::setenv("XDG_CONFIG_HOME", (dir + "file/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir + "data").c_str(), 1);
  SetProgramDirectory(dir + "missing/");
  LoadOrCreateSettings();
  EXPECT_EQ(gSettings.SysexBufferSize(), 1024);
  EXPECT_TRUE(gSettings.InputLock());
  EXPECT_EQ(gSettings.Text(SettingsText::VoiceDirectory), dir + "data/ornavek/voices/");
  EXPECT_FALSE(fs::exists(dir + "missing"));
  for (int i = 0; i < 2; ++i) {
    if (saved[i].empty())
      ::unsetenv(names[i]);
    else
      ::setenv(names[i], saved[i].c_str(), 1);
  }
}

// U+1F3B9 becomes the pair D83C DFB9. The count is five letters, a space, the pair, a space and
// one unit for the accented letter: 5 + 1 + 2 + 1 + 1 = 10.
TEST(SettingsText, Utf16RoundTripKeepsSurrogatePairs) {
  const std::string text = "Piano \xF0\x9F\x8E\xB9 é";
  auto units = Utf8ToUtf16(text);
  EXPECT_EQ(units.size(), 10u);  // the keyboard emoji takes two units
  EXPECT_EQ(Utf16ToUtf8(units), text);
}

}  // namespace
