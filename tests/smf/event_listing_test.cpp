#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>

#include "smf_test_support.h"

using namespace smf;

namespace {

using smftest::FileFixture;
using smftest::Join;
using smftest::Listing;
using smfw::Bytes;
using smfw::Track;

// Gives back the one line a message makes. Another count comes back as a marker such as "<0
// lines>", so a wrong count fails the comparison with a readable text instead of indexing an empty
// vector.
std::string ChannelLine(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::int32_t time) {
  std::vector<std::string> lines;
  // The sink carries a plain pointer to the local vector, so it must not be used after this
  // function returns.
  ListChannelMessage(status, d1, d2, time, ListingSink{&smftest::CollectLine, &lines});
  return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

// Returns the whole vector because some tests expect no line at all, which MetaLine would turn
// into a marker.
std::vector<std::string> MetaLines(std::uint8_t type, const Bytes& data) {
  std::vector<std::string> lines;
  ListMetaEvent(type, data, ListingSink{&smftest::CollectLine, &lines});
  return lines;
}

std::string MetaLine(std::uint8_t type, const Bytes& data) {
  auto lines = MetaLines(type, data);
  return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

TEST(EventListing, ChannelMessageLines) {
  struct Case {
    std::uint8_t status, d1, d2;
    std::int32_t time;
    const char* line;
  };
  // The channel is the low half of the status, counted from 0. Octaves start at -2, so note 60 is
  // C3 and note 0 is C-2. Pitch is d1 + 128 * d2: 0x00, 0x40 gives 8192 and 0x7F, 0x7F gives 127 +
  // 16256 = 16383. A Note On with velocity 0 keeps its own name and is not shown as a note end.
  for (const Case& c : std::vector<Case>{
           {0x91, 0x3C, 0x64, 480, R"(Channel\t1\tNote On\t60  C3\tVelocity\t100 @480)"},
           {0x9F, 0x3C, 0x00, 0, R"(Channel\t15\tNote On\t60  C3\tVelocity\t0 @0)"},
           {0x80, 0x00, 0x40, 7, R"(Channel\t0\tNote Of\t0  C-2\tVelocity\t64 @7)"},
           {0xA2, 0x3D, 0x11, 1, R"(Channel\t2\tPoly After touch\t61\tPressure\t17 @1)"},
           {0xB0, 0x07, 0x64, 2, R"(Channel\t0\tController\t7\tValue\t100\tVolume @2)"},
           {0xB3, 0x7A, 0x7F, 2, R"(Channel\t3\tController\t122\tValue\t127\tLocal Keyboard On/Off  @2)"},
           {0xC0, 0x00, 0x00, 3, R"(Channel\t0\tProgram\t0\t\t\tAcoustic Grand @3)"},
           {0xC9, 0x7F, 0x00, 3, R"(Channel\t9\tProgram\t127\t\t\tGunshot @3)"},
           {0xC0, 0xC8, 0x00, 3, R"(Channel\t0\tProgram\t200\t\t\t @3)"},  // no name for a malformed program
           {0xD4, 0x50, 0x00, 4, R"(Channel\t4\tAfter touch\tPressure\t80 @4)"},
           {0xE0, 0x00, 0x40, 5, R"(Channel\t0\tPitchWheel \t\tPitch\t8192 @5)"},
           {0xE1, 0x7F, 0x7F, 5, R"(Channel\t1\tPitchWheel \t\tPitch\t16383 @5)"},
       }) {
    EXPECT_EQ(ChannelLine(c.status, c.d1, c.d2, c.time), c.line);
  }
}

TEST(EventListing, MetaEventLines) {
  struct Case {
    std::uint8_t type;
    Bytes data;
    const char* line;
  };
  for (
      const Case& c : std::vector<Case>{
          {0x00, {}, R"(Meta \t\tSequence Number)"},
          {0x00, {0x01, 0x02}, R"(Meta \t\tSequence Number - MidiCue: 258)"},
          {0x01, {'H', 'i', ' '}, "Hi "},
          {0x02, {}, R"(Meta \t\tCopyright \t)"},
          {0x03, {'P', 'i', 'a', 'n', 'o'}, R"(Meta \t\tSeq/Trck Name \tPiano)"},
          {0x04, {'a'}, R"(Meta \t\tInstrument Name \ta)"},
          {0x05, {'l', 'a'}, R"(Meta \t\tLyric la)"},
          {0x06, {'A'}, R"(Meta \t\tMarker A)"},
          {0x07, {'c'}, R"(Meta \t\tCue Point c)"},
          {0x08, {'p'}, R"(Meta \t\tProgram Name \tp)"},
          {0x09, {'d'}, R"(Meta \t\tDevice Name \td)"},
          {0x20, {0x05}, R"(Meta \t\tMIDI Channel Prefix \t5)"},
          {0x21, {0x01}, R"(Meta \t\tMIDI Port Prefix\t1)"},
          {0x2F, {}, R"(Meta \t\tEnd of Track  )"},
          {0x51, {0x07, 0xA1, 0x20}, R"(Meta \t\tTempo\t\t120 BPM)"},
          {0x51, {0x09, 0x27, 0xC0}, R"(Meta \t\tTempo\t\t100 BPM)"},
          {0x51, {0x06, 0xDD, 0xD0}, R"(Meta \t\tTempo\t\t133 BPM)"},
          {0x51, {0x00, 0x00, 0x00}, R"(Meta \t\tTempo\t\t0 BPM)"},
          {0x54,
           {0x61, 0x02, 0x03, 0x04, 0x05},
           R"(Meta \tSMPTE Offset, Hours 97, Minutes 2, Seconds 3, with 4 Frames and 5/100 of Frame)"},
          {0x58,
           {0x06, 0x03, 0x24, 0x08},
           R"(Meta \t6/8 Time Signature, 36 Midi Clocks Per Metronome Click, 8 Notated 32nd Per Quarter Note)"},
          {0x58,
           {0x04, 0x40, 0x18, 0x08},
           R"(Meta \t4/18446744073709551616 Time Signature, 24 Midi Clocks Per Metronome Click, 8 Notated 32nd Per Quarter Note)"},
          {0x59, {0xFD, 0x01}, R"(Meta \t\tKey Signature \t-3 Minor)"},
          {0x59, {0x02, 0x00}, R"(Meta \t\tKey Signature \t2 Major)"},
          {0x7F, {'Y', 0x00, 'Z'}, R"(Meta \t\tUser Specific Data Y)"},
          {0x4B, {0x01, 0x02}, R"(Meta \t\tUnknown Meta-Event (4B))"},
          {0x0A, {}, R"(Meta \t\tUnknown Meta-Event (A))"},  // no leading zero
          {0x10, {}, R"(Meta \t\tUnknown Meta-Event (10))"},
          {0xFE, {0x01}, R"(Meta \t\tUnknown Meta-Event (FE))"},
          // Fields a short event lacks read as 0.
          {0x58,
           {0x03},
           R"(Meta \t3/1 Time Signature, 0 Midi Clocks Per Metronome Click, 0 Notated 32nd Per Quarter Note)"},
          {0x00, {0x01}, R"(Meta \t\tSequence Number - MidiCue: 256)"},
      }) {
    EXPECT_EQ(MetaLine(c.type, c.data), c.line);
  }
}

// These literals are ordinary ones because they need \x escapes for the UTF-8 bytes, so the listed
// backslash is doubled here.
TEST(EventListing, EventTexts) {
  // Windows-1252 bytes become UTF-8; the text ends at the first zero byte.
  EXPECT_EQ(MetaLine(0x03, {'C', 'a', 'f', 0xE9, 0x00, 'x'}), "Meta \\t\\tSeq/Trck Name \\tCaf\xC3\xA9");
  EXPECT_EQ(EventText(Bytes{0xA9, ' ', 0xFF}), "\xC2\xA9 \xC3\xBF");
  // A text event of blanks, or an empty one, gives no line.
  EXPECT_TRUE(MetaLines(0x01, {' ', ' ', ' '}).empty());
  EXPECT_TRUE(MetaLines(0x01, {}).empty());
  // The zero byte comes first, so the text is already over before 'a' and counts as empty.
  EXPECT_TRUE(MetaLines(0x01, {0x00, 'a'}).empty());
  // A tab is not a blank in this sense: it gives a line, and is written out as a backslash and a
  // t.
  EXPECT_EQ(MetaLine(0x01, {'\t'}), "\\t");
}

TEST(EventListing, EventTextsAreWindows1252) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0x92}, "\u2019"},                    // the apostrophe of "Don't"
      {{0x85}, "\u2026"},                    // ellipsis
      {{0x80}, "\u20AC"},                    // euro sign
      {{0x96, 0x97}, "\u2013\u2014"},        // en and em dash
      {{0x93, 'x', 0x94}, "\u201Cx\u201D"},  // curly double quotes
      {{0x8A, 0x9A, 0x8E, 0x9E, 0x9F}, "\u0160\u0161\u017D\u017E\u0178"},
      {{0x83, 0x88, 0x89, 0x8C, 0x99}, "\u0192\u02C6\u2030\u0152\u2122"},
      // The five bytes it leaves undefined keep their Latin-1 meaning.
      {{0x81, 0x8D, 0x8F, 0x90, 0x9D}, "\u0081\u008D\u008F\u0090\u009D"},
      {{0x7F, 0xA0, 0xE9, 0xFF}, "\x7F\u00A0\u00E9\u00FF"},  // Latin-1 outside 0x80..0x9F
  };
  for (const Case& c : cases) EXPECT_EQ(EventText(c.bytes), c.text);
  // Every byte gives one character: no byte is dropped or read twice.
  Bytes all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  std::string text = EventText(all);
  std::size_t characters = 0;
  for (unsigned char ch : text) characters += (ch & 0xC0) != 0x80;
  EXPECT_EQ(characters, 255u);
  EXPECT_EQ(MetaLine(0x05, {'I', 0x92, 'm'}), "Meta \\t\\tLyric I\u2019m");
}

