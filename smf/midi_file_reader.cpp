#include "smf/midi_file_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <sys/mman.h>

#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/text.h"
#include "base/state_reset.h"

namespace smf {

FileEventList gFileEvents;

FileEventList& FileEventList::operator=(EventList events) {
  events_ = std::make_shared<EventList>(std::move(events));
  runEnds_.clear();
  return *this;
}

void FileEventList::clear() { *this = EventList(); }

EventList& FileEventList::Refill() {
  clear();
  return *events_;
}

void FileEventList::Set(std::shared_ptr<EventList> events, std::vector<std::size_t> runEnds) {
  events_ = std::move(events);
  runEnds_ = std::move(runEnds);
}
MidiFileTiming gFileTiming;

namespace {

constexpr std::size_t kHeaderChunkSize = 14;
constexpr std::size_t kChunkHeaderSize = 8;

constexpr std::array<std::string_view, 9> kMidiExtensions = {"mid", "smf", "kar", "sty", "prs",
                                                             "pst", "liv", "swv", "vce"};

inline bool ReadVarLenAt(const std::uint8_t*& cursor, const std::uint8_t* end, std::uint32_t& value) {
  std::uint64_t result = 0;
  while (cursor < end) {
    std::uint8_t byte = *cursor++;
    result = (result << 7) | (byte & 0x7F);
    if (result > 0xFFFFFFFFu) result = 0xFFFFFFFFu;
    if (byte < 0x80) {
      value = static_cast<std::uint32_t>(result);
      return true;
    }
  }
  return false;
}

void AppendHeaderNumber(std::string& line, long long number) { line += std::to_string(number); }

// Runs `work(i)` for i in [0, count) on up to `threads` threads, the calling one among them.
template <typename Work>
void RunOnThreads(std::size_t count, unsigned threads, Work work) {
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::jthread> helpers;
  for (unsigned t = 1; t < threads && t < count; ++t) helpers.emplace_back(loop);
  loop();
}

// A list of millions of events is written once from end to end: in pages of 2 MiB it takes
// a fault where 4 KiB pages take 512, and fewer misses of the address cache.
void AdviseHugePages(const EventList& list) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(list.data());
  const std::uintptr_t first = (start + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (start + list.capacity() * sizeof(TimedMidiEvent)) / kHuge * kHuge;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The sort's second list, kept for the next read of this thread (a list of millions of
// events would otherwise map and fault in its size anew every time) until released. The
// sorted events end in it and it changes places with the list read, whose storage becomes
// the next read's second list.
thread_local EventList tSortBuffer;

// Room for `count` events, and for `capacity` once it has changed places with the list.
TimedMidiEvent* SortBuffer(std::size_t count, std::size_t capacity) {
  if (tSortBuffer.capacity() < capacity) {
    EventList().swap(tSortBuffer);
    tSortBuffer.reserve(capacity);
    AdviseHugePages(tSortBuffer);
  }
  tSortBuffer.resize(count);
  return tSortBuffer.data();
}

// Where a bucket is sorted back and forth while it stays in the cache, so that only the
// second list is written back to memory; a bigger bucket uses its own place in the list.
constexpr std::size_t kScratchEvents = std::size_t{1} << 15;
thread_local std::unique_ptr<TimedMidiEvent[]> tScratch;

TimedMidiEvent* Scratch() {
  if (!tScratch) tScratch = std::make_unique_for_overwrite<TimedMidiEvent[]>(kScratchEvents);
  return tScratch.get();
}

std::uint32_t TimeOf(const TimedMidiEvent& e) { return static_cast<std::uint32_t>(e.time); }  // never negative

// Moved as one 8-byte word: copied member by member the stores stall the scatter.
void Move(const TimedMidiEvent& from, TimedMidiEvent& to) {
  std::uint64_t word;
  std::memcpy(&word, &from, sizeof word);
  std::memcpy(&to, &word, sizeof word);
}

// A stable counting sort of [from, from + count) by the time's bits [shift, shift + 8)
// into `to`; false (nothing moved) when all events share those bits.
bool SortByByte(const TimedMidiEvent* from, TimedMidiEvent* to, std::size_t count, int shift) {
  std::array<std::size_t, 256> bucket{};
  for (std::size_t i = 0; i < count; ++i) ++bucket[(TimeOf(from[i]) >> shift) & 0xFF];
  if (bucket[(TimeOf(from[0]) >> shift) & 0xFF] == count) return false;
  std::size_t next = 0;
  for (std::size_t& c : bucket) {
    const std::size_t here = c;
    c = next;
    next += here;
  }
  for (std::size_t i = 0; i < count; ++i) Move(from[i], to[bucket[(TimeOf(from[i]) >> shift) & 0xFF]++]);
  return true;
}

// The first event of [at, last) that `before` is false for (true for all events before it,
// false after), found by galloping from `at`: the next cut lies close, so the search stays
// within a few cache lines instead of probing the whole run.
template <typename Before>
const TimedMidiEvent* NextCut(const TimedMidiEvent* at, const TimedMidiEvent* last, Before before) {
  const auto n = static_cast<std::size_t>(last - at);
  std::size_t bound = 1;
  while (bound <= n && before(at[bound - 1])) bound *= 2;
  return std::partition_point(at + bound / 2, at + std::min(bound, n), before);
}

// The first pass spreads the events over up to 2^12 buckets of about 2^12 events (32 KiB)
// each: small enough to be sorted in the cache, few enough for the counts to stay there.
constexpr int kMostTopBits = 12;
constexpr int kBucketBits = 12;

// Sorts by time, keeping equal times in reading order (earlier tracks first, then file
// order). Each track's events come in time order already: `runEnds` gives where each
// track's run ends. The time range is cut into buckets by its highest bits; a run's part in
// a bucket is found by a binary search and copied in one piece, the runs of a bucket in
// reading order, into the second list. Each bucket is then sorted there by the lower bits, a
// byte at a time (stable counting sorts through a scratch array), while it is in the cache,
// and the second list becomes the list. So the list is copied through memory once whatever
// its length or tick range. With more runs
// than that pays for (thousands of tracks), one counting pass over all events finds the
// buckets instead.
// With `threads` above 1 the buckets are filled and sorted on that many threads.
void SortByTime(EventList& events, const std::vector<std::size_t>& runEnds, unsigned threads) {
  const std::size_t count = events.size();
  if (runEnds.size() < 2) return;  // one run: in order already
  auto earlier = [](const TimedMidiEvent& a, const TimedMidiEvent& b) { return a.time < b.time; };
  if (count < 256) {
    std::stable_sort(events.begin(), events.end(), earlier);
    return;
  }
  std::uint32_t highest = 0;
  for (const std::size_t end : runEnds)
    if (end != 0) highest = std::max(highest, TimeOf(events[end - 1]));
  const int bits = std::bit_width(highest);
  const int topBits = std::clamp(static_cast<int>(std::bit_width(count >> kBucketBits)), 1, kMostTopBits);
  const int shift = std::max(0, bits - topBits);
  const std::size_t buckets = std::size_t{1} << std::min(bits, topBits);
  TimedMidiEvent* const home = events.data();
  TimedMidiEvent* const buffer = SortBuffer(count, events.capacity());
  std::vector<std::size_t> starts(buckets + 1, 0);
  if (runEnds.size() * buckets <= count) {
    // cuts[r * (buckets + 1) + b]: where run r's part in bucket b starts.
    std::vector<std::size_t> cuts(runEnds.size() * (buckets + 1));
    std::size_t runStart = 0;
    for (std::size_t r = 0; r < runEnds.size(); ++r) {
      const TimedMidiEvent* const first = home + runStart;
      const TimedMidiEvent* const last = home + runEnds[r];
      std::size_t* const cut = &cuts[r * (buckets + 1)];
      const TimedMidiEvent* at = first;
      for (std::size_t b = 0; b < buckets; ++b) {
        at = NextCut(at, last, [&](const TimedMidiEvent& e) { return (TimeOf(e) >> shift) < b; });
        cut[b] = static_cast<std::size_t>(at - home);
      }
      cut[buckets] = runEnds[r];
      for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += cut[b + 1] - cut[b];
      runStart = runEnds[r];
    }
    for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
    RunOnThreads(buckets, threads, [&](std::size_t b) {
      TimedMidiEvent* to = buffer + starts[b];
      for (std::size_t r = 0; r < runEnds.size(); ++r) {
        const std::size_t* const cut = &cuts[r * (buckets + 1)];
        to = std::copy(home + cut[b], home + cut[b + 1], to);
      }
    });
  } else {
    for (const TimedMidiEvent& e : events) ++starts[(TimeOf(e) >> shift) + 1];
    for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const TimedMidiEvent& e : events) Move(e, buffer[next[TimeOf(e) >> shift]++]);
  }
  RunOnThreads(buckets, shift > 0 ? threads : 1, [&](std::size_t b) {
    const std::size_t first = starts[b];
    const std::size_t n = starts[b + 1] - first;
    if (n == 0 || shift == 0) return;
    // Ping-pong between the bucket's place in the second list and the scratch (each
    // thread's own); it ends in the second list.
    TimedMidiEvent* from = buffer + first;
    TimedMidiEvent* to = n <= kScratchEvents ? Scratch() : home + first;
    for (int low = 0; low < shift; low += 8)
      if (SortByByte(from, to, n, low)) std::swap(from, to);
    if (from != buffer + first) std::copy(from, from + n, buffer + first);
  });
  events.swap(tSortBuffer);
}

// A dropped file's listing goes into one block of the monitor list: its texts packed, its
// channel messages (nearly all of a big file's lines) kept as their three bytes and drawn
// only when a line is shown.
void AddToMonitorBlock(void* user, std::string_view text, std::int32_t value, bool hasValue) {
  static_cast<monitor::LineBlock*>(user)->Add(text, value, hasValue);
}

std::uint32_t ChannelCode(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return std::uint32_t{status} | std::uint32_t{data1} << 8 | std::uint32_t{data2} << 16;
}

// The channel lines of a dropped file's listing are its events, in file order.
void AddSharedToMonitorBlock(void* user, std::uint8_t, std::uint8_t, std::uint8_t, std::int32_t) {
  static_cast<monitor::LineBlock*>(user)->AddShared();
}

struct EventLines final : monitor::CodedLines {
  explicit EventLines(std::shared_ptr<const EventList> list) : events(std::move(list)) {}
  std::size_t Count() const override { return events->size(); }
  std::uint32_t Code(std::size_t index) const override {
    const TimedMidiEvent& e = (*events)[index];
    return ChannelCode(e.status, e.data1, e.data2);
  }
  std::int32_t Value(std::size_t index) const override { return (*events)[index].time; }
  std::shared_ptr<const EventList> events;
};

static_assert(kChannelLineRoom <= monitor::kCodedTextRoom);
std::size_t DrawChannelLine(std::uint32_t code, char* out) {
  return ChannelMessageText(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                            static_cast<std::uint8_t>(code >> 16), out);
}

}  // namespace

void ReleaseSortBuffer() {
  EventList().swap(tSortBuffer);
  tScratch.reset();
}

void ResetFileEvents() {
  gFileEvents.clear();
  gFileTiming = MidiFileTiming{};
}

namespace {
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kFileEvents, &ResetFileEvents);
}  // namespace

