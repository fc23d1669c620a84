#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_io.h"
#include "base/settings.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The user "nobody": tests that need permissions to hold run as that user when the
// superuser runs the tests (who may write anything).
constexpr uid_t kNobody = 65534;

struct FileIo : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-file-io-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    FreeLoadedFile();
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Read(const std::string& path) {
    auto bytes = ReadWholeFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
  }
  static fs::perms Mode(const std::string& path) { return fs::status(path).permissions(); }
  std::size_t EntryCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  // A file of `size` bytes that takes no room on the disk.
  static void MakeSparse(const std::string& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  // Runs `work` as an ordinary user, so that permissions hold; true when it returned true.
  bool AsOrdinaryUser(const std::function<bool()>& work) {
    if (::geteuid() != 0) return work();
    // The folder and what is in it belong to that user, as the user's own files would.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) ::lchown(entry.path().c_str(), kNobody, kNobody);
    ::chown(dir.c_str(), kNobody, kNobody);
    pid_t child = ::fork();
    if (child == 0) {
      bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && work();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(FileIo, TextEndsAtTheFirstZeroWhileTheBlockKeepsEveryByte) {
  Write(dir + "t.txt", std::string("ab\xC3\xA9\0c", 6));
  EXPECT_EQ(LoadWholeFile(dir + "t.txt"), "ab\xC3\xA9");
  EXPECT_EQ(LoadedFileBytes().size(), 6u);
  // A failed read frees the block of the read before.
  EXPECT_EQ(LoadWholeFile(dir + "missing.txt"), "");
  EXPECT_TRUE(LoadedFileBytes().empty());
  LoadWholeFile(dir + "t.txt");
  FreeLoadedFile();
  EXPECT_TRUE(LoadedFileBytes().empty());
}

TEST_F(FileIo, OnlyRegularFilesAreReadAndNothingBlocks) {
  // A FIFO without a writer would block an ordinary open for ever.
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0644), 0);
  fs::create_directory(dir + "folder");
  Write(dir + "empty", "");
  Write(dir + "plain", "abc");
  ::symlink("plain", (dir + "link").c_str());
  alarm(20);  // a read that blocks fails the run instead of hanging it
  struct Case {
    const char* name;
    bool read;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"fifo", false, 0}, {"folder", false, 0}, {"missing", false, 0}, {"/dev/zero", false, 0},
      {"empty", true, 0}, {"plain", true, 3},   {"link", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name[0] == '/' ? c.name : dir + c.name;
    auto bytes = ReadWholeFile(path);
    EXPECT_EQ(bytes.has_value(), c.read);
    EXPECT_EQ(LastReadProblem(), c.read ? ReadProblem::None : ReadProblem::NoFile);
    EXPECT_EQ(LastReadProblemText(), "");  // "no file" needs no reason
    EXPECT_EQ(RegularFileSize(path), c.size);
    Bytes start{1, 2};
    EXPECT_EQ(ReadFileStart(path, 2, start), c.size);
    EXPECT_EQ(start.size(), std::min<std::uint64_t>(c.size, 2));
    EXPECT_EQ(LoadWholeFile(path), c.size == 3 ? "abc" : "");
    auto block = ReadWholeFileAtOnce(path, 4);
    EXPECT_EQ(block.has_value(), c.read);
    EXPECT_EQ(LastReadProblem(), c.read ? ReadProblem::None : ReadProblem::NoFile);
    if (block) EXPECT_EQ(block->size, c.size);
  }
  alarm(0);
}

// The stretches the threads read meet where they should: every byte once, in its place.
TEST_F(FileIo, AFileReadAtOnceHoldsWhatAnOrdinaryReadHolds) {
  const std::size_t mib = std::size_t{1} << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, 4 * mib, 4 * mib + 1, 9 * mib + 123}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    Write(dir + "f", bytes);
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
      auto block = ReadWholeFileAtOnce(dir + "f", threads);
      ASSERT_TRUE(block.has_value());
      EXPECT_EQ(LastReadProblem(), ReadProblem::None);
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(block->bytes.get()), block->size) == bytes);
    }
  }
}