TEST(EventListing, ALineBreakInAnEventTextIsABlank) {
  struct Case {
    std::uint8_t type;
    Bytes bytes;
    std::vector<std::string> lines;
  };
  // CR and LF are replaced one by one, so the pair gives two blanks. Leaving out a line of blanks
  // is shown for type 0x01 alone: a track name that is a single CR is still listed, with one blank
  // after its label.
  const std::vector<Case> cases = {
      {0x05, {'o', 'n', 'e', '\n', 't', 'w', 'o'}, {R"(Meta \t\tLyric one two)"}},
      {0x01, {'a', '\r', '\n', 'b'}, {"a  b"}},
      {0x03, {'\r'}, {R"(Meta \t\tSeq/Trck Name \t )"}},
      {0x01, {'\r', '\n', ' '}, {}},  // blanks only: no line
  };
  for (const Case& c : cases) EXPECT_EQ(MetaLines(c.type, c.bytes), c.lines);
}

// Returns the lines unjoined, since the tests here check where a long message is split.
std::vector<std::string> SysexLines(const Bytes& bytes) {
  std::vector<std::string> lines;
  ListSysexEvent(bytes, ListingSink{&smftest::CollectLine, &lines});
  return lines;
}

TEST(EventListing, SysexLinesHoldSeventeenBytes) {
  EXPECT_EQ(SysexLines({0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0xF7}), std::vector<std::string>{" F0 05 43 10 4C 00 F7"});

  Bytes forty{0xF0, 0x26};
  for (int i = 0; i < 37; ++i) forty.push_back(static_cast<std::uint8_t>(i));
  forty.push_back(0xF7);
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(SysexLines(forty),
            (std::vector<std::string>{" F0 26 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E",
                                      " 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F", " 20 21 22 23 24 F7"}));
  // Exactly one line's worth leaves no empty line behind.
  Bytes seventeen(17, 0x11);
  EXPECT_EQ(SysexLines(seventeen).size(), 1u);
  // The line stops at the first F7, or runs to the last data byte without one.
  EXPECT_EQ(SysexLines({0xF0, 0x04, 0x01, 0xF7, 0x02, 0x03}), std::vector<std::string>{" F0 04 01 F7"});
  EXPECT_EQ(SysexLines({0xF0, 0x02, 0x01, 0x02}), std::vector<std::string>{" F0 02 01 02"});

  std::vector<std::string> lines;
  ListSysexContinuation(Bytes{'a', 'b'}, ListingSink{&smftest::CollectLine, &lines});
  EXPECT_EQ(lines, std::vector<std::string>{R"(Meta \t\tSysex Continuation ab)"});
}

