// Writes a dense format-1 Standard MIDI File for the reading benchmarks:
//   make_dense_smf OUTPUT [MEGABYTES=10]
// 16 tracks, one per channel, of notes, controllers, pitch-wheel sweeps and aftertouch with
// running status, track names, lyrics and markers, and tempo changes in the first track.
// Statuses are written again after every meta event, so every reader sees the same events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Xorshift generator with a fixed start value, so its sequence repeats on every run. The state
// must never be zero, because the shifts and XORs would then yield zero forever.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
  }
  // Gives 0 to n - 1; n must be positive.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// Splits the value into 7-bit groups, lowest first, then emits them in reverse with the high bit
// set on all but the last. 200 gives groups 0x48 and 0x81, written as 81 48. Five groups are
// enough for 32 bits.
void VarLen(Bytes& out, std::uint32_t value) {
  std::uint8_t groups[5];
  int n = 0;
  groups[n++] = value & 0x7F;
  while (value >>= 7) groups[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
  while (n) out.push_back(groups[--n]);
}

struct TrackWriter {
  Bytes bytes;
  // Last channel status written, or 0 when the next channel message must carry its own; 0 never
  // equals a real status, as those start at 0x80.
  int running = 0;

  void Channel(std::uint32_t delta, int status, int d1, int d2, bool twoBytes) {
    VarLen(bytes, delta);
    if (status != running) bytes.push_back(static_cast<std::uint8_t>(status));
    running = status;
    bytes.push_back(static_cast<std::uint8_t>(d1));
    if (twoBytes) bytes.push_back(static_cast<std::uint8_t>(d2));
  }
  void Meta(std::uint32_t delta, int type, const Bytes& data) {
    VarLen(bytes, delta);
    bytes.push_back(0xFF);
    bytes.push_back(static_cast<std::uint8_t>(type));
    VarLen(bytes, static_cast<std::uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    running = 0;
  }
  void Text(std::uint32_t delta, int type, const std::string& text) {
    Meta(delta, type, Bytes(text.begin(), text.end()));
  }
};

const char* const kWords[] = {"la", "love", "night", "ride", "shine", "home", "away", "again", "fire", "rain"};

// The target is a lower bound: size is tested only between picks, so a track ends somewhat past
// it. The generator is shared, so each track continues the sequence where the previous one
// stopped.
Bytes MakeTrack(int channel, std::size_t targetBytes, Random& random) {
  TrackWriter t;
  t.Text(0, 0x03, "Track " + std::to_string(channel + 1));
  if (channel == 0) {
    t.Text(0, 0x02, "(c) benchmark data");
    t.Meta(0, 0x58, {4, 2, 24, 8});
    t.Meta(0, 0x59, {0, 0});
  }
  t.Channel(0, 0xC0 | channel, random.Below(128), 0, false);
  std::vector<int> sounding;
  while (t.bytes.size() < targetBytes) {
    int pick = random.Below(100);
    // One gap in eight is long, 120 to 719 ticks; the others are 0 to 59.
    std::uint32_t delta = random.Below(8) == 0 ? 120 + random.Below(600) : random.Below(60);
    if (pick < 55) {
      // Note On, and a Note Off as Note On with velocity 0 so that running status holds.
      int note = 24 + random.Below(84);
      t.Channel(delta, 0x90 | channel, note, 1 + random.Below(127), true);
      sounding.push_back(note);
      // The oldest note is released on a coin toss, or once seven are held, so at most six stay
      // sounding between picks.
      if (sounding.size() > 6 || random.Below(2)) {
        t.Channel(random.Below(30), 0x90 | channel, sounding.front(), 0, true);
        sounding.erase(sounding.begin());
      }
    } else if (pick < 72) {
      int controller = random.Below(4) == 0 ? 64 : (random.Below(2) ? 7 : 11);
      // Only the first message of a burst takes the picked delta; the rest follow 0 to 9 ticks
      // apart under the same status.
      for (int i = 0, n = 1 + random.Below(8); i < n; ++i)
        t.Channel(i ? random.Below(10) : delta, 0xB0 | channel, controller, random.Below(128), true);
    } else if (pick < 88) {
      int value = random.Below(16384);
      for (int i = 0, n = 4 + random.Below(12); i < n; ++i) {
        // Steps by -1024 to 1024, and the mask wraps within 14 bits: 100 - 1024 becomes 15460,
        // sent as low byte 100, then high byte 120.
        value = (value + random.Below(2049) - 1024) & 0x3FFF;
        t.Channel(i ? 1 + random.Below(5) : delta, 0xE0 | channel, value & 0x7F, value >> 7, true);
      }
    } else if (pick < 94) {
      t.Channel(delta, 0xD0 | channel, random.Below(128), 0, false);
    } else if (pick < 96) {
      t.Channel(delta, 0xA0 | channel, 24 + random.Below(84), random.Below(128), true);
    } else if (pick < 98) {
      t.Text(delta, 0x05, kWords[random.Below(10)]);
    } else if (channel == 0) {
      // Microseconds per quarter note, 300000 to 799999, or about 200 down to 75 beats per minute;
      // it fits the event's three bytes.
      std::uint32_t tempo = 300000 + static_cast<std::uint32_t>(random.Below(500000));
      t.Meta(delta, 0x51,
             {static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
              static_cast<std::uint8_t>(tempo)});
    } else {
      t.Text(delta, 0x06, "Marker " + std::to_string(random.Below(1000)));
    }
  }
  // Releases what still sounds, so no note is left hanging at End of Track, which must come last.
  for (int note : sounding) t.Channel(0, 0x90 | channel, note, 0, true);
  t.Meta(0, 0x2F, {});
  return t.bytes;
}

void BigEndian(Bytes& out, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT [MEGABYTES=10]\n", argv[0]);
    return 2;
  }
  double megabytes = argc > 2 ? std::atof(argv[2]) : 10.0;
  constexpr int kTracks = 16;
  auto total = static_cast<std::size_t>(megabytes * 1024 * 1024);
  // Takes off the 14-byte file header, then each track's 8-byte chunk header. For 10 megabytes
  // that leaves 655351 bytes per track.
  std::size_t perTrack = (total - 14) / kTracks - 8;

  Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6};
  BigEndian(file, 1, 2);
  BigEndian(file, kTracks, 2);
  BigEndian(file, 480, 2);
  Random random;
  for (int channel = 0; channel < kTracks; ++channel) {
    Bytes track = MakeTrack(channel, perTrack, random);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The length excludes the chunk header and is known only once the track is complete, hence the
    // separate buffer.
    BigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  // Buffered data may fail to reach the disk until the close, so its result counts too.
  if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
