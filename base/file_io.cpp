#include "base/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);  // a file that shrank while being read
  return bytes;
}

std::uint64_t RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  // mkstemp makes the file 0600; a kept file gets the usual permissions.
  if (ok) ::fchmod(fd, 0644);
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

namespace {
std::optional<std::vector<std::uint8_t>> gLoadedFile;
}  // namespace

std::string LoadWholeFile(const std::string& path) {
  FreeLoadedFile();
  gLoadedFile = ReadWholeFile(path);
  if (!gLoadedFile) return {};
  const auto* text = reinterpret_cast<const char*>(gLoadedFile->data());
  std::size_t size = gLoadedFile->size();
  const void* zero = std::memchr(text, 0, size);
  if (zero != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
  return std::string(text, size);
}

void FreeLoadedFile() { gLoadedFile.reset(); }

std::span<const std::uint8_t> LoadedFileBytes() {
  if (!gLoadedFile) return {};
  return *gLoadedFile;
}