TEST(EventListing, ATempoOfZeroDoesNotStopTheReading) {
  Track t;
  // The note after the zero tempo shows that reading went on past it.
  t.Tempo(0, 0).Event(10, {0x90, 0x3C, 0x40}).End();
  EventList events;
  MidiFileRead read;
  EXPECT_EQ(Listing(smfw::File(0, 96, {t}), &events, &read),
            (std::vector<std::string>{R"(MIDI File Format = 0\tNumber Of Tracks = 1\t96 PPQN Division)",
                                      R"(Meta \t\tTempo\t\t0 BPM)", R"(Channel\t0\tNote On\t60  C3\tVelocity\t64 @10)",
                                      R"(Meta \t\tEnd of Track  )"}));
  // The two meta events are listed but not kept; the list holds the channel message alone.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(read.timing.tempo, 0);
}

TEST(EventListing, AShortSetTempoIsListedWithTheTempoInForce) {
  // It carries no tempo, so the playback keeps the one before; the listing says that one.
  Track t;
  // Traced in order: the first short event shows the default 500000 as 120, then 600000 shows 100,
  // the two short ones after it repeat 100, and 450000 shows 133.
  t.Meta(0, 0x51, {0x07, 0xA1}).Tempo(0, 600000).Meta(0, 0x51, {0x07}).Meta(0, 0x51, {}).Tempo(0, 450000).End();
  MidiFileRead read;
  const std::vector<std::string> lines = Listing(smfw::File(0, 96, {t}), nullptr, &read);
  // Cuts off the header line and the End of Track line, which leaves the five tempo lines.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
            (std::vector<std::string>{R"(Meta \t\tTempo\t\t120 BPM)", R"(Meta \t\tTempo\t\t100 BPM)",
                                      R"(Meta \t\tTempo\t\t100 BPM)", R"(Meta \t\tTempo\t\t100 BPM)",
                                      R"(Meta \t\tTempo\t\t133 BPM)"}));
  EXPECT_EQ(read.timing.tempo, 450000);
  // The first one alone: the tempo in force is the default 500000, not 0x07A100 = 499968.
  Track first;
  // Were the lacking byte read as 0, as in other short events, this would be a tempo of 0 and list
  // 0 BPM.
  first.Meta(0, 0x51, {0x00, 0x00}).End();
  EXPECT_EQ(Listing(smfw::File(0, 96, {first}), nullptr, &read)[1], R"(Meta \t\tTempo\t\t120 BPM)");
  EXPECT_EQ(read.timing.tempo, 500000);
}