FileKind ClassifyFile(const std::string& path) {
  std::string extension = FileExtension(path);
  FileKind kind = FileKind::NotUsable;
  if (std::find(kMidiExtensions.begin(), kMidiExtensions.end(), extension) != kMidiExtensions.end()) {
    kind = FileKind::MidiFile;  // whether it exists is found out when it is read
  } else if (extension == "syx" || extension == "ovk") {
    if (RegularFileSize(path) == 0) return FileKind::NotUsable;
    kind = extension == "syx" ? FileKind::SysexFile : FileKind::RecordFile;
  } else {
    monitor::Append("This is most probably not a correct MIDI-file.");
    return FileKind::NotUsable;
  }
  monitor::Clear();
  monitor::Append(path);
  return kind;
}

bool ReadVarLen(MidiReader& reader, const std::uint8_t* end, std::uint32_t& value) {
  return ReadVarLenAt(reader.cursor, end, value);
}

int ReadMidiHeader(MidiReader& reader, const std::uint8_t* end, TrackChunkList& tracks, const ListingSink* listing) {
  tracks.clear();
  const std::uint8_t* start = reader.cursor;
  if (end - start < static_cast<std::ptrdiff_t>(kHeaderChunkSize)) return 0;
  std::uint32_t chunkLength = ReadBigEndian32(start + 4);
  unsigned format = ReadBigEndian16(start + 8);
  unsigned trackCount = ReadBigEndian16(start + 10);
  unsigned division = ReadBigEndian16(start + 12);
  auto x = static_cast<std::int8_t>(start[12]);
  auto y = static_cast<std::int8_t>(start[13]);
  const std::uint8_t* cursor = start + kHeaderChunkSize;

  std::string line = "MIDI File Format = ";
  AppendHeaderNumber(line, format);
  line += "\tNumber Of Tracks = ";
  AppendHeaderNumber(line, trackCount);
  line += "\t";
  if (x >= 0) {
    AppendHeaderNumber(line, division);
    line += " PPQN Division";
  } else {
    // SMPTE: frames per second (negated) and ticks per frame.
    AppendHeaderNumber(line, -x);
    line += " Division Per Second with ";
    AppendHeaderNumber(line, y);
    line += " Frame Resolution";
  }

  reader.cursor = cursor;
  if (std::memcmp(start, "MThd", 4) != 0 || chunkLength != 6) return 0;
  reader.timing.division = static_cast<std::uint16_t>(division);

  for (unsigned i = 0; i < trackCount; ++i) {
    if (end - cursor < static_cast<std::ptrdiff_t>(kChunkHeaderSize)) break;
    TrackChunk chunk{};
    std::memcpy(chunk.id, cursor, 4);
    chunk.length = ReadBigEndian32(cursor + 4);
    chunk.offset = static_cast<std::size_t>(cursor - start);
    // A chunk of another type ends the list: neither it nor anything after it is read.
    if (std::memcmp(chunk.id, "MTrk", 4) != 0) break;
    cursor += kChunkHeaderSize;
    auto remaining = static_cast<std::size_t>(end - cursor);
    if (chunk.length < remaining) {
      cursor += chunk.length;
      tracks.push_back(chunk);
    } else {
      chunk.length = static_cast<std::uint32_t>(remaining);
      tracks.push_back(chunk);
      break;
    }
  }
  reader.cursor = cursor;

  if (listing) AddListingLine(*listing, tracks.empty() ? "This is not a correct MIDI-file, no tracks found." : line);
  return static_cast<int>(tracks.size());
}

