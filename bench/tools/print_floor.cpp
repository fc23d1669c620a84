// The floor of `ornavek --print FILE`: one read of FILE and the same text written, nothing
// worked out. TEXT (the listing, made before) is mapped, so writing it copies nothing.
//   print_floor FILE TEXT > /dev/null
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE TEXT\n", argv[0]);
    return 2;
  }
  struct stat st {};
  const int file = ::open(argv[1], O_RDONLY);
  if (file < 0 || ::fstat(file, &st) != 0) return 1;
  auto bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(st.st_size));
  for (off_t done = 0; done < st.st_size;) {
    const ssize_t n = ::read(file, bytes.get() + done, static_cast<std::size_t>(st.st_size - done));
    if (n <= 0) return 1;
    done += n;
  }
  const int text = ::open(argv[2], O_RDONLY);
  if (text < 0 || ::fstat(text, &st) != 0) return 1;
  const auto* at = static_cast<const char*>(
      ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, text, 0));
  if (at == MAP_FAILED) return 1;
  // In pieces the size of the program's own output buffer.
  constexpr std::size_t kPiece = 1 << 16;
  for (off_t done = 0; done < st.st_size;) {
    const std::size_t piece = std::min<std::size_t>(kPiece, static_cast<std::size_t>(st.st_size - done));
    const ssize_t n = ::write(1, at + done, piece);
    if (n <= 0) return 1;
    done += n;
  }
  return bytes[0] == 0 ? 0 : 0;
}