using ListingFiles = FileFixture;

// What the main window's drop and `--print` show: the path line, the header line and one
// line per event in file order, track after track; channel lines carry their tick time.
TEST_F(ListingFiles, ListsAFileIntoTheMonitorList) {
  Track conductor;
  conductor.Text(0, 0x03, "Demo Song")
      .Text(0, 0x02, "(c) nobody")
      .Meta(0, 0x58, {0x04, 0x02, 0x18, 0x08})
      .Meta(0, 0x59, {0x00, 0x00})
      .Tempo(0, 500000)
      .Tempo(1920, 600000)
      .End(0);
  Track piano;
  piano.Text(0, 0x03, "Piano")
      .Event(0, {0xC0, 0x00})
      .Event(0, {0xB0, 0x07, 0x64})
      .Event(0, {0x90, 0x3C, 0x64})
      .Event(0, {0x40, 0x64})
      .Text(240, 0x05, "la")
      .Event(240, {0x3C, 0x00})
      .Event(0, {0x40, 0x00})
      .Sysex(0, 0xF0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})
      .Event(480, {0xE0, 0x00, 0x40})
      .End(0);
  std::string path = Write("demo.mid", smfw::File(1, 480, {conductor, piano}));
  ASSERT_EQ(ClassifyFile(path), FileKind::MidiFile);
  const MidiFileRead read = ReadMidiFile(path, gFileEvents, true);
  EXPECT_EQ(read.eventCount, 7);
  EXPECT_EQ(Join(smftest::MonitorLines()),
            path + "\n" + R"(MIDI File Format = 1\tNumber Of Tracks = 2\t480 PPQN Division
Meta \t\tSeq/Trck Name \tDemo Song
Meta \t\tCopyright \t(c) nobody
Meta \t4/4 Time Signature, 24 Midi Clocks Per Metronome Click, 8 Notated 32nd Per Quarter Note
Meta \t\tKey Signature \t0 Major
Meta \t\tTempo\t\t120 BPM
Meta \t\tTempo\t\t100 BPM
Meta \t\tEnd of Track  
Meta \t\tSeq/Trck Name \tPiano
Channel\t0\tProgram\t0\t\t\tAcoustic Grand @0
Channel\t0\tController\t7\tValue\t100\tVolume @0
Channel\t0\tNote On\t60  C3\tVelocity\t100 @0
Channel\t0\tNote On\t64  E3\tVelocity\t100 @0
Meta \t\tLyric la
Channel\t0\tNote On\t60  C3\tVelocity\t0 @480
Channel\t0\tNote On\t64  E3\tVelocity\t0 @480
 F0 08 43 10 4C 00 00 7E 00 F7
Channel\t0\tPitchWheel \t\tPitch\t8192 @960
Meta \t\tEnd of Track  
)");
  EXPECT_EQ(read.timing.tempo, 600000);
}