namespace {

// A big file's bytes go back to the system in steps of this as they are read.
constexpr std::size_t kReleaseStep = std::size_t{4} << 20;

// Where a walk through a track's events stands: at the start of an event (its delta time).
// A walk can stop there and go on later, on another thread: a big listing is cut so.
struct TrackWalk {
  const std::uint8_t* cursor = nullptr;
  std::int64_t trackTime = 0;
  std::int32_t tempo = kDefaultTempo;  // in force: what a Set Tempo too short to carry one lists
  std::uint8_t runningStatus = 0;
  bool ended = false;  // the track's last event is behind
  std::size_t channelEvents = 0;
};

// Walks from `walk` on until the track ends or an event starts at or past `stop`; with
// `file` (the block the bytes lie in) the bytes read go back to the system as it goes.
template <typename Events>
void WalkTrack(TrackWalk& walk, const std::uint8_t* end, const std::uint8_t* stop, Events* events,
               const ListingSink* listing, std::vector<std::uint8_t>* file) {
  const std::uint8_t* cursor = walk.cursor;
  const std::uint8_t* releaseAt = file ? cursor + kReleaseStep : end;
  std::int64_t trackTime = walk.trackTime;
  std::int32_t tempo = walk.tempo;
  std::uint8_t runningStatus = walk.runningStatus;
  std::size_t channelEvents = walk.channelEvents;
  bool ended = true;

  // The track ends at End of Track, at the end of its chunk, or at an event that the end
  // of the chunk cuts short.
  while (cursor < end) {
    if (cursor >= stop) {
      ended = false;
      break;
    }
    if (cursor >= releaseAt) {
      ReleaseReadBytes(*file, static_cast<std::size_t>(cursor - file->data()));
      releaseAt = cursor + kReleaseStep;
    }
    std::uint32_t delta;
    if (!ReadVarLenAt(cursor, end, delta)) break;
    trackTime = std::min<std::int64_t>(trackTime + delta, INT32_MAX);
    if (cursor >= end) break;
    const std::uint8_t* eventStart = cursor;
    std::uint8_t status = *cursor;
    if (status >= 0x80) {
      ++cursor;
      // Meta, sysex and system bytes leave the running status as it was.
      if (status < 0xF0) runningStatus = status;
    } else if (runningStatus == 0) {
      ++cursor;  // a data byte with nothing to run on
      continue;
    } else {
      status = runningStatus;
    }
    auto time = static_cast<std::int32_t>(trackTime);

    if (status < 0xF0) {
      std::ptrdiff_t dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
      if (end - cursor < dataBytes) break;
      std::uint8_t data1 = cursor[0];
      std::uint8_t data2 = dataBytes == 2 ? cursor[1] : 0;
      cursor += dataBytes;
      ++channelEvents;
      if (events) events->push_back({time, status, data1, data2});
      if (listing) ListChannelMessage(status, data1, data2, time, *listing);
    } else if (status == 0xFF) {
      if (cursor >= end) break;
      std::uint8_t type = *cursor++;
      std::uint32_t length;
      if (!ReadVarLenAt(cursor, end, length) || length > static_cast<std::size_t>(end - cursor)) break;
      std::span<const std::uint8_t> data(cursor, length);
      cursor += length;
      // A Set Tempo needs its three bytes; a shorter one carries no tempo, and is listed
      // with the tempo that stays in force, as the playback keeps it.
      if (type == 0x51 && length >= 3) tempo = data[0] << 16 | data[1] << 8 | data[2];
      if (listing) {
        const std::uint8_t inForce[3] = {static_cast<std::uint8_t>(tempo >> 16), static_cast<std::uint8_t>(tempo >> 8),
                                         static_cast<std::uint8_t>(tempo)};
        ListMetaEvent(type, type == 0x51 && length < 3 ? std::span<const std::uint8_t>(inForce) : data, *listing);
      }
      if (type == 0x2F) break;
    } else if (status == 0xF0 || status == 0xF7) {
      std::uint32_t length;
      if (!ReadVarLenAt(cursor, end, length) || length > static_cast<std::size_t>(end - cursor)) break;
      cursor += length;
      if (listing) {
        if (status == 0xF0)
          ListSysexEvent({eventStart, cursor}, *listing);
        else
          ListSysexContinuation({cursor - length, cursor}, *listing);
      }
    } else if (status >= 0xF1 && status <= 0xF6) {
      // System-common messages have no place in a file, but some files carry them. Their
      // data bytes go with them (F1 and F3 one, F2 two), so the next delta time is read
      // where it stands; a byte of 0x80 or more is no data byte and stays for the next
      // event. The running status is left as it was.
      int dataBytes = status == 0xF2 ? 2 : status == 0xF1 || status == 0xF3 ? 1 : 0;
      for (; dataBytes > 0 && cursor < end && *cursor < 0x80; --dataBytes) ++cursor;
    }
    // 0xF8..0xFE carry nothing.
  }
  walk.cursor = cursor;
  walk.trackTime = trackTime;
  walk.tempo = tempo;
  walk.runningStatus = runningStatus;
  walk.channelEvents = channelEvents;
  walk.ended = ended;
}

// A track's events written into their place in a list sized for them beforehand.
struct EventsAt {
  TimedMidiEvent* at;
  void push_back(const TimedMidiEvent& event) { *at++ = event; }
};

constexpr EventList* kNoEvents = nullptr;

// What a track walked on its own, without the tracks before it, takes for the tempo in
// force until its own first Set Tempo: filled in once the tracks before it are walked.
constexpr std::int32_t kTempoFromEarlierTracks = -1;

// ReadTrack; with `file` (the block the bytes lie in) the bytes read go back to the system
// as the walk goes on.
std::size_t ReadTrackOf(MidiReader& reader, const std::uint8_t* end, EventList* events, const ListingSink* listing,
                        std::vector<std::uint8_t>* file) {
  const std::uint8_t* cursor = reader.cursor;
  if (end - cursor < static_cast<std::ptrdiff_t>(kChunkHeaderSize) || std::memcmp(cursor, "MTrk", 4) != 0) return 0;
  TrackWalk walk;
  walk.cursor = cursor + kChunkHeaderSize;
  walk.tempo = reader.timing.tempo;
  WalkTrack(walk, end, end, events, listing, file);
  reader.timing.tempo = walk.tempo;
  reader.cursor = walk.cursor;
  return walk.channelEvents;
}

}  // namespace

