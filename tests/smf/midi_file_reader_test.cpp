/*
 * Checks the MIDI reader by building files byte by byte in memory, reading them and comparing the
 * result with events written out by hand or computed separately. A Track collects delta times and
 * messages, smfw::File or a hand-assembled Header and Chunk sequence wraps them, and Read turns
 * the outcome into plain Ev values that gtest can compare and print. Where the text output
 * matters, Listing supplies the lines of the same read. The tests of ClassifyFile and ReadMidiFile
 * also look at the monitor lines and gFileEvents, which outlive a call, so those checking what
 * gets replaced or cleared fill them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "smf_test_support.h"

using namespace smf;

namespace {

using smftest::FileFixture;
using smftest::Listing;
using smfw::Bytes;
using smfw::Track;

// Holds the four values a test compares. The defaulted equality makes a wrong tick fail a test
// just as a wrong status or data byte does.
struct Ev {
  std::int32_t time;
  int status, data1, data2;
  bool operator==(const Ev&) const = default;
};

// Keeps the list's order, so comparing the result also checks how simultaneous events were merged.
std::vector<Ev> Events(const EventList& events) {
  std::vector<Ev> out;
  for (const auto& e : events) out.push_back({e.time, e.status, e.data1, e.data2});
  return out;
}

// Passes nullptr for the listing, so this is the plain read; tests that need the text lines go
// through Listing instead.
std::vector<Ev> Read(const Bytes& bytes) {
  EventList events;
  ReadMidiData(bytes, events, nullptr);
  return Events(events);
}

// Returns only the chunk list, for tests that ask which chunks were accepted and how long they
// were taken to be, whatever events they held.
TrackChunkList Tracks(const Bytes& bytes) {
  EventList events;
  return ReadMidiData(bytes, events, nullptr).tracks;
}

// gtest picks this up to print mismatches. The time goes out before std::hex and stays decimal;
// std::dec at the end is needed because the base sticks to the stream and would turn the next
// event's time into hex.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "{" << e.time << ", 0x" << std::hex << e.status << ", 0x" << e.data1 << ", 0x" << e.data2 << std::dec
            << "}";
}

// ---- well-formed files ----

TEST(MidiFileReader, MergesTracksByTimeKeepingReadingOrderOnTies) {
  // Deltas add up within a track: the third track's 240 + 240 + 0 puts two events at tick 480,
  // where the second track's note-off also falls. The tempo track adds no entry to the event list.
  Track tempo;
  tempo.Tempo(0, 500000).End(0);
  Track two;
  two.Event(0, {0x90, 60, 100}).Event(480, {0x80, 60, 0}).End(0);
  Track three;
  three.Event(240, {0x91, 64, 90}).Event(240, {0x91, 67, 90}).Event(0, {0x81, 64, 0}).End(0);
  EXPECT_EQ(Read(smfw::File(1, 480, {tempo, two, three})),
            (std::vector<Ev>{{0, 0x90, 60, 100},
                             {240, 0x91, 64, 90},
                             {480, 0x80, 60, 0},  // track 2 before track 3 at tick 480
                             {480, 0x91, 67, 90},
                             {480, 0x81, 64, 0}}));
}

// The merge by time, against a stable sort of the events in reading order: few and many
// tracks, ticks up to the clamp at INT32_MAX, long runs of equal times.
TEST(MidiFileReader, MergeEqualsAStableSortAtAnyTickRangeAndTrackCount) {
  // The expected list is computed, not written out, so each row needs only the shape of its file.
  // A step of 0 puts all events at tick 0, where nothing but reading order decides the result.
  struct Case {
    int tracks;
    int events;          // per track
    std::uint32_t step;  // largest delta
  } cases[] = {{2, 300, 3},
               {16, 2000, 1000},
               {16, 2000, 1u << 20},
               {5, 3000, 1u << 26},
               {3, 200, 0x0FFFFFFF},
               {1500, 4, 50},
               {3000, 1, 1000},
               {40, 100, 0},
               // Files of several MB: their tracks are read and their buckets sorted on threads.
               {16, 110000, 1000},
               {6, 300000, 1u << 26},
               {2, 800000, 2}};
  for (const Case& c : cases) {
    // Restarting from the same seed in each case makes its file the same on every run and
    // independent of the rows before it.
    std::uint32_t seed = 12345;
    // A linear congruential step; the unsigned product wraps modulo 2^32, which is well defined.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::vector<Track> tracks(static_cast<std::size_t>(c.tracks));
    std::vector<Ev> expected;
    for (int t = 0; t < c.tracks; ++t) {
      std::int64_t time = 0;
      for (int i = 0; i < c.events; ++i) {
        // The shift leaves 28 bits, the largest delta that four variable-length bytes can hold. %
        // binds tighter than &, so the mask applies to the finished remainder: a step of 3 gives 0
        // to 3, and a step of 0x0FFFFFFF leaves the 28 bits unchanged.
        const std::uint32_t delta = c.step == 0 ? 0 : (next() >> 4) % (c.step + 1) & 0x0FFFFFFF;
        // The sum is made in 64 bits because time + delta can pass INT32_MAX before std::min cuts
        // it back. With steps up to 0x0FFFFFFF this happens after a few dozen events at most
        // times, and from then on the track stays at the limit.
        time = std::min<std::int64_t>(time + delta, INT32_MAX);
        // Track and position go into the data bytes so that a swap among equal times shows up. The
        // remainder by 128 keeps both below 0x80, since a larger value would be read as a status
        // byte.
        const int d1 = t % 128, d2 = i % 128;
        tracks[static_cast<std::size_t>(t)].Event(delta,
                                                  {0x90, static_cast<std::uint8_t>(d1), static_cast<std::uint8_t>(d2)});
        // Appended track after track, which is the reading order the stable sort below preserves
        // for equal times.
        expected.push_back({static_cast<std::int32_t>(time), 0x90, d1, d2});
      }
      tracks[static_cast<std::size_t>(t)].End();
    }
    std::stable_sort(expected.begin(), expected.end(), [](const Ev& a, const Ev& b) { return a.time < b.time; });
    EXPECT_EQ(Read(smfw::File(1, 96, tracks)), expected) << c.tracks << " tracks, step " << c.step;
  }
}

// A big file's tracks are read at once, each on its own: what one track leaves for the
// next (the tempo in force) and what a track lacks (events, its end) come out as a read
// track after track gives them.
TEST(MidiFileReader, ABigFileReadTrackByTrackAtOnceIsReadAsInOneGo) {
  // Five tracks, each with its own oddity: a tempo that a later track replaces, no channel events,
  // running status with a malformed tempo, a missing end, and a last event that is cut off.
  std::vector<Track> tracks(5);
  tracks[0].Tempo(0, 400000);
  for (int i = 0; i < 400000; ++i) tracks[0].Event(i % 3, {0x90, static_cast<std::uint8_t>(i % 128), 1});
  tracks[0].End();
  tracks[1].Text(0, 0x03, "no events").End();
  // Each turn yields two events: the full controller message, then delta 0 with the bare data
  // bytes 8 and 1, which reuse status 0xB1. That makes 800000 events from 400000 turns.
  for (int i = 0; i < 400000; ++i) tracks[2].Event(i % 2, {0xB1, 7, static_cast<std::uint8_t>(i % 128)}).Raw({0, 8, 1});
  // The second tempo event carries one data byte instead of three and must leave the 300000 before
  // it in force.
  tracks[2].Tempo(5, 300000).Meta(0, 0x51, {1}).End();
  // Read as delta 0 with a stray data byte 0x40, then delta 0 with 0xF1 and its data byte 5.
  // Neither gives an event. If the status left by the track before leaked in here, 0x40 would be
  // taken for data of that status.
  tracks[3].Raw({0, 0x40, 0, 0xF1, 5});  // no running status yet, no End of Track
  for (int i = 0; i < 300000; ++i) tracks[3].Event(1, {0xC2, static_cast<std::uint8_t>(i % 128)});
  for (int i = 0; i < 300000; ++i) tracks[4].Event(0, {0xE3, 0, 64});
  // Pitch bend needs two data bytes and only one is left, so this event is dropped and the track
  // counts 300000, not 300001.
  tracks[4].Raw({1, 0xE3, 0});  // cut short by the chunk's end
  const Bytes bytes = smfw::File(1, 96, tracks);
  // The tracks come to roughly 6.5 MB. The test means something only for a big file, so it stops
  // here if the file turns out smaller than 4 MiB.
  ASSERT_GT(bytes.size(), std::size_t{4} << 20);
  EventList atOnce, inOneGo;
  const MidiFileRead a = ReadMidiData(bytes, atOnce, nullptr);
  MidiFileRead b;
  Listing(bytes, &inOneGo, &b);  // a listed read goes track by track on one thread
  EXPECT_EQ(a.eventCount, b.eventCount);
  // The sum is checked on its own because two reads that lose the same events would still agree
  // with each other.
  EXPECT_EQ(a.eventCount, 400000 + 800000 + 300000 + 300000);
  // The tempo set in the third track wins over the 400000 of the first, although the two tracks
  // after it set none.
  EXPECT_EQ(a.timing.tempo, 300000);
  EXPECT_EQ(a.timing.tempo, b.timing.tempo);
  EXPECT_EQ(a.timing.division, b.timing.division);
  EXPECT_TRUE(Events(atOnce) == Events(inOneGo));
}

// The second track's event lands on tick 5 and comes first. Were the tracks played one after
// another, it would follow the first track's event at tick 10.
TEST(MidiFileReader, FormatTwoTracksAllStartAtZero) {
  Track a;
  a.Event(10, {0x90, 1, 1}).End();
  Track b;
  b.Event(5, {0x90, 2, 2}).End();
  EXPECT_EQ(Read(smfw::File(2, 96, {a, b})), (std::vector<Ev>{{5, 0x90, 2, 2}, {10, 0x90, 1, 1}}));
}

// Program change (0xC5) and channel pressure (0xD3) take one data byte, and data2 is then 0.
// Running status must remember that length too: after 0xC5, the bare 0x11 is a complete message,
// so the next byte is already a delta time.
TEST(MidiFileReader, ChannelMessagesAndRunningStatus) {
  Track t;
  t.Event(0, {0x90, 0x3C, 0x40})
      .Event(0, {0x3E, 0x40})  // running status
      .Event(1, {0xC5, 0x10})
      .Event(1, {0x11})  // running program change
      .Event(1, {0xD3, 0x40})
      .Event(1, {0xE0, 0x00, 0x40})
      .Event(1, {0xA2, 0x3C, 0x10})
      .Event(1, {0xB0, 0x07, 0x64})
      .End();
  EXPECT_EQ(Read(smfw::File(0, 96, {t})), (std::vector<Ev>{{0, 0x90, 0x3C, 0x40},
                                                           {0, 0x90, 0x3E, 0x40},
                                                           {1, 0xC5, 0x10, 0},
                                                           {2, 0xC5, 0x11, 0},
                                                           {3, 0xD3, 0x40, 0},
                                                           {4, 0xE0, 0x00, 0x40},
                                                           {5, 0xA2, 0x3C, 0x10},
                                                           {6, 0xB0, 0x07, 0x64}}));
}

// Skipped events still advance the clock. Each one here after the first takes a tick, so the notes
// stand two ticks apart; before the last note, 0xF8 and 0xF6 take one each, which moves it from 9
// to 12.
TEST(MidiFileReader, MetaAndSysexEventsAreSkippedWhole) {
  Track t;
  t.Raw({0x00, 0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0xF7})
      .Event(1, {0x90, 1, 1})
      .Meta(1, 0x00, {})
      .Event(1, {0x90, 2, 2})
      .Meta(1, 0x00, {0x00, 0x07})
      .Event(1, {0x90, 3, 3})
      .Raw({0x01, 0xFF, 0x4B, 0x02, 0x90, 0x90})  // unknown type; its data looks like status bytes
      .Event(1, {0x90, 4, 4})
      .Sysex(1, 0xF7, {0x90, 0x7F})
      .Event(1, {0x90, 5, 5})
      .Raw({0x01, 0xF8, 0x01, 0xF6})  // system bytes carry nothing
      .Event(1, {0x90, 6, 6})
      .End();
  EXPECT_EQ(
      Read(smfw::File(0, 96, {t})),
      (std::vector<Ev>{
          {1, 0x90, 1, 1}, {3, 0x90, 2, 2}, {5, 0x90, 3, 3}, {7, 0x90, 4, 4}, {9, 0x90, 5, 5}, {12, 0x90, 6, 6}}));
}

// The reader reports one tempo for the whole file, and the last one read wins, whatever its tick.
TEST(MidiFileReader, CurrentTempoIsTheLastSetTempoInFileOrder) {
  EventList events;
  Track notes;
  notes.Event(0, {0x90, 1, 1}).End();
  MidiFileRead read = ReadMidiData(smfw::File(0, 480, {notes}), events, nullptr);
  EXPECT_EQ(read.timing.tempo, 500000);
  EXPECT_EQ(read.timing.division, 480);

  // By tick, the 500000 at 960 would come last; by position in the file, the 400000 does. The
  // expected 400000 tells the two rules apart.
  Track first;
  first.Tempo(960, 500000).End();
  Track second;
  second.Tempo(0, 400000).Event(0, {0x90, 1, 1}).End();  // earlier in time, later in the file
  read = ReadMidiData(smfw::File(1, 0xE728, {first, second}), events, nullptr);
  EXPECT_EQ(read.timing.tempo, 400000);
  // The division comes back as the raw 16-bit header value, with no sign extension and no
  // conversion of the frame-based form.
  EXPECT_EQ(read.timing.division, 0xE728);

  // Every read starts again from 120 beats per minute.
  read = ReadMidiData(smfw::File(0, 480, {notes}), events, nullptr);
  EXPECT_EQ(read.timing.tempo, 500000);
}

TEST(MidiFileReader, HeaderLines) {
  Track t;
  t.End();
  // These are raw string literals, so \t is a backslash followed by a t, not a tab. The listing is
  // expected to contain those two characters.
  EXPECT_EQ(Listing(smfw::File(1, 480, {t})).front(),
            R"(MIDI File Format = 1\tNumber Of Tracks = 1\t480 PPQN Division)");
  // With the top bit set, the high byte is a negative frame rate: 0xE7 is -25 and prints as 25,
  // and the low byte 0x28 is 40. In the next case 0xE2 gives 30, and 0xF0 read as signed gives
  // -16.
  EXPECT_EQ(Listing(smfw::File(0, 0xE728, {t})).front(),
            R"(MIDI File Format = 0\tNumber Of Tracks = 1\t25 Division Per Second with 40 Frame Resolution)");
  // Ticks per frame are written as a signed byte.
  EXPECT_EQ(Listing(smfw::File(0, 0xE2F0, {t})).front(),
            R"(MIDI File Format = 0\tNumber Of Tracks = 1\t30 Division Per Second with -16 Frame Resolution)");
}

// ---- the header and the chunk list ----

TEST(MidiFileReader, FilesWithoutAUsableHeaderGiveNothing) {
  Track t;
  t.Event(0, {0x90, 1, 1}).End();
  Bytes good = smfw::File(0, 96, {t});
  Bytes wrongId = good;
  wrongId[3] = 'X';
  // The header chunk has seven data bytes where the reader accepts six. Everything else is well
  // formed, so the rejection comes from the header length alone.
  Bytes longHeader = smfw::Chunk("MThd", {0, 0, 0, 1, 0, 96, 0});
  smfw::Append(longHeader, smfw::Chunk("MTrk", t.bytes));
  // Thirteen bytes is one short of a complete header: eight for id and length, six for format,
  // track count and division.
  for (const Bytes& bytes : {Bytes{}, Bytes(good.begin(), good.begin() + 13), wrongId, longHeader}) {
    // Starts with an old event so that the check for an empty list proves the reader clears it
    // even when it rejects the file.
    EventList events{{1, 0x90, 1, 1}};
    const MidiFileRead read = ReadMidiData(bytes, events, nullptr);
    EXPECT_EQ(read.eventCount, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(Listing(bytes).empty());
    EXPECT_TRUE(read.tracks.empty());
    EXPECT_EQ(read.timing.division, 0);  // played, were it played, at 1 ms per tick
  }
}

TEST(MidiFileReader, AHeaderWithoutTracksSaysSo) {
  const std::vector<std::string> noTracks{"This is not a correct MIDI-file, no tracks found."};
  // The complaint is the only line. The header was readable, but no format line comes before it.
  EXPECT_EQ(Listing(smfw::Header(1, 0, 480)), noTracks);
  EXPECT_EQ(Listing(smfw::Header(1, 3, 480)), noTracks);
  Bytes alien = smfw::Header(1, 1, 480);
  smfw::Append(alien, smfw::Chunk("XFIH", {1, 2, 3}));
  EXPECT_EQ(Listing(alien), noTracks);
  // A promised chunk whose 8-byte chunk header is cut short is not there.
  Bytes cut = smfw::Header(1, 1, 480);
  // The id is complete, but only two of the four length bytes are there.
  smfw::Append(cut, {'M', 'T', 'r', 'k', 0, 0});
  EXPECT_EQ(Listing(cut), noTracks);
}

TEST(MidiFileReader, AVendorChunkEndsTheChunkList) {
  Track a;
  a.Event(0, {0x90, 1, 1}).End();
  Track b;
  b.Event(0, {0x90, 2, 2}).End();
  Bytes file = smfw::Header(1, 2, 96);
  smfw::Append(file, smfw::Chunk("MTrk", a.bytes));
  // The payload would be a valid note, so an extra event would appear if the chunk were read as a
  // track. The reader does not step over the chunk either: the good track behind it stays unread
  // although the header promises two.
  smfw::Append(file, smfw::Chunk("XYZW", {0x00, 0x90, 9, 9}));
  smfw::Append(file, smfw::Chunk("MTrk", b.bytes));
  EXPECT_EQ(Read(file), (std::vector<Ev>{{0, 0x90, 1, 1}}));
  EXPECT_EQ(Tracks(file).size(), 1u);
}

// The smaller number wins: two chunks under a count of one give one track, and two chunks under a
// count of five give two, without complaint.
TEST(MidiFileReader, TheHeadersTrackCountDecidesHowManyChunksAreRead) {
  Track a;
  a.Event(0, {0x90, 1, 1}).End();
  Track b;
  b.Event(0, {0x90, 2, 2}).End();
  Bytes promisesOne = smfw::Header(1, 1, 96);
  smfw::Append(promisesOne, smfw::Chunk("MTrk", a.bytes));
  smfw::Append(promisesOne, smfw::Chunk("MTrk", b.bytes));
  EXPECT_EQ(Read(promisesOne), (std::vector<Ev>{{0, 0x90, 1, 1}}));

  Bytes promisesFive = smfw::Header(1, 5, 96);
  smfw::Append(promisesFive, smfw::Chunk("MTrk", a.bytes));
  smfw::Append(promisesFive, smfw::Chunk("MTrk", b.bytes));
  EXPECT_EQ(Read(promisesFive), (std::vector<Ev>{{0, 0x90, 1, 1}, {0, 0x90, 2, 2}}));
  EXPECT_EQ(Tracks(promisesFive).size(), 2u);
}

// ---- malformed tracks ----

TEST(MidiFileReader, AnEventCutShortByTheEndOfTheDataEndsTheReading) {
  Track t;
  t.Event(0, {0x90, 1, 1}).Event(0, {0x90, 2});  // one data byte missing
  Bytes file = smfw::Header(0, 1, 96);
  // The chunk claims 100 bytes but holds 7: four for the first event and three for the incomplete
  // one. The reported length must be those 7.
  smfw::Append(file, smfw::ChunkWithLength("MTrk", 100, t.bytes));  // length past the end
  EXPECT_EQ(Read(file), (std::vector<Ev>{{0, 0x90, 1, 1}}));
  const TrackChunkList tracks = Tracks(file);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].length, t.bytes.size());  // cut to what the file holds

  // One tail for each place where an event can break off: inside the delta time, before the meta
  // type, before the meta length, inside the meta data, inside the sysex length, inside the sysex
  // data, and before the program number. The note in front must survive every time.
  for (Bytes tail : {Bytes{0x81}, Bytes{0x00, 0xFF}, Bytes{0x00, 0xFF, 0x03}, Bytes{0x00, 0xFF, 0x03, 0x05, 'a'},
                     Bytes{0x00, 0xF0, 0x85}, Bytes{0x00, 0xF0, 0x03, 0x01}, Bytes{0x00, 0xC0}}) {
    Track cut;
    cut.Event(0, {0x90, 1, 1}).Raw(tail);
    EXPECT_EQ(Read(smfw::File(0, 96, {cut})), (std::vector<Ev>{{0, 0x90, 1, 1}}));
  }
}

TEST(MidiFileReader, ATrackStopsAtTheEndOfItsChunk) {
  // No End of Track: the next chunk's id and length are not taken for events.
  Track a;
  // The second event leaves running status 0x90 in force. If the reader ran on into the next chunk
  // header, 'M' would pass for a delta of 77 and 'T', 'r' for a note.
  a.Event(0, {0x90, 1, 1}).Event(5, {0x3C, 0x40});
  Track b;
  b.Event(0, {0x90, 2, 2}).End();
  EXPECT_EQ(Read(smfw::File(1, 96, {a, b})),
            (std::vector<Ev>{{0, 0x90, 1, 1}, {0, 0x90, 2, 2}, {5, 0x90, 0x3C, 0x40}}));

  // A chunk shorter than its events: the rest belongs to nobody.
  Bytes shortChunk = smfw::Header(1, 2, 96);
  // Four bytes cover just the first event. The three left over are too few for a chunk header, so
  // the second track promised by the header is not found.
  smfw::Append(shortChunk, smfw::ChunkWithLength("MTrk", 4, a.bytes));
  EXPECT_EQ(Read(shortChunk), (std::vector<Ev>{{0, 0x90, 1, 1}}));
}

TEST(MidiFileReader, BytesAfterEndOfTrackDoNotHideTheNextTrack) {
  Track a;
  // The junk starts with what would be a valid note and ends in an incomplete meta event. Neither
  // may add an event or disturb the second track, whose start follows from the chunk's length and
  // not from where reading stopped.
  a.Event(0, {0x90, 1, 1}).End().Raw({0x00, 0x90, 7, 7, 0x00, 0xFF, 0x05});  // junk after End of Track
  Track b;
  b.Event(3, {0x90, 2, 2}).End();
  EXPECT_EQ(Read(smfw::File(1, 96, {a, b})), (std::vector<Ev>{{0, 0x90, 1, 1}, {3, 0x90, 2, 2}}));
}

// After each interruption comes a message without a status byte. If the interruption cleared the
// running status, those bytes would be skipped as stray data and notes would be missing from the
// list.
TEST(MidiFileReader, RunningStatusSurvivesMetaAndSysexEvents) {
  Track t;
  t.Event(0, {0x90, 0x3C, 0x40})
      .Text(0, 0x01, "verse")
      .Event(0, {0x3E, 0x40})
      .Sysex(0, 0xF0, {0x7E, 0xF7})
      .Event(0, {0x40, 0x40})
      .Raw({0x00, 0xF8})
      .Event(0, {0x41, 0x40})
      .End();
  EXPECT_EQ(
      Read(smfw::File(0, 96, {t})),
      (std::vector<Ev>{{0, 0x90, 0x3C, 0x40}, {0, 0x90, 0x3E, 0x40}, {0, 0x90, 0x40, 0x40}, {0, 0x90, 0x41, 0x40}}));
}

// Files that carry system-common bytes inside their tracks (as the public corrupt-file set's
// "illegal message" files do) give the events of the same file without them, at the same
// ticks: the bytes are read with their data bytes and the running status stays.
TEST(MidiFileReader, SystemCommonBytesInATrackAreSkippedWithTheirDataBytes) {
  struct Case {
    const char* name;
    Bytes message;  // the system-common message, without its delta time
  };
  const Case cases[] = {
      {"F1 quarter frame", {0xF1, 0x23}}, {"F2 song position", {0xF2, 0x10, 0x20}},
      {"F3 song select", {0xF3, 0x05}},   {"F4 undefined", {0xF4}},
      {"F5 undefined", {0xF5}},           {"F6 tune request", {0xF6}},
  };
  // Where the message stands: first in the track, between a note and its running-status
  // successor, and before a delta time of several bytes (a 10000-tick rest).
  auto makeTrack = [](const Bytes* message) {
    Track t;
    auto common = [&] {
      // The delta of 0 keeps the later ticks equal to those of the plain track, so the same
      // expected list serves both.
      if (message) t.Raw({0x00}).Raw(*message);
    };
    common();
    t.Event(0, {0x90, 0x3C, 0x40});
    common();
    t.Event(96, {0x3E, 0x41});
    common();
    // 10000 is written as 0xCE 0x10. Its first byte has the top bit set, so a reader that takes
    // too many data bytes would eat into it and shift the ticks that follow.
    t.Event(10000, {0x80, 0x3C, 0x00}).Event(0, {0x3E, 0x00});
    common();
    t.End();
    return t;
  };
  const Bytes plain = smfw::File(0, 96, {makeTrack(nullptr)});
  const std::vector<Ev> expected = {
      {0, 0x90, 0x3C, 0x40}, {96, 0x90, 0x3E, 0x41}, {10096, 0x80, 0x3C, 0x00}, {10096, 0x80, 0x3E, 0x00}};
  // The reference has to be right before anything is compared with it, hence ASSERT.
  ASSERT_EQ(Read(plain), expected);
  // Keeps the lines that carry a tick mark. Header and End of Track lines have none and drop out,
  // so the comparison rests on channel messages alone.
  auto channelLines = [](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines)
      if (line.find(" @") != std::string::npos) kept.push_back(line);
    return kept;
  };
  const std::vector<std::string> plainLines = channelLines(Listing(plain));
  // Fixes one reference line in full, which also shows that the filter kept something: 96 + 10000
  // gives the tick.
  EXPECT_EQ(plainLines.back(), R"(Channel\t0\tNote Of\t62  D3\tVelocity\t0 @10096)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = smfw::File(0, 96, {makeTrack(&c.message)});
    EXPECT_EQ(Read(file), expected);
    std::vector<std::string> lines = Listing(file);
    EXPECT_EQ(channelLines(lines), plainLines);
    // A message also stands directly before End of Track; finding that line last shows that its
    // bytes were not swallowed.
    EXPECT_EQ(lines.back(), R"(Meta \t\tEnd of Track  )");
  }
  // A data byte that is missing before a delta time of several bytes is not taken from it.
  Track cut;
  // 0xF1 expects a data byte, but the next byte is 0xCE, the start of the delta for 10000. Taking
  // it would leave 0x10 as a delta of 16.
  cut.Event(0, {0x90, 0x3C, 0x40}).Raw({0x00, 0xF1}).Event(10000, {0x80, 0x3C, 0x00}).End();
  EXPECT_EQ(Read(smfw::File(0, 96, {cut})), (std::vector<Ev>{{0, 0x90, 0x3C, 0x40}, {10000, 0x80, 0x3C, 0x00}}));
}

TEST(MidiFileReader, ADataByteWithoutRunningStatusIsSkipped) {
  Track t;
  // Only the one byte is dropped, and reading goes on with a new delta time. Dropping two would
  // eat the delta of 2 and misread the note.
  t.Raw({0x00, 0x3C}).Event(2, {0x90, 0x3C, 0x40}).End();
  std::vector<std::string> lines = Listing(smfw::File(0, 96, {t}));
  EXPECT_EQ(Read(smfw::File(0, 96, {t})), (std::vector<Ev>{{2, 0x90, 0x3C, 0x40}}));
  // The whole listing is compared, so the skipped byte must not leave a line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{R"(MIDI File Format = 0\tNumber Of Tracks = 1\t96 PPQN Division)",
                                             R"(Channel\t0\tNote On\t60  C3\tVelocity\t64 @2)",
                                             R"(Meta \t\tEnd of Track  )"}));
}

TEST(MidiFileReader, HugeVariableLengthValues) {
  // A delta of five bytes stays at the largest time; times never wrap negative.
  Track t;
  // The five bytes decode to 0xFFFFFFFF, which does not fit a signed 32-bit time. The first event
  // is held at INT32_MAX, and the next large delta must not move it.
  t.Raw({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1}).Event(0x0FFFFFFF, {0x90, 2, 2}).End();
  EXPECT_EQ(Read(smfw::File(0, 96, {t})), (std::vector<Ev>{{INT32_MAX, 0x90, 1, 1}, {INT32_MAX, 0x90, 2, 2}}));

  Track sum;
  for (int i = 0; i < 9; ++i) sum.Event(0x0FFFFFFF, {0x90, 3, 3});
  std::vector<Ev> events = Read(smfw::File(0, 96, {sum}));
  ASSERT_EQ(events.size(), 9u);
  // Eight deltas of 0x0FFFFFFF make 0x7FFFFFF8, just within range. The ninth would reach
  // 0x8FFFFFF7 and is held at INT32_MAX.
  EXPECT_EQ(events[7].time, 0x7FFFFFF8);
  EXPECT_EQ(events[8].time, INT32_MAX);

  // A meta length far past the chunk ends the track.
  Track meta;
  // The length decodes to 0xFFFFFFFF while a single byte remains, so the track ends there and
  // keeps the note before it.
  meta.Event(0, {0x90, 1, 1}).Raw({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'a'});
  EXPECT_EQ(Read(smfw::File(0, 96, {meta})), (std::vector<Ev>{{0, 0x90, 1, 1}}));
}

TEST(MidiFileReader, VariableLengthQuantities) {
  struct Case {
    Bytes bytes;
    bool complete;
    std::uint32_t value;
    std::size_t used;
  };
  // Each byte adds seven bits: 0x81 0x00 is 1 * 128 + 0 = 0x80. Five bytes starting with 0x8F fill
  // exactly 32 bits; longer values stop at 0xFFFFFFFF but are still consumed to their last byte,
  // so the reader stays in step. A value without a final byte below 0x80 is incomplete.
  for (const Case& c : std::vector<Case>{{{0x00}, true, 0, 1},
                                         {{0x7F}, true, 0x7F, 1},
                                         {{0x81, 0x00}, true, 0x80, 2},
                                         {{0xC0, 0x00}, true, 0x2000, 2},
                                         {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF, 4},
                                         {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 5},
                                         {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 7},
                                         {{0x81, 0x80}, false, 0, 2},
                                         {{}, false, 0, 0}}) {
    MidiReader reader{c.bytes.data(), {}};
    std::uint32_t value = 0;
    EXPECT_EQ(ReadVarLen(reader, c.bytes.data() + c.bytes.size(), value), c.complete);
    // The value is compared only on success; for incomplete input the test expects nothing of it.
    if (c.complete) EXPECT_EQ(value, c.value);
    // Checked on failure too: an incomplete value leaves the cursor at the end of the data.
    EXPECT_EQ(reader.cursor - c.bytes.data(), static_cast<std::ptrdiff_t>(c.used));
  }
  const std::uint8_t be[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ReadBigEndian32(be), 0x12345678u);
  EXPECT_EQ(ReadBigEndian16(be + 2), 0x5678u);
}

// ---- files on disk ----

using ReaderFiles = FileFixture;

TEST_F(ReaderFiles, ClassifiesByExtension) {
  struct Case {
    std::string name;
    FileKind kind;
  };
  Write("dump.syx", {0xF0, 0x7E, 0xF7});
  Write("take.ovk", {'x'});
  Write("empty.syx", {});
  // The MIDI extensions are accepted by name alone, in any of the letter cases tried, even for a
  // file that was not written. The .syx and .ovk names are refused when the file is missing or
  // empty.
  for (const Case& c : std::vector<Case>{{"song.mid", FileKind::MidiFile},
                                         {"song.MID", FileKind::MidiFile},
                                         {"style.Sty", FileKind::MidiFile},
                                         {"missing.kar", FileKind::MidiFile},
                                         {"dump.syx", FileKind::SysexFile},
                                         {"take.ovk", FileKind::RecordFile},
                                         {"empty.syx", FileKind::NotUsable},
                                         {"missing.ovk", FileKind::NotUsable}}) {
    monitor::Clear();
    // An earlier line makes the two outcomes visible: an accepted path replaces the monitor's
    // contents, while a refused one leaves them as they were.
    monitor::Append("earlier");
    std::string path = (folder / c.name).string();
    EXPECT_EQ(ClassifyFile(path), c.kind) << c.name;
    if (c.kind != FileKind::NotUsable) {
      EXPECT_EQ(smftest::MonitorLines(), std::vector<std::string>{path}) << c.name;
    } else {
      EXPECT_EQ(smftest::MonitorLines(), std::vector<std::string>{"earlier"}) << c.name;
    }
  }
}

TEST_F(ReaderFiles, OtherExtensionsAddTheComplaint) {
  const std::string complaint = "This is most probably not a correct MIDI-file.";
  // A name that is nothing but an extension does not count, nor does a dot in a folder name; both
  // slash and backslash end a folder name.
  for (std::string path :
       {"notes.txt", "/music/.mid", "/music/song.m id", "/music.mid/song", "C:\\music.mid\\song", "noextension"}) {
    monitor::Clear();
    monitor::Append("earlier");
    EXPECT_EQ(ClassifyFile(path), FileKind::NotUsable) << path;
    // The complaint is added after the existing line instead of replacing it. An empty .syx, by
    // contrast, is refused without any line.
    EXPECT_EQ(smftest::MonitorLines(), (std::vector<std::string>{"earlier", complaint})) << path;
  }
}

TEST_F(ReaderFiles, AMissingOrEmptyFileGivesNoEventsAndNoLines) {
  std::string empty = Write("empty.mid", {});
  // The third path is the folder itself, which exists but cannot be read as a file and must behave
  // like a missing one.
  for (const std::string& path : {empty, (folder / "missing.mid").string(), folder.string()}) {
    gFileEvents = {{1, 0x90, 1, 1}};
    monitor::Clear();
    // A listing is requested, so the empty monitor afterwards shows that not even the complaint
    // about missing tracks is written.
    const MidiFileRead read = ReadMidiFile(path, gFileEvents, true);
    EXPECT_EQ(read.eventCount, 0);
    EXPECT_TRUE(gFileEvents.empty());
    EXPECT_EQ(monitor::Count(), 0u);
    EXPECT_TRUE(read.tracks.empty());
    EXPECT_EQ(read.timing.division, 0);
  }
}

TEST_F(ReaderFiles, ReadsAFileFromDiskIntoTheEventList) {
  Track t;
  t.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End();
  std::string path = Write("song.mid", smfw::File(0, 96, {t}));
  const MidiFileRead read = ReadMidiFile(path, gFileEvents, false);
  EXPECT_EQ(read.eventCount, 2);
  EXPECT_EQ(Events(gFileEvents), (std::vector<Ev>{{0, 0x90, 60, 100}, {96, 0x80, 60, 0}}));
  EXPECT_EQ(monitor::Count(), 0u);  // no listing asked for
  // The whole file was read.
  ASSERT_EQ(read.tracks.size(), 1u);
  // An input cut off on the way from disk would shorten this length, since a chunk's length is
  // limited to the bytes present.
  EXPECT_EQ(read.tracks[0].length, t.bytes.size());
  EXPECT_EQ(read.timing.division, 96);
}

}  // namespace