TEST_F(ListingFiles, ListingWithoutKeepingTheEventsGivesTheSameLines) {
  Track a;
  a.Text(0, 0x03, "a").Event(5, {0x90, 60, 100}).Tempo(0, 400000).End();
  Track b;
  b.Event(1, {0xC3, 7}).Sysex(0, 0xF0, {0x01, 0xF7}).Event(2, {0x83, 60, 0}).End();
  std::string path = Write("two.mid", smfw::File(1, 96, {a, b}));
  std::vector<std::string> listed;
  // One made-up event, so that a listing that cleared or filled this list would change its size.
  gFileEvents = {{1, 0x90, 1, 1}};
  const MidiFileRead read = ListMidiFile(path, ListingSink{&smftest::CollectLine, &listed});
  EXPECT_EQ(read.eventCount, 3);
  EXPECT_EQ(gFileEvents.size(), 1u);  // not the reader's to touch here
  EXPECT_EQ(read.timing.tempo, 400000);
  // ClassifyFile is not called in this test, so the monitor list has no path line and can be
  // compared with the streamed lines as it is.
  EXPECT_EQ(ReadMidiFile(path, gFileEvents, true).eventCount, 3);
  std::vector<std::string> monitorLines = smftest::MonitorLines();
  EXPECT_EQ(listed, monitorLines);
  // The header line, four lines for the first track and four for the second, End of Track included
  // in both.
  EXPECT_EQ(listed.size(), 9u);
}

// A big file is printed cut into pieces that several threads list at once. Whatever the
// cut, the lines are those of the listing made in one go, in the same order: pieces start
// in the middle of running status, a later track lists a short Set Tempo with the tempo an
// earlier track left in force, and tracks end cut short or without End of Track.
struct CutListing {
  std::vector<std::vector<std::string>> slots;
  std::vector<std::string> joined;
  std::size_t throwAt = SIZE_MAX;  // the piece whose sink fails