TEST_F(FileIo, AHugeFileIsNotReadWholeButItsStartIs) {
  const std::string path = dir + "huge.mid";
  const std::uint64_t size = std::uint64_t{40} << 30;  // 40 GB, sparse
  MakeSparse(path, size);
  EXPECT_FALSE(ReadWholeFile(path).has_value());
  EXPECT_EQ(LastReadProblem(), ReadProblem::TooLarge);
  EXPECT_EQ(LastReadProblemText(), "The file is too large to be read: 40960 MB; files of up to 256 MB are read.");
  EXPECT_EQ(LoadWholeFile(path), "");
  EXPECT_TRUE(LoadedFileBytes().empty());

  Bytes start;
  EXPECT_EQ(ReadFileStart(path, kSettingsSize, start), size);
  EXPECT_EQ(start, Bytes(kSettingsSize, 0));

  // The limit itself is still read; one byte more is not.
  MakeSparse(path, kWholeFileLimit + 1);
  EXPECT_FALSE(ReadWholeFile(path).has_value());
  EXPECT_FALSE(ReadWholeFileAtOnce(path, 4).has_value());
  EXPECT_EQ(LastReadProblem(), ReadProblem::TooLarge);
  MakeSparse(path, kWholeFileLimit);
  auto bytes = ReadWholeFile(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), kWholeFileLimit);
  EXPECT_EQ(LastReadProblem(), ReadProblem::None);
}

// ---- safe saves ----

TEST_F(FileIo, SavesWorkForEveryNameTheFileSystemTakes) {
  // The temporary file has a short name of its own, so the longest names save too.
  for (std::size_t length : {1u, 245u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string path = dir + std::string(length, 'n');
    Write(path, "old");
    ASSERT_TRUE(WriteFileAtomically(path, "new", 3)) << std::strerror(errno);
    EXPECT_EQ(Read(path), "new");
    fs::remove(path);
    ASSERT_TRUE(WriteFileAtomically(path, "first", 5));
    EXPECT_EQ(Read(path), "first");
    fs::remove(path);
    EXPECT_EQ(EntryCount(), 0u);
  }
  errno = 0;
  EXPECT_FALSE(WriteFileAtomically(dir + std::string(256, 'n'), "x", 1));
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(EntryCount(), 0u);
}

TEST_F(FileIo, ASymbolicLinkIsWrittenThrough) {
  fs::create_directory(dir + "real");
  Write(dir + "real/target.syx", "old");
  fs::permissions(dir + "real/target.syx", fs::perms(0640));
  struct Case {
    const char* name;
    const char* linkTarget;
  };
  const Case cases[] = {
      {"relative", "real/target.syx"},
      {"absolute", nullptr},  // the target's whole path
      {"chain", "relative"},  // a link to a link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.linkTarget ? c.linkTarget : dir + "real/target.syx";
    ASSERT_EQ(::symlink(target.c_str(), (dir + c.name).c_str()), 0);
    const std::string text = std::string("via ") + c.name;
    ASSERT_TRUE(WriteFileAtomically(dir + c.name, text.data(), text.size()));
    EXPECT_TRUE(fs::is_symlink(dir + c.name));
    EXPECT_EQ(fs::read_symlink(dir + c.name), target);
    EXPECT_EQ(Read(dir + "real/target.syx"), text);
    EXPECT_EQ(Mode(dir + "real/target.syx"), fs::perms(0640));
  }
  // A link to a file not there yet creates it; a loop of links is refused.
  ::symlink("real/new.syx", (dir + "ahead").c_str());
  EXPECT_TRUE(WriteFileAtomically(dir + "ahead", "n", 1));
  EXPECT_EQ(Read(dir + "real/new.syx"), "n");
  ::symlink("loop2", (dir + "loop1").c_str());
  ::symlink("loop1", (dir + "loop2").c_str());
  errno = 0;
  EXPECT_FALSE(WriteFileAtomically(dir + "loop1", "x", 1));
  EXPECT_EQ(errno, ELOOP);
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "real"), fs::directory_iterator()), 2);
}

