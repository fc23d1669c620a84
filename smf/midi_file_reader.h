#pragma once
// Standard MIDI File reader (formats 0, 1 and 2, both kinds of division) and the classifier
// of dropped or named files.
//
// Threads: everything here runs on the main thread. The playback timer reads the file event
// list, the current tempo and the loaded data while it plays; the window reads no file then.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "smf/event_listing.h"
#include "smf/timed_event.h"

// The file event list that the main window loads and the playback plays.
extern EventList gFileEvents;

struct TrackChunk {
  char id[4];
  std::uint32_t length;  // data bytes, cut to what the file holds
  std::size_t offset;    // position of the chunk's id from the start of the data
};
using TrackChunkList = std::vector<TrackChunk>;

// State of the last file read; each read replaces it.
extern TrackChunkList gTrackChunks;
// The whole file; kept because the playback takes the division from its header.
extern std::vector<std::uint8_t> gLoadedFileData;
// Microseconds per quarter note: 500000 unless a Set Tempo was read, then the last one in
// file order (tracks in file order, events in track order).
extern std::int32_t gCurrentTempo;
// Next byte to read in the loaded data.
extern const std::uint8_t* gReadCursor;

// The text after the last "." of the path, in lower case; empty when that dot starts the
// file name or a blank, "\" or "/" follows it. Decides a file's kind and whether a sysex
// save gets ".syx" appended.
std::string FileExtension(const std::string& path);

// 0 not usable, 1 MIDI file, 2 sysex file, 3 OVK record file. For the three known kinds
// the monitor list is emptied and the path written into it; otherwise a complaint is added.
int ClassifyFile(const std::string& path);

// Reads `path` into `events` (emptied first, sorted by time, ties in reading order); with
// `listing` the header and event lines go to the monitor list in one batch. Returns the
// number of events.
int ReadMidiFile(const std::string& path, EventList& events, bool listing);
// The same with the listing lines handed to `listing` (e.g. straight to standard output).
int ReadMidiFileWithListing(const std::string& path, EventList& events, const ListingSink& listing);
// Reads and lists `path` without keeping its events (printing a listing); the loaded data
// and the current tempo are set as by ReadMidiFile. Returns the number of channel events.
int ListMidiFile(const std::string& path, const ListingSink& listing);
// Reads a file already in memory; `listing` may be null. The bytes become the loaded data.
int ReadMidiData(std::span<const std::uint8_t> bytes, EventList& events, const ListingSink* listing);

// Replaces the loaded data with the whole file; false when there is no file of at least
// one byte or it cannot be read (the loaded data is then empty).
bool LoadMidiFileData(const std::string& path);
// Reads the header chunk at the read cursor and the track chunk headers behind it, never
// past `end`. Returns the number of track chunks found.
int ReadMidiHeader(const std::uint8_t* end, TrackChunkList& tracks, const ListingSink* listing);
// Reads the track chunk at the read cursor; `end` is the end of that chunk's data. The
// channel events are appended to `events` unless it is null; returns how many were read.
std::size_t ReadTrack(const std::uint8_t* end, EventList* events, const ListingSink* listing);
// The variable-length quantity at the read cursor, which moves past it. Values beyond 32
// bits stay at 0xFFFFFFFF. False when `end` cuts the quantity short.
bool ReadVarLen(const std::uint8_t* end, std::uint32_t& value);
constexpr std::uint32_t ReadBigEndian32(const std::uint8_t* position) {
  return std::uint32_t(position[0]) << 24 | std::uint32_t(position[1]) << 16 | std::uint32_t(position[2]) << 8 |
         position[3];
}
constexpr std::uint16_t ReadBigEndian16(const std::uint8_t* position) {
  return static_cast<std::uint16_t>(position[0] << 8 | position[1]);
}