  static ListingSink Sink(void* user, std::size_t piece) {
    auto* cut = static_cast<CutListing*>(user);
    if (piece == cut->throwAt) throw std::runtime_error("no room");
    return ListingSink{&smftest::CollectLine, &cut->slots[piece % cut->slots.size()]};
  }
  static void Listed(void* user, std::size_t piece) {
    auto* cut = static_cast<CutListing*>(user);
    auto& slot = cut->slots[piece % cut->slots.size()];
    cut->joined.insert(cut->joined.end(), slot.begin(), slot.end());
    slot.clear();
  }
  MidiFileRead List(const smfw::Bytes& bytes, std::size_t pieceBytes, unsigned threads, std::size_t ahead) {
    slots.assign(ahead, {});
    joined.clear();
    PiecewiseListing listing;
    listing.head = ListingSink{&smftest::CollectLine, &joined};
    listing.pieceSink = &Sink;
    listing.pieceListed = &Listed;
    listing.user = this;
    listing.piecesAhead = ahead;
    listing.pieceBytes = pieceBytes;
    listing.threads = threads;
    return ListMidiDataInPieces(bytes, listing);
  }
};

TEST_F(ListingFiles, AListingCutIntoPiecesIsTheListingMadeInOneGo) {
  Track first;
  first.Text(0, 0x03, "first").Event(0, {0xC0, 5}).Tempo(0, 400000);
  for (int i = 0; i < 40; ++i) first.Event(i % 3, {0x90, static_cast<std::uint8_t>(40 + i), 90}).Raw({0x41, 0});
  first.End();
  Track second;  // a Set Tempo of two bytes: listed with the first track's tempo
  second.Meta(3, 0x51, {0x07, 0xA1}).Event(1, {0xB2, 7, 100}).Raw({1, 10, 0, 11}).Sysex(0, 0xF0, {0x43, 0x10, 0xF7});
  second.Event(5, {0xE2, 0, 64}).Raw({2, 0x7F, 0x7F}).End();
  Track cut;  // no End of Track, the last event cut short by the chunk's end
  cut.Event(0, {0x95, 60, 100}).Raw({4, 62, 100, 8, 64});
  Track loose;  // data bytes with no running status to run on, system-common bytes
  loose.Raw({0, 0x40, 0, 0xF1, 0x05, 0, 0xF3, 0x01, 0, 0xF6}).Event(9, {0xD4, 30}).Tempo(0, 300000).End();
  const Bytes oneTrack = smfw::File(0, 96, {first});
  const std::vector<std::pair<std::string, smfw::Bytes>> files = {
      {"four tracks", smfw::File(1, 96, {first, second, cut, loose})},
      {"one track", oneTrack},
      {"no track", smfw::File(1, 96, {})},
      {"header only", Bytes(oneTrack.begin(), oneTrack.begin() + 14)},
      {"no file", {}},
  };
  struct Cut {
    std::size_t pieceBytes;
    unsigned threads;
    std::size_t ahead;
  };
  const Cut cuts[] = {{1, 1, 1}, {1, 4, 2}, {3, 3, 5}, {7, 8, 1}, {64, 2, 3}, {1 << 20, 4, 4}};
  for (const auto& [name, bytes] : files) {
    MidiFileRead whole;
    const std::vector<std::string> lines = smftest::Listing(bytes, nullptr, &whole);
    for (const Cut& c : cuts) {
      SCOPED_TRACE(testing::Message() << name << ": pieces of " << c.pieceBytes << " bytes, " << c.threads
                                      << " threads, " << c.ahead << " ahead");
      CutListing listing;
      const MidiFileRead read = listing.List(bytes, c.pieceBytes, c.threads, c.ahead);
      EXPECT_EQ(listing.joined, lines);
      EXPECT_EQ(read.eventCount, whole.eventCount);
      EXPECT_EQ(read.timing.tempo, whole.timing.tempo);
      EXPECT_EQ(read.timing.division, whole.timing.division);
      EXPECT_EQ(read.tracks.size(), whole.tracks.size());
    }
  }
  // What a callback throws ends the listing and comes out of the call; no thread is left.
  CutListing failing;
  failing.throwAt = 5;
  EXPECT_THROW(failing.List(files[0].second, 2, 4, 2), std::runtime_error);
}

