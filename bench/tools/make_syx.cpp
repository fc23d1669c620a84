// Writes a .syx file of sysex dumps for the listing benchmarks:
//   make_syx OUTPUT [MEGABYTES=50] [DUMP_BYTES=256]
// Dumps of DUMP_BYTES bytes (F0, random data bytes below 0x80, F7), cut at the size asked
// for (so the last dump may lack its F7, as in a truncated file).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT [MEGABYTES=50] [DUMP_BYTES=256]\n", argv[0]);
    return 2;
  }
  const std::size_t size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50) << 20;
  const std::size_t dump = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
  if (dump < 2) return 2;
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = i % dump;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = at == 0 ? 0xF0 : at == dump - 1 ? 0xF7 : static_cast<std::uint8_t>(state >> 57);
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(bytes.data(), 1, size, out) != size || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
