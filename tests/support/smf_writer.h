#pragma once
// Builds small Standard MIDI Files byte by byte for tests, including malformed ones
// (wrong lengths, missing End of Track, alien chunks).
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace smfw {

using Bytes = std::vector<std::uint8_t>;

inline Bytes VarLen(std::uint32_t value) {
  Bytes groups{static_cast<std::uint8_t>(value & 0x7F)};
  while (value >>= 7) groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  return groups;
}

inline void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

inline void AppendBigEndian(Bytes& to, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The events of one track, in file order.
struct Track {
  Bytes bytes;

  // A delta time followed by raw bytes (status and data, or data alone for running status).
  Track& Event(std::uint32_t delta, std::initializer_list<std::uint8_t> raw) {
    Append(bytes, VarLen(delta));
    bytes.insert(bytes.end(), raw);
    return *this;
  }
  Track& Raw(std::initializer_list<std::uint8_t> raw) {
    bytes.insert(bytes.end(), raw);
    return *this;
  }
  Track& Raw(const Bytes& raw) {
    Append(bytes, raw);
    return *this;
  }
  Track& Meta(std::uint32_t delta, std::uint8_t type, const Bytes& data) {
    Append(bytes, VarLen(delta));
    bytes.push_back(0xFF);
    bytes.push_back(type);
    Append(bytes, VarLen(static_cast<std::uint32_t>(data.size())));
    Append(bytes, data);
    return *this;
  }
  Track& Text(std::uint32_t delta, std::uint8_t type, std::string_view text) {
    return Meta(delta, type, Bytes(text.begin(), text.end()));
  }
  Track& Tempo(std::uint32_t delta, std::uint32_t microseconds) {
    return Meta(delta, 0x51,
                {static_cast<std::uint8_t>(microseconds >> 16), static_cast<std::uint8_t>(microseconds >> 8),
                 static_cast<std::uint8_t>(microseconds)});
  }
  // status 0xF0 or 0xF7, then the length quantity and the data.
  Track& Sysex(std::uint32_t delta, std::uint8_t status, const Bytes& data) {
    Append(bytes, VarLen(delta));
    bytes.push_back(status);
    Append(bytes, VarLen(static_cast<std::uint32_t>(data.size())));
    Append(bytes, data);
    return *this;
  }
  Track& End(std::uint32_t delta = 0) { return Meta(delta, 0x2F, {}); }
};

inline Bytes Chunk(std::string_view id, const Bytes& data) {
  Bytes chunk(id.begin(), id.end());
  AppendBigEndian(chunk, static_cast<std::uint32_t>(data.size()), 4);
  Append(chunk, data);
  return chunk;
}

// A chunk whose length field says `declaredLength` whatever the data holds.
inline Bytes ChunkWithLength(std::string_view id, std::uint32_t declaredLength, const Bytes& data) {
  Bytes chunk(id.begin(), id.end());
  AppendBigEndian(chunk, declaredLength, 4);
  Append(chunk, data);
  return chunk;
}

inline Bytes Header(std::uint16_t format, std::uint16_t trackCount, std::uint16_t division) {
  Bytes data;
  AppendBigEndian(data, format, 2);
  AppendBigEndian(data, trackCount, 2);
  AppendBigEndian(data, division, 2);
  return Chunk("MThd", data);
}

// A whole file: header and one MTrk chunk per track.
inline Bytes File(std::uint16_t format, std::uint16_t division, const std::vector<Track>& tracks) {
  Bytes file = Header(format, static_cast<std::uint16_t>(tracks.size()), division);
  for (const Track& t : tracks) Append(file, Chunk("MTrk", t.bytes));
  return file;
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace smfw