// The monitor list keeps channel messages as their bytes and draws them when read: every
// status with every data byte reads as the streamed line, value included.
TEST_F(ListingFiles, TheMonitorListShowsEveryChannelMessageAsTheStreamedListing) {
  Track t;
  t.Text(0, 0x03, "all").Sysex(0, 0xF0, {0x43, 0x10, 0xF7});
  // 0x70 = 112 statuses, each with 86 first data bytes: 0, 3 and so on up to 255. The second byte
  // runs the other way, from 255 to 0. Values of 0x80 and above are included, so malformed data
  // bytes are compared too.
  for (int status = 0x80; status <= 0xEF; ++status)
    for (int d = 0; d < 256; d += 3) {
      const auto d1 = static_cast<std::uint8_t>(d), d2 = static_cast<std::uint8_t>(255 - d);
      // True for 0xC0 to 0xDF, program change and channel pressure, which carry one data byte. A
      // second byte would be read as the next delta time and shift the rest of the track.
      if ((status & 0xE0) == 0xC0)
        t.Event(1, {static_cast<std::uint8_t>(status), d1});
      else
        t.Event(1, {static_cast<std::uint8_t>(status), d1, d2});
    }
  t.Text(0, 0x05, "end").End();
  std::string path = Write("all.mid", smfw::File(0, 96, {t}));
  std::vector<std::string> listed;
  ListMidiFile(path, ListingSink{&smftest::CollectLine, &listed});
  ASSERT_EQ(ClassifyFile(path), FileKind::MidiFile);
  ReadMidiFile(path, gFileEvents, true);
  std::vector<std::string> shown = smftest::MonitorLines();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), path);
  // ListMidiFile streams no path line, so it is taken off before the two lists are compared.
  shown.erase(shown.begin());
  ASSERT_EQ(shown.size(), listed.size());
  EXPECT_EQ(shown, listed);
  // Header, track name, sysex, 112 * 86 = 9632 channel lines, then the lyric and End of Track:
  // 9637 in all.
  EXPECT_EQ(listed.size(), 1u + 1 + 1 + 0x70 * 86 + 2);
}