std::size_t ReadTrack(MidiReader& reader, const std::uint8_t* end, EventList* events, const ListingSink* listing) {
  return ReadTrackOf(reader, end, events, listing, nullptr);
}

namespace {

int Count(std::size_t count) { return static_cast<int>(std::min<std::size_t>(count, INT_MAX)); }

// A big file's tracks are read into events on several threads, each track at once.
constexpr std::size_t kTracksAtOnceSize = std::size_t{4} << 20;

// Reads the tracks' events into `events`, each track's run where it goes in file order:
// the tracks are walked at once to count their events, then at once into their places.
// Returns the count of channel events; the tempo the last Set Tempo leaves goes to `timing`.
// A track walked on its own: from its chunk's first event, not knowing the tempo earlier
// tracks leave; and the end of its chunk.
TrackWalk WalkOnItsOwn(const std::uint8_t* begin, const TrackChunk& chunk) {
  TrackWalk walk;
  walk.cursor = begin + chunk.offset + kChunkHeaderSize;
  walk.tempo = kTempoFromEarlierTracks;
  return walk;
}
const std::uint8_t* ChunkEnd(const std::uint8_t* begin, const TrackChunk& chunk) {
  return begin + chunk.offset + kChunkHeaderSize + chunk.length;
}

std::size_t ReadTracksAtOnce(const std::uint8_t* begin, const TrackChunkList& tracks, unsigned threads,
                             MidiFileTiming& timing, EventList& events, std::vector<std::size_t>& runEnds) {
  std::vector<TrackWalk> walks(tracks.size());
  RunOnThreads(tracks.size(), threads, [&](std::size_t t) {
    walks[t] = WalkOnItsOwn(begin, tracks[t]);
    WalkTrack(walks[t], ChunkEnd(begin, tracks[t]), ChunkEnd(begin, tracks[t]), kNoEvents, nullptr, nullptr);
  });
  std::vector<std::size_t> firsts(tracks.size());
  std::size_t count = 0;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    firsts[t] = count;
    count += walks[t].channelEvents;
    if (walks[t].channelEvents > 0) runEnds.push_back(count);
    if (walks[t].tempo != kTempoFromEarlierTracks) timing.tempo = walks[t].tempo;
  }
  events.resize(count);
  RunOnThreads(tracks.size(), threads, [&](std::size_t t) {
    TrackWalk walk = WalkOnItsOwn(begin, tracks[t]);
    EventsAt at{events.data() + firsts[t]};
    WalkTrack(walk, ChunkEnd(begin, tracks[t]), ChunkEnd(begin, tracks[t]), &at, nullptr, nullptr);
  });
  return count;
}