TEST_F(FileIo, AReadOnlyFileIsNotOverwritten) {
  Write(dir + "kept.syx", "old");
  fs::permissions(dir + "kept.syx", fs::perms(0444));
  errno = 0;
  EXPECT_FALSE(WriteFileAtomically(dir + "kept.syx", "new", 3));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(Read(dir + "kept.syx"), "old");
  EXPECT_EQ(Mode(dir + "kept.syx"), fs::perms(0444));
  EXPECT_EQ(EntryCount(), 1u);
  // Write permission for others only is no permission for us either.
  fs::permissions(dir + "kept.syx", fs::perms(0446));
  EXPECT_TRUE(AsOrdinaryUser([this] { return !WriteFileAtomically(dir + "kept.syx", "new", 3) && errno == EACCES; }));
  EXPECT_EQ(Read(dir + "kept.syx"), "old");
}

TEST_F(FileIo, AnExistingFileKeepsItsModeAndANewOneTakesTheUmask) {
  Write(dir + "shared.syx", "old");
  fs::permissions(dir + "shared.syx", fs::perms(0664));
  ASSERT_TRUE(WriteFileAtomically(dir + "shared.syx", "new", 3));
  EXPECT_EQ(Mode(dir + "shared.syx"), fs::perms(0664));

  const mode_t saved = ::umask(027);
  ASSERT_TRUE(WriteFileAtomically(dir + "new.syx", "n", 1));
  ::umask(saved);
  EXPECT_EQ(Mode(dir + "new.syx"), fs::perms(0640));
}

// A small file system of its own, so that a save can run out of room; empty when none can
// be mounted here (mounting needs the superuser).
std::string MountSmallDisk(const std::string& at) {
  fs::create_directory(at);
  if (::geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=64k,mode=0755 ovk-test " + at + " 2>/dev/null").c_str()) != 0)
    return {};
  return at + "/";
}

// Fills the file system of `folder` to the last byte.
void FillDisk(const std::string& folder) {
  const int fd = ::open((folder + "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(512, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, "f", 1) > 0) {
  }
  ::close(fd);
}

TEST_F(FileIo, AFailedSaveLeavesTheOldFileWhole) {
  // Where the folder takes no new file, the file is not written in place either: a write
  // in place that runs out of room would leave neither the old nor the new file.
  const std::string disk = MountSmallDisk(dir + "disk");
  struct Case {
    const char* name;
    bool readOnlyFolder;
    bool fullDisk;
    int error;
    const char* reason;  // after "the folder <folder> "
  };
  const Case cases[] = {
      {"read-only folder", true, false, EACCES, "takes no new file (Permission denied)"},
      {"full disk", false, true, ENOSPC, nullptr},
      {"read-only folder on a full disk", true, true, EACCES, "takes no new file (Permission denied)"},
  };
  const std::string old(8000, 'o');
  const std::string fresh(20000, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fullDisk && disk.empty()) continue;
    const std::string folder = c.fullDisk ? disk : dir + "plain/";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    const std::string path = folder + "kept.ovk";
    Write(path, old);
    if (c.fullDisk) FillDisk(folder);
    if (c.readOnlyFolder) fs::permissions(folder, fs::perms(0555));
    const bool refused = AsOrdinaryUser([&] {
      errno = 0;
      if (WriteFileAtomically(path, fresh.data(), fresh.size()) || errno != c.error) return false;
      // The reason names the folder.
      const std::string folderName = folder.substr(0, folder.size() - 1);
      return c.reason
                 ? LastWriteProblem() == "the folder " + folderName + " " + c.reason
                 : LastWriteProblem() == std::string(std::strerror(ENOSPC)) + " (in the folder " + folderName + ")";
    });
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(refused);
    EXPECT_EQ(Read(path), old);
    // No temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.fullDisk ? 2 : 1);
  }
  if (!disk.empty()) std::system(("umount " + disk).c_str());

  // A file that is not there cannot be made in such a folder: the save fails, silently.
  SettingsRecord record;
  fs::permissions(dir, fs::perms(0555));
  EXPECT_TRUE(AsOrdinaryUser([&] { return !WriteSettings(dir + "other.dat", record); }));
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir + "other.dat"));
  if (disk.empty()) GTEST_SKIP() << "no tmpfs could be mounted: the full-disk cases did not run";
}