// A dropped file's channel lines are drawn from the file event list itself (kept in file
// order) rather than from an index of their own: texts, values and marks are those of a
// block that keeps every line, and stay so when the list changes, lines are removed or
// whole runs of shared lines lie between lines of the block's own.
TEST_F(ListingFiles, AListingDrawnFromTheEventsIsTheListingThatKeepsItsLines) {
  Bytes longDump{0x41};
  for (int i = 0; i < 60; ++i) longDump.push_back(static_cast<std::uint8_t>(i));
  longDump.push_back(0xF7);
  Track a;
  a.Text(0, 0x03, "first").Event(0, {0x90, 60, 100}).Event(0, {0x40, 90}).Text(3, 0x05, "la");
  for (int i = 0; i < 300; ++i) a.Event(i % 3, {0xB0, 7, static_cast<std::uint8_t>(i & 0x7F)});
  a.Sysex(0, 0xF0, longDump).Event(2, {0xC2, 5}).End();
  Track b;
  b.Event(0, {0x91, 61, 1}).Text(0, 0x01, "   ").Text(0, 0x06, "mark").Event(1, {0xE1, 0, 0x40});
  for (int i = 0; i < 200; ++i) b.Event(1, {0xA1, 61, static_cast<std::uint8_t>(i & 0x7F)});
  b.End();
  Track c;  // a track of meta events only, then one without an end
  c.Text(0, 0x03, "empty").End();
  Track d;
  d.Event(7, {0xD3, 9}).Event(0, {0x83, 60, 0});
  const std::string path = Write("mixed.mid", smfw::File(1, 96, {a, b, c, d}));

  auto lines = [] {
    std::vector<std::string> shown = smftest::MonitorLines();
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (monitor::IsRecordPosition(i)) shown[i] += " (record)";
    return shown;
  };
  ASSERT_EQ(ClassifyFile(path), FileKind::MidiFile);
  EventList kept;
  ReadMidiFile(path, kept, true);  // every line its own, events sorted
  const std::vector<std::string> expected = lines();
  ASSERT_EQ(ClassifyFile(path), FileKind::MidiFile);
  const MidiFileRead read = ReadMidiFile(path, gFileEvents, true);
  EXPECT_EQ(read.eventCount, 507);
  EXPECT_EQ(lines(), expected);
  // Read backwards and out of order too (the lookup keeps a hint of the last place).
  for (std::size_t i = monitor::Count(); i-- > 0;)
    EXPECT_EQ(smftest::Render(monitor::Text(i), monitor::Value(i), monitor::HasValue(i)), expected[i]) << i;
  EXPECT_EQ(smftest::Render(monitor::Text(400), monitor::Value(400), true), expected[400]);
  EXPECT_EQ(smftest::Render(monitor::Text(3), monitor::Value(3), monitor::HasValue(3)), expected[3]);

  // The events stay in file order, track after track; the playback merges them into the
  // order of the sorted list.
  EXPECT_EQ(gFileEvents.size(), kept.size());
  EXPECT_EQ(gFileEvents.RunCount(), 3u);
  EXPECT_EQ(gFileEvents[0].status, 0x90);
  EXPECT_EQ(gFileEvents[gFileEvents.RunEnd(0)].status, 0x91);
  EXPECT_EQ(gFileEvents[gFileEvents.RunEnd(1)].status, 0xD3);
  EXPECT_TRUE(std::is_permutation(gFileEvents.begin(), gFileEvents.end(), kept.begin(), kept.end(),
                                  [](const TimedMidiEvent& x, const TimedMidiEvent& y) {
                                    return x.time == y.time && x.status == y.status && x.data1 == y.data1 &&
                                           x.data2 == y.data2;
                                  }));

  // The listing keeps the events it was made from when the list changes.
  gFileEvents = {{1, 0x90, 1, 1}};
  EXPECT_EQ(lines(), expected);
  gFileEvents.clear();
  EXPECT_EQ(lines(), expected);

  // Lines removed: the others stay as they were.
  std::vector<std::string> left = expected;
  EXPECT_EQ(monitor::RemoveIf([](std::string_view text, std::int32_t, bool, bool) { return text == "no such line"; }),
            0u);
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(monitor::RemoveIf(
                [](std::string_view text, std::int32_t, bool, bool) { return text == "Meta \t\tLyric la"; }),
            1u);
  left.erase(std::find(left.begin(), left.end(), "Meta \\t\\tLyric la"));
  EXPECT_EQ(lines(), left);
  monitor::RemoveAt(5);
  left.erase(left.begin() + 5);
  EXPECT_EQ(lines(), left);
  EXPECT_EQ(monitor::AllTexts().size(), left.size());
}

TEST_F(ListingFiles, AFileThatIsNotMidiKeepsOnlyThePathLine) {
  // The extension alone makes this a MidiFile for ClassifyFile. The reader then finds RIFF where
  // MThd should be and adds nothing, not even a header line.
  std::string path = Write("fake.mid", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'R', 'M', 'I', 'D', 0, 0, 0, 0});
  ASSERT_EQ(ClassifyFile(path), FileKind::MidiFile);
  EXPECT_EQ(ReadMidiFile(path, gFileEvents, true).eventCount, 0);
  EXPECT_EQ(smftest::MonitorLines(), std::vector<std::string>{path});
}

}  // namespace