// Reads `bytes`; without `events` the channel events are counted but not kept. `file`, when
// given, holds the bytes: each track's pages go back to the system once it is read, and the
// block is let go before the sort. With `runEnds` the events stay in file order, unsorted,
// and the ends of the tracks' runs go there.
MidiFileRead ReadBytes(std::span<const std::uint8_t> bytes, EventList* events, const ListingSink* listing,
                       std::vector<std::uint8_t>* file = nullptr, std::vector<std::size_t>* fileOrder = nullptr) {
  MidiFileRead read;
  if (events) events->clear();
  if (bytes.empty()) return read;

  const std::uint8_t* begin = bytes.data();
  const std::uint8_t* end = begin + bytes.size();
  MidiReader reader{begin, {}};
  if (ReadMidiHeader(reader, end, read.tracks, listing) > 0) {
    // Dense files hold about three bytes per channel event.
    if (events && events->capacity() < bytes.size() / 3) {
      events->reserve(bytes.size() / 3);
      AdviseHugePages(*events);
    }
    std::size_t count = 0;
    std::vector<std::size_t> runEnds;  // each track's events come in time order
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned threads = bytes.size() >= kTracksAtOnceSize && cores > 1 ? std::min(cores, 16u) : 1;
    if (events && !listing && !file && threads > 1 && read.tracks.size() > 1) {
      count = ReadTracksAtOnce(begin, read.tracks, threads, reader.timing, *events, runEnds);
    } else {
      for (const TrackChunk& chunk : read.tracks) {
        // Every track starts at its own chunk, whatever the track before it left unread.
        reader.cursor = begin + chunk.offset;
        const std::size_t chunkEnd = chunk.offset + kChunkHeaderSize + chunk.length;
        count += ReadTrackOf(reader, begin + chunkEnd, events, listing, file);
        if (events && events->size() != (runEnds.empty() ? 0 : runEnds.back())) runEnds.push_back(events->size());
        // Later tracks start further on: what lies before this one's end is read.
        if (file) ReleaseReadBytes(*file, chunkEnd);
      }
    }
    read.timing = reader.timing;
    if (file) std::vector<std::uint8_t>().swap(*file);
    if (fileOrder)
      *fileOrder = std::move(runEnds);
    else if (events)
      SortByTime(*events, runEnds, threads);
    read.eventCount = Count(count);
  }
  read.timing = reader.timing;
  return read;
}