// A batch of saves (more than one group of open files) gives every file what a save of its
// own gives it: the bytes, or the same problem and the old file as it was.
TEST_F(FileIo, FilesSavedTogetherAreSavedAsEachOnItsOwn) {
  fs::create_directory(dir + "folder");
  Write(dir + "old.txt", "old");
  ::symlink("linked.txt", (dir + "link.txt").c_str());
  std::vector<std::string> texts;
  std::vector<FileToWrite> files;
  for (int i = 0; i < 300; ++i) texts.push_back("file " + std::to_string(i));
  for (int i = 0; i < 300; ++i)
    files.push_back({dir + "f" + std::to_string(i) + ".txt", texts[i].data(), texts[i].size(), false, {}});
  const std::string replaced = "new", linked = "through the link";
  files.push_back({dir + "old.txt", replaced.data(), replaced.size(), false, {}});
  files.push_back({dir + "link.txt", linked.data(), linked.size(), false, {}});
  files.push_back({dir + "folder", replaced.data(), replaced.size(), false, {}});
  files.push_back({dir + "gone/x.txt", replaced.data(), replaced.size(), false, {}});
  WriteFilesAtomically(files, 4);
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(files[i].written) << i;
    EXPECT_EQ(Read(files[i].path), texts[i]);
  }
  EXPECT_TRUE(files[300].written);
  EXPECT_EQ(Read(dir + "old.txt"), "new");
  EXPECT_TRUE(files[301].written);
  EXPECT_EQ(Read(dir + "linked.txt"), "through the link");
  EXPECT_TRUE(fs::is_symlink(dir + "link.txt"));
  for (std::size_t i : {302u, 303u}) {
    EXPECT_FALSE(files[i].written) << files[i].path;
    EXPECT_FALSE(WriteFileAtomically(files[i].path, replaced.data(), replaced.size()));
    EXPECT_EQ(files[i].problem, LastWriteProblem());
  }
  EXPECT_TRUE(fs::is_directory(dir + "folder"));
  // Nothing left over: the files, the old one, the link and its target, the folder.
  EXPECT_EQ(EntryCount(), 300u + 4);
}

TEST_F(FileIo, TemporaryFilesOfKilledSavesAreRemovedAtTheNextSave) {
  struct Case {
    const char* name;
    int ageMinutes;
    bool removed;
  };
  const Case cases[] = {
      {".ovkAb3xYz", 60 * 24, true},   {".ovk000000", 11, true},
      {".ovkQQQQQQ", 1, false},       // a save that may still be running
      {".ovkAb3xY", 60 * 24, false},  // not our name pattern
      {".ovkAb3xYz7", 60 * 24, false}, {".ovkAb-xYz", 60 * 24, false},
      {"ovkAb3xYzz", 60 * 24, false},
  };
  for (const Case& c : cases) {
    Write(dir + c.name, "left over");
    const timespec times[2] = {{::time(nullptr) - c.ageMinutes * 60, 0}, {::time(nullptr) - c.ageMinutes * 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + c.name).c_str(), times, 0), 0);
  }
  // A folder of that name is no file of ours.
  fs::create_directory(dir + ".ovkFolder");
  fs::last_write_time(dir + ".ovkFolder", fs::file_time_type::clock::now() - std::chrono::hours(24));
  ASSERT_TRUE(WriteFileAtomically(dir + "record.ovk", "1;0;5;Harp;\r\n", 13));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir + c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir + ".ovkFolder"));
  EXPECT_EQ(Read(dir + "record.ovk"), "1;0;5;Harp;\r\n");
}

TEST_F(FileIo, AFifoOrAFolderIsNotReplaced) {
  ASSERT_EQ(::mkfifo((dir + "fifo.syx").c_str(), 0644), 0);
  fs::create_directory(dir + "folder.syx");
  alarm(20);
  EXPECT_FALSE(WriteFileAtomically(dir + "fifo.syx", "x", 1));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(WriteFileAtomically(dir + "folder.syx", "x", 1));
  EXPECT_EQ(errno, EISDIR);
  alarm(0);
  EXPECT_TRUE(fs::is_fifo(dir + "fifo.syx"));
  EXPECT_TRUE(fs::is_directory(dir + "folder.syx"));
  EXPECT_EQ(EntryCount(), 2u);
}

}  // namespace
