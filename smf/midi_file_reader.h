#pragma once
// Standard MIDI File reader (formats 0, 1 and 2, both kinds of division) and the classifier
// of dropped or named files.
//
// Threads: everything here runs on the main thread. The playback timer reads the file event
// list while it plays; the window loads no file into it then.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "smf/event_listing.h"
#include "smf/timed_event.h"

namespace smf {

struct TrackChunk {
  char id[4];
  std::uint32_t length;  // data bytes, cut to what the file holds
  std::size_t offset;    // position of the chunk's id from the start of the data
};
using TrackChunkList = std::vector<TrackChunk>;

constexpr std::int32_t kDefaultTempo = 500000;  // 120 beats per minute

// What the playback needs besides the events to turn ticks into milliseconds.
struct MidiFileTiming {
  // The header's division field; 0 when the file has no header (as a division of 0, it
  // plays at 1 ms per tick).
  std::uint16_t division = 0;
  // Microseconds per quarter note: 500000 unless a Set Tempo was read, then the last one
  // in file order (tracks in file order, events in track order).
  std::int32_t tempo = kDefaultTempo;
};

// What one read found. The channel events went to the caller's list.
struct MidiFileRead {
  int eventCount = 0;  // channel events read
  MidiFileTiming timing;
  TrackChunkList tracks;  // the track chunks the header led to
};

// One read's position in its bytes, and the timing found so far. Every read has its own,
// so reading one file (an audition file) cannot change what another read found.
struct MidiReader {
  const std::uint8_t* cursor = nullptr;  // next byte to read
  MidiFileTiming timing;
};

// The main window's file event list. A file dropped in the window keeps its events in file
// order, track after track, each track's run in time order (RunEnd gives where run r
// ends); the playback merges the runs by time (ties: the earlier run first), which is the
// order a stable sort would give, and the listing in the monitor list draws its channel
// lines from these events. Any change gives the list new storage, so a listing keeps the
// events it was made from. Lists read or set otherwise are in time order: one run.
class FileEventList {
 public:
  FileEventList& operator=(EventList events);
  void clear();
  // New, empty storage for a read that fills it in time order.
  EventList& Refill();
  // The events of a listed read (shared with its listing) and the ends of their runs.
  void Set(std::shared_ptr<EventList> events, std::vector<std::size_t> runEnds);

  operator const EventList&() const { return *events_; }
  const EventList& List() const { return *events_; }
  std::size_t size() const { return events_->size(); }
  bool empty() const { return events_->empty(); }
  EventList::const_iterator begin() const { return events_->begin(); }
  EventList::const_iterator end() const { return events_->end(); }
  const TimedMidiEvent& operator[](std::size_t index) const { return (*events_)[index]; }
  std::size_t RunCount() const { return runEnds_.empty() ? 1 : runEnds_.size(); }
  std::size_t RunEnd(std::size_t run) const { return runEnds_.empty() ? events_->size() : runEnds_[run]; }

 private:
  std::shared_ptr<EventList> events_ = std::make_shared<EventList>();
  std::vector<std::size_t> runEnds_;  // empty: one run
};

// The file event list that the main window loads and the playback plays, and its timing.
extern FileEventList gFileEvents;
extern MidiFileTiming gFileTiming;
// No file loaded: the list emptied (its memory released) and the timing back to none.
void ResetFileEvents();
// Lets go of the sort's buffer, which a read keeps for the next read of its thread.
void ReleaseSortBuffer();

enum class FileKind { NotUsable = 0, MidiFile = 1, SysexFile = 2, RecordFile = 3 };
// The kind of a dropped or named file. For the three known kinds the monitor list is
// emptied and the path written into it; otherwise a complaint is added.
FileKind ClassifyFile(const std::string& path);

// Reads `path` into `events` (emptied first, sorted by time, ties in reading order); with
// `listing` the header and event lines go to the monitor list in one batch. A missing or
// unreadable file reads as no bytes.
MidiFileRead ReadMidiFile(const std::string& path, EventList& events, bool listing);
// The same into the file event list; with `listing` its events stay in file order, shared
// with the listing's block, which draws its channel lines from them.
MidiFileRead ReadMidiFile(const std::string& path, FileEventList& events, bool listing);
// The same with the listing lines handed to `listing` (e.g. straight to standard output).
MidiFileRead ReadMidiFileWithListing(const std::string& path, EventList& events, const ListingSink& listing);
// Reads and lists `path` without keeping its events (printing a listing).
MidiFileRead ListMidiFile(const std::string& path, const ListingSink& listing);
// A listing cut into pieces that several threads list at once, for a big file printed whole.
// The lines are those ListMidiFile gives, in the same order: the header line to `head`,
// then every piece's lines to the sink `pieceSink` gives for it, called on the thread that
// lists it. `pieceListed` is called on the calling thread, in file order, once a piece's
// lines are all there. At most `piecesAhead` pieces are listed beyond the last one handed
// over, so piece p may reuse piece p - piecesAhead's storage. What the callbacks throw
// ends the listing and comes out of the call.
struct PiecewiseListing {
  ListingSink head;
  ListingSink (*pieceSink)(void* user, std::size_t piece) = nullptr;
  void (*pieceListed)(void* user, std::size_t piece) = nullptr;
  void* user = nullptr;
  std::size_t piecesAhead = 1;
  std::size_t pieceBytes = std::size_t{128} << 10;  // of the file, about
  unsigned threads = 1;
};
MidiFileRead ListMidiFileInPieces(const std::string& path, const PiecewiseListing& listing);
MidiFileRead ListMidiDataInPieces(std::span<const std::uint8_t> bytes, const PiecewiseListing& listing);
// Reads a file already in memory; `listing` may be null.
MidiFileRead ReadMidiData(std::span<const std::uint8_t> bytes, EventList& events, const ListingSink* listing);
inline MidiFileRead ReadMidiData(std::span<const std::uint8_t> bytes, FileEventList& events,
                                 const ListingSink* listing) {
  return ReadMidiData(bytes, events.Refill(), listing);
}

// Reads the header chunk at the reader's cursor (its division goes into the reader's
// timing) and the track chunk headers behind it, never past `end`. Returns the number of
// track chunks found.
int ReadMidiHeader(MidiReader& reader, const std::uint8_t* end, TrackChunkList& tracks, const ListingSink* listing);
// Reads the track chunk at the reader's cursor; `end` is the end of that chunk's data. A
// Set Tempo goes into the reader's timing. The channel events are appended to `events`
// unless it is null; returns how many were read.
std::size_t ReadTrack(MidiReader& reader, const std::uint8_t* end, EventList* events, const ListingSink* listing);
// The variable-length quantity at the reader's cursor, which moves past it. Values beyond
// 32 bits stay at 0xFFFFFFFF. False when `end` cuts the quantity short.
bool ReadVarLen(MidiReader& reader, const std::uint8_t* end, std::uint32_t& value);
constexpr std::uint32_t ReadBigEndian32(const std::uint8_t* position) {
  return std::uint32_t(position[0]) << 24 | std::uint32_t(position[1]) << 16 | std::uint32_t(position[2]) << 8 |
         position[3];
}
constexpr std::uint16_t ReadBigEndian16(const std::uint8_t* position) {
  return static_cast<std::uint16_t>(position[0] << 8 | position[1]);
}

}  // namespace smf
