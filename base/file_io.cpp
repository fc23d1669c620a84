#include "base/file_io.h"
#include "base/state_reset.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local ReadProblem tProblem = ReadProblem::None;
thread_local std::uint64_t tProblemSize = 0;
thread_local int tProblemErrno = 0;

void SetProblem(ReadProblem problem, std::uint64_t size = 0, int error = 0) {
  tProblem = problem;
  tProblemSize = size;
  tProblemErrno = error;
}

// A regular file opened for reading, or -1. The open does not block (a FIFO without a
// writer would wait for ever), and nothing is read before fstat has seen a regular file.
int OpenRegularFile(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Reads of a regular file ignore the flag, except where a mandatory lock would make
  // them answer EAGAIN; the reads below want to wait then.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Reads up to `size` bytes; false (errno set) on a read error. `got` may end short when
// the file shrank meanwhile.
bool ReadUpTo(int fd, std::uint8_t* into, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// ---- safe writes ----

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path finally names: symbolic links followed to their target (which need not
// exist yet). False with errno ELOOP for a chain that does not end.
bool FollowLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return true;  // the rename replaces the link
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

// A new file with a short hidden name in `directory`: ".ovk" and six letters, so that the
// name stays short whatever the length of the name it stands in for. Created with 0666, so
// the umask applies as it does to any new file. -1 with errno set when none can be made.
int CreateTemporaryFile(const std::string& directory, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<std::uint64_t> counter{0};  // safe writes may run on several threads
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (static_cast<std::uint64_t>(::getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t x = seed + 0x9E3779B97F4A7C15ull * ++counter;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    name = directory + (directory.back() == '/' ? ".ovk" : "/.ovk");
    for (int i = 0; i < 6; ++i, x /= 62) name += kLetters[x % 62];
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Why the last save of this thread failed, for the caller's message.
thread_local std::string tWriteProblem;

bool WriteFailed(std::string reason, int error) {
  tWriteProblem = std::move(reason);
  errno = error;
  return false;
}

// Our temporary files: ".ovk" and six letters or digits.
bool IsTemporaryName(const char* name) {
  if (std::strncmp(name, ".ovk", 4) != 0 || std::strlen(name) != 10) return false;
  for (int i = 4; i < 10; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// A save that was killed leaves its temporary file behind (it can be as big as the file it
// was to replace). One untouched for this long belongs to no save that is still running.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

void RemoveStaleTemporaries(const std::string& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const std::string path = prefix + entry->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (now - changed >= kStaleTemporaryAge) ::unlink(path.c_str());
  }
  ::closedir(listing);
}

// A folder is swept at most once a minute: a batch of saves into one folder would list it
// at every save, and it grows with every one. A temporary left behind turns stale after ten
// minutes, so it stays at most a minute longer for this.
bool SweepDue(const std::string& directory) {
  static std::mutex mutex;
  static std::map<std::string, std::chrono::steady_clock::time_point> swept;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  auto [at, first] = swept.try_emplace(directory, now);
  if (!first && now - at->second < std::chrono::minutes(1)) return false;
  at->second = now;
  return true;
}

}  // namespace

namespace {

// The checks and the problem of a whole-file read; `read(fd, size)` allocates and reads
// the bytes, returning false (errno set) on a read error. std::bad_alloc from it is caught
// and reported as ReadProblem::NoMemory.
template <typename Read>
bool ReadWhole(const std::string& path, Read read) {
  SetProblem(ReadProblem::NoFile);
  struct stat st {};
  int fd = OpenRegularFile(path, st);
  if (fd < 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kWholeFileLimit) {
    ::close(fd);
    SetProblem(ReadProblem::TooLarge, size);
    return false;
  }
  bool ok = false;
  try {
    ok = read(fd, static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    SetProblem(ReadProblem::NoMemory, size);
    return false;
  }
  int error = errno;
  ::close(fd);
  if (!ok) {
    SetProblem(ReadProblem::ReadError, size, error);
    return false;
  }
  SetProblem(ReadProblem::None);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const bool read = ReadWhole(path, [&](int fd, std::size_t size) {
    bytes.resize(size);
    std::size_t got = 0;
    const bool ok = ReadUpTo(fd, bytes.data(), bytes.size(), got);
    bytes.resize(got);  // a file that shrank while being read
    return ok;
  });
  if (!read) return std::nullopt;
  return bytes;
}

std::optional<FileBlock> ReadWholeFileAtOnce(const std::string& path, unsigned threads) {
  FileBlock block;
  const bool read = ReadWhole(path, [&](int fd, std::size_t size) {
    block.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    // Each thread reads a stretch of whole pages with pread, where it lies in the file.
    constexpr std::size_t kPage = 4096;
    const std::size_t parts = std::clamp<std::size_t>(size / (std::size_t{4} << 20), 1, std::max(threads, 1u));
    const std::size_t step = (size / parts + kPage - 1) / kPage * kPage;
    std::vector<std::size_t> got(parts, 0);
    std::vector<int> errors(parts, 0);
    auto readPart = [&](std::size_t part) {
      const std::size_t from = std::min(size, part * step);
      const std::size_t to = part + 1 == parts ? size : std::min(size, from + step);
      while (from + got[part] < to) {
        const ssize_t n = ::pread(fd, block.bytes.get() + from + got[part], to - from - got[part],
                                  static_cast<off_t>(from + got[part]));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) errors[part] = errno;
        if (n <= 0) break;
        got[part] += static_cast<std::size_t>(n);
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (std::size_t part = 1; part < parts; ++part) helpers.emplace_back(readPart, part);
      readPart(0);
    }
    // A file that shrank while being read ends at the first stretch that came short.
    block.size = 0;
    for (std::size_t part = 0; part < parts; ++part) {
      if (errors[part] != 0) {
        errno = errors[part];
        return false;
      }
      block.size += got[part];
      if (part * step + got[part] < std::min(size, (part + 1) * step)) break;
    }
    return true;
  });
  if (!read) return std::nullopt;
  return block;
}

void ReleaseReadBytes(std::vector<std::uint8_t>& bytes, std::size_t upTo) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  upTo = std::min(upTo, bytes.size());
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (start + page - 1) / page * page;  // only pages wholly inside
  const std::uintptr_t last = (start + upTo) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

ReadProblem LastReadProblem() { return tProblem; }

std::string LastReadProblemText() {
  switch (tProblem) {
    case ReadProblem::TooLarge:
      return "The file is too large to be read: " + Megabytes(tProblemSize) + "; files of up to " +
             Megabytes(kWholeFileLimit) + " are read.";
    case ReadProblem::NoMemory: return "There is not enough memory to read the file (" + Megabytes(tProblemSize) + ").";
    case ReadProblem::ReadError:
      return std::string("The file could not be read: ") + std::strerror(tProblemErrno) + ".";
    case ReadProblem::None:
    case ReadProblem::NoFile: break;
  }
  return {};
}

std::uint64_t ReadFileStart(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& into) {
  into.clear();
  struct stat st {};
  int fd = OpenRegularFile(path, st);
  if (fd < 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  into.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)));
  std::size_t got = 0;
  bool ok = ReadUpTo(fd, into.data(), into.size(), got);
  ::close(fd);
  into.resize(ok ? got : 0);
  return ok ? size : 0;
}

std::uint64_t RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// A safe write under way: the new bytes are in a temporary file beside the target.
struct PendingWrite {
  int fd = -1;
  std::string temp;
  std::string target;
  std::string directory;
};

// Everything of a safe write up to the sync: the checks, the temporary file, the bytes and
// the old file's permissions. False (tWriteProblem and errno set) when nothing is left over.
bool PrepareWrite(const std::string& path, const void* data, std::size_t size, PendingWrite& pending) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  tWriteProblem.clear();
  std::string target = path;
  if (!FollowLinks(target)) return WriteFailed(std::strerror(errno), errno);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    // A folder, FIFO or device is not a file to replace; a FIFO would not even be opened.
    if (!S_ISREG(st.st_mode)) {
      const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return WriteFailed(std::strerror(error), error);
    }
    // Renaming over a file needs no permission on the file itself, so its permission is
    // asked here. A file without any write bit stays read-only for the superuser too.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return WriteFailed(std::strerror(errno), errno);
    if ((st.st_mode & 0222) == 0) return WriteFailed(std::strerror(EACCES), EACCES);
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::string directory = DirectoryOf(target);
  if (SweepDue(directory)) RemoveStaleTemporaries(directory);
  std::string temp;
  int fd = CreateTemporaryFile(directory, temp);
  // A folder that takes no new file gets no write in place either: a write that fails
  // half-way (a full disk) would leave neither the old file nor the new one.
  if (fd < 0) {
    const int error = errno;
    const bool missing = error == ENOENT || error == ENOTDIR;
    return WriteFailed("the folder " + directory +
                           (missing ? std::string(" is not there")
                                    : " takes no new file (" + std::string(std::strerror(error)) + ")"),
                       error);
  }
  bool ok = WriteAll(fd, p, size);
  if (ok && exists) {
    // The new file takes the place of the old one with its permissions (and, where we may
    // set them, its owner and group).
    ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok && ::fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
  }
  if (!ok) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return WriteFailed(std::string(std::strerror(error)) + " (in the folder " + directory + ")", error);
  }
  pending = PendingWrite{fd, std::move(temp), std::move(target), directory};
  return true;
}

// The bytes on the disk (`synced` says whether that is done already), then the temporary
// file in the target's place.
bool CommitWrite(PendingWrite& pending, bool synced, int syncError) {
  bool ok = synced ? syncError == 0 : ::fsync(pending.fd) == 0;
  int error = synced ? syncError : errno;
  if (::close(pending.fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(pending.temp.c_str(), pending.target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(pending.temp.c_str());
    return WriteFailed(std::string(std::strerror(error)) + " (in the folder " + pending.directory + ")", error);
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  PendingWrite pending;
  return PrepareWrite(path, data, size, pending) && CommitWrite(pending, false, 0);
}

void WriteFilesAtomically(std::span<FileToWrite> files, unsigned syncThreads) {
  // A group at a time: every file of a group is open until it is renamed.
  constexpr std::size_t kGroup = 128;
  if (files.size() > kGroup) {
    for (std::size_t first = 0; first < files.size(); first += kGroup)
      WriteFilesAtomically(files.subspan(first, std::min(kGroup, files.size() - first)), syncThreads);
    return;
  }
  std::vector<PendingWrite> pending(files.size());
  std::vector<char> prepared(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    prepared[i] = PrepareWrite(files[i].path, files[i].data, files[i].size, pending[i]);
    if (!prepared[i]) files[i].problem = tWriteProblem.empty() ? std::strerror(errno) : tWriteProblem;
  }
  // The syncs wait for the disk, each on its own: they overlap on a few threads. The
  // creating and renaming stay on this thread, as they take the folder's lock.
  std::vector<int> syncErrors(files.size(), 0);
  std::atomic<std::size_t> next{0};
  auto sync = [&] {
    for (std::size_t i; (i = next++) < files.size();)
      if (prepared[i] && ::fsync(pending[i].fd) != 0) syncErrors[i] = errno;
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < std::max(syncThreads, 1u) && t < files.size(); ++t) threads.emplace_back(sync);
    sync();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!prepared[i]) continue;
    files[i].written = CommitWrite(pending[i], true, syncErrors[i]);
    if (!files[i].written) files[i].problem = tWriteProblem;
  }
}

std::string LastWriteProblem() { return tWriteProblem; }

namespace {
std::optional<std::vector<std::uint8_t>> gLoadedFile;
}  // namespace

std::string LoadWholeFile(const std::string& path) {
  FreeLoadedFile();
  gLoadedFile = ReadWholeFile(path);
  if (!gLoadedFile || gLoadedFile->empty()) return {};
  const auto* text = reinterpret_cast<const char*>(gLoadedFile->data());
  std::size_t size = gLoadedFile->size();
  const void* zero = std::memchr(text, 0, size);
  if (zero != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
  try {
    return std::string(text, size);
  } catch (const std::bad_alloc&) {
    FreeLoadedFile();
    SetProblem(ReadProblem::NoMemory, size);
    return {};
  }
}

void FreeLoadedFile() { gLoadedFile.reset(); }

namespace {
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kLoadedFile, &FreeLoadedFile);
}  // namespace

std::span<const std::uint8_t> LoadedFileBytes() {
  if (!gLoadedFile) return {};
  return *gLoadedFile;
}