// The whole file, or no bytes when it cannot be read.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace

MidiFileRead ReadMidiData(std::span<const std::uint8_t> bytes, EventList& events, const ListingSink* listing) {
  return ReadBytes(bytes, &events, listing);
}

MidiFileRead ReadMidiFileWithListing(const std::string& path, EventList& events, const ListingSink& listing) {
  return ReadBytes(FileBytes(path), &events, &listing);
}

MidiFileRead ListMidiFile(const std::string& path, const ListingSink& listing) {
  return ReadBytes(FileBytes(path), nullptr, &listing);
}

namespace {

// A piece of a listing: a stretch of one track's events, from where a walk stands.
struct ListingPiece {
  TrackWalk start;
  const std::uint8_t* stop;  // the next piece's first event, or the chunk's end
  const std::uint8_t* end;   // the chunk's end
};

}  // namespace

MidiFileRead ListMidiDataInPieces(std::span<const std::uint8_t> bytes, const PiecewiseListing& listing) {
  MidiFileRead read;
  if (bytes.empty()) return read;
  const std::uint8_t* begin = bytes.data();
  const std::uint8_t* end = begin + bytes.size();
  MidiReader reader{begin, {}};
  if (ReadMidiHeader(reader, end, read.tracks, &listing.head) == 0) {
    read.timing = reader.timing;
    return read;
  }
  const unsigned threads = std::max(1u, listing.threads);
  const std::size_t pieceBytes = std::max<std::size_t>(1, listing.pieceBytes);

  // Where each track's pieces start, found by walking the tracks (at once, each on its own)
  // without listing. A track does not know the tempo that earlier tracks leave in force;
  // that is filled in once every track is walked.
  std::vector<std::vector<ListingPiece>> trackPieces(read.tracks.size());
  std::vector<TrackWalk> trackEnds(read.tracks.size());
  RunOnThreads(read.tracks.size(), threads, [&](std::size_t t) {
    const std::uint8_t* chunkEnd = ChunkEnd(begin, read.tracks[t]);
    TrackWalk walk = WalkOnItsOwn(begin, read.tracks[t]);
    std::vector<ListingPiece>& pieces = trackPieces[t];
    while (!walk.ended) {
      const TrackWalk start = walk;
      const std::uint8_t* stop = static_cast<std::size_t>(chunkEnd - walk.cursor) > pieceBytes
                                     ? walk.cursor + pieceBytes
                                     : chunkEnd;
      WalkTrack(walk, chunkEnd, stop, kNoEvents, nullptr, nullptr);
      pieces.push_back({start, walk.ended ? chunkEnd : walk.cursor, chunkEnd});
    }
    trackEnds[t] = walk;
  });
  std::vector<ListingPiece> pieces;
  std::size_t count = 0;
  for (std::size_t t = 0; t < trackPieces.size(); ++t) {
    for (ListingPiece& piece : trackPieces[t]) {
      if (piece.start.tempo == kTempoFromEarlierTracks) piece.start.tempo = reader.timing.tempo;
      pieces.push_back(piece);
    }
    if (trackEnds[t].tempo != kTempoFromEarlierTracks) reader.timing.tempo = trackEnds[t].tempo;
    count += trackEnds[t].channelEvents;
  }
  trackPieces.clear();
  read.timing = reader.timing;
  read.eventCount = Count(count);

  // The pieces are listed on the threads, in file order as they come free; each is handed
  // over on this thread in file order, and none runs further ahead than the caller keeps.
  const std::size_t ahead = std::max<std::size_t>(1, listing.piecesAhead);
  std::mutex mutex;
  std::condition_variable listed, handedOver;
  std::vector<char> done(pieces.size(), 0);
  std::size_t handed = 0;
  std::exception_ptr failure;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t p; (p = next.fetch_add(1)) < pieces.size();) {
      {
        std::unique_lock lock(mutex);
        handedOver.wait(lock, [&] { return p < handed + ahead || failure; });
        if (failure) return;
      }
      try {
        const ListingSink sink = listing.pieceSink(listing.user, p);
        TrackWalk walk = pieces[p].start;
        WalkTrack(walk, pieces[p].end, pieces[p].stop, kNoEvents, &sink, nullptr);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        listed.notify_all();
        handedOver.notify_all();
        return;
      }
      std::lock_guard lock(mutex);
      done[p] = 1;
      listed.notify_all();
    }
  };
  std::vector<std::jthread> helpers;
  for (unsigned t = 0; t < threads && t < pieces.size(); ++t) helpers.emplace_back(work);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    {
      std::unique_lock lock(mutex);
      listed.wait(lock, [&] { return done[p] || failure; });
      if (failure) break;
    }
    try {
      listing.pieceListed(listing.user, p);
    } catch (...) {
      std::lock_guard lock(mutex);
      failure = std::current_exception();
      handedOver.notify_all();
      break;
    }
    std::lock_guard lock(mutex);
    handed = p + 1;
    handedOver.notify_all();
  }
  helpers.clear();
  if (failure) std::rethrow_exception(failure);
  return read;
}

MidiFileRead ListMidiFileInPieces(const std::string& path, const PiecewiseListing& listing) {
  const std::optional<FileBlock> block = ReadWholeFileAtOnce(path, listing.threads);
  return ListMidiDataInPieces(block ? block->Span() : std::span<const std::uint8_t>{}, listing);
}

MidiFileRead ReadMidiFile(const std::string& path, EventList& events, bool listing) {
  if (!listing) return ReadBytes(FileBytes(path), &events, nullptr);
  monitor::LineBlock block(&DrawChannelLine);
  ListingSink sink{&AddToMonitorBlock, &block,
                   [](void* user, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time) {
                     static_cast<monitor::LineBlock*>(user)->AddCoded(ChannelCode(status, data1, data2), time, true);
                   }};
  MidiFileRead read;
  {
    std::vector<std::uint8_t> bytes = FileBytes(path);
    // About one line per channel event (three bytes in a dense file); few texts.
    block.Reserve(bytes.size() / 3, bytes.size() / 8);
    // The window reads one file now and then: nothing is kept for a next read.
    read = ReadBytes(bytes, &events, &sink, &bytes);
    ReleaseSortBuffer();
  }
  monitor::AppendBlock(std::move(block));
  return read;
}

MidiFileRead ReadMidiFile(const std::string& path, FileEventList& events, bool listing) {
  events.clear();  // the last file's events go before this one comes
  if (!listing) return ReadBytes(FileBytes(path), &events.Refill(), nullptr);
  // The listing's channel lines are the events themselves, which stay in file order (the
  // playback merges the tracks' runs): no index of the lines, no sort and its buffer.
  auto list = std::make_shared<EventList>();
  monitor::LineBlock block(&DrawChannelLine, true);
  ListingSink sink{&AddToMonitorBlock, &block, &AddSharedToMonitorBlock};
  std::vector<std::size_t> runEnds;
  MidiFileRead read;
  {
    std::vector<std::uint8_t> bytes = FileBytes(path);
    // Few lines of their own (meta and sysex events) and their texts.
    block.Reserve(bytes.size() / 64, bytes.size() / 8);
    read = ReadBytes(bytes, list.get(), &sink, &bytes, &runEnds);
  }
  block.ShareLines(std::make_shared<EventLines>(list));
  events.Set(std::move(list), std::move(runEnds));
  monitor::AppendBlock(std::move(block));
  return read;
}

}  // namespace smf
