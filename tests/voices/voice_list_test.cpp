/*
 * Checks how a voice-list text becomes the shared state of gVoiceList and the boxes and tree of
 * gVoice. The text is cut into blocks at empty lines, blocks are recognised by their header line,
 * and the chosen voice section fills the entries and the voice box. SelectVoiceGroup and
 * ReadMessageSection then work on the loaded blocks, so a successful LoadVoiceList or
 * LoadVoiceListText has to come first. Because this state is global, the cases that load a list
 * start from ResetProgramState. The last case checks that loading can also open MIDI ports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_state.h"
#include "base/selection.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "midi_io/ports.h"
#include "support/port_fixture.h"
#include "voices/voice_list.h"

using namespace voices;

namespace {

using Lines = std::vector<std::string>;

std::string Fixture(const std::string& name) { return std::string(ORNAVEK_TEST_DATA) + "/voices/" + name; }

struct VoiceListTest : ::testing::Test {
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }
};

// The result counts the cuts, so there is one more block than cuts. A cut leaves the first line
// end with the block before it and drops the second; the last block gets one more line end.
// "A\r\n\r\nB\r\n" thus becomes "A\r\n" and "B\r\n\r\n".
TEST(VoiceListText, SplitIntoBlocksCutsAtEveryEmptyLine) {
  struct Case {
    const char* text;
    int cuts;
    Lines blocks;
  } cases[] = {
      {"", 0, {"\r\n"}},
      {"A\r\nB", 0, {"A\r\nB\r\n"}},
      {"A\r\n\r\nB\r\n", 1, {"A\r\n", "B\r\n\r\n"}},
      // Three line ends leave the third at the start of the next block.
      {"A\r\n\r\n\r\nB", 1, {"A\r\n", "\r\nB\r\n"}},
      {"A\r\n\r\n\r\n\r\nB", 2, {"A\r\n", "\r\n", "B\r\n"}},
      {"A\r\n\r\n", 1, {"A\r\n", "\r\n"}},
      // LF alone is no line end of the format.
      {"A\n\nB", 0, {"A\n\nB\r\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> blocks{"old"};
    EXPECT_EQ(SplitIntoBlocks(c.text, blocks), c.cuts) << c.text;
    EXPECT_EQ(blocks, c.blocks) << c.text;
  }
}

// leaveOut is the one-based number of the line to drop, and 0 drops none: 2 removes a; and keeps
// the header. A final line without LF still counts, a final LF adds no empty line after it, and a
// CR that no LF follows stays in the text.
TEST(VoiceListText, SectionLinesCountLineFeedsAndDropTheCrBeforeThem) {
  struct Case {
    const char* text;
    int leaveOut;
    Lines lines;
  } cases[] = {
      {"[H]\r\na;\r\nb;\r\n", 1, {"a;", "b;"}},
      {"[H]\r\na;\r\nb;\r\n", 0, {"[H]", "a;", "b;"}},
      {"[H]\r\na;\r\nb;\r\n", 2, {"[H]", "b;"}},
      {"[H]\r\nlast", 1, {"last"}},
      {"x\r\n\r\n", 0, {"x", ""}},
      {"a\rb\r\n", 0, {"a\rb"}},
      {"a\nb\n", 0, {"a", "b"}},
      {"", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SectionLines(c.text, c.leaveOut), c.lines) << c.text;
}

TEST(VoiceListText, HeadersAreReadFromTheFirstNonEmptyLine) {
  EXPECT_EQ(HeaderLineIndex({"", "", "[PRG VOICES]", "0;P;"}), 2u);
  // 0 is also the answer when every line is empty, so it does not prove that a header was found.
  EXPECT_EQ(HeaderLineIndex({"", ""}), 0u);
  // Voice headers must match exactly, whereas message headers match in any case; a trailing blank
  // spoils both. A kind of 0 means the line is no header of that sort.
  struct Case {
    const char* line;
    int voiceKind;
    int messageKind;
  } cases[] = {
      {"[PRG VOICES]", selection::kPrgVoice, 0},
      {"[MSB PRG VOICES]", selection::kMsbPrgVoice, 0},
      {"[LSB PRG VOICES]", selection::kLsbPrgVoice, 0},
      {"[MSB LSB PRG VOICES]", selection::kMsbLsbPrgVoice, 0},
      {"[prg voices]", 0, 0},
      {"[PRG VOICES] ", 0, 0},
      {"[CONTROLLERS]", 0, selection::kController},
      {"[Controllers]", 0, selection::kController},
      {"[RPN MESSAGE]", 0, selection::kRpn},
      {"[NRPN MESSAGE]", 0, selection::kNrpn},
      {"[nrpn note variable message]", 0, selection::kNrpnNoteVariable},
      {"[SYSEX DEFAULT NAME]", 0, selection::kSysex},
      {"[SYSEX DEFAULT NAME] ", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoiceKindOfHeader(c.line), c.voiceKind) << c.line;
    EXPECT_EQ(MessageKindOfHeader(c.line), c.messageKind) << c.line;
  }
}

TEST(VoiceListText, VoiceFormsByTheNumberOfSeparators) {
  // A line with only a program number needs exactly two separators, and one with a single bank
  // byte exactly three. The full form takes four or more, which leaves room for a category and
  // further fields.
  struct Case {
    int kind;
    int separators;
    bool voice;
  } cases[] = {
      {selection::kPrgVoice, 2, true},        {selection::kPrgVoice, 1, false},
      {selection::kPrgVoice, 3, false},       {selection::kMsbPrgVoice, 3, true},
      {selection::kLsbPrgVoice, 3, true},     {selection::kMsbPrgVoice, 4, false},
      {selection::kMsbLsbPrgVoice, 4, true},  {selection::kMsbLsbPrgVoice, 9, true},
      {selection::kMsbLsbPrgVoice, 3, false}, {0, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsVoiceLineOf(c.kind, c.separators), c.voice) << c.kind << " " << c.separators;
  EXPECT_EQ(VoiceItemText({"1", "Piano"}), "1 Piano");
  EXPECT_EQ(VoiceItemText({"8", "0", "Piano Wide"}), "0 Piano Wide");
  EXPECT_EQ(VoiceItemText({"121", "1", "5", "Piano", "Pf"}), "5 Piano");
}

TEST_F(VoiceListTest, AFileWhoseOnlyEmptyLineIsItsLastLoadsWithEmptyLists) {
  // The header stands in block 0 and is not found.
  ASSERT_EQ(LoadVoiceList(Fixture("only_last_empty.txt")), 1);
  // One cut is enough for loading to succeed, and the empty rest after it becomes a block of a
  // single line end.
  EXPECT_EQ(gVoiceList.blocks.size(), 2u);
  EXPECT_EQ(gVoiceList.blocks[1], "\r\n");
  EXPECT_TRUE(gVoice.voiceList.items.empty());
  EXPECT_TRUE(gVoice.groupCombo.items.empty());
  EXPECT_TRUE(gVoice.messageTree.empty());
  EXPECT_EQ(gVoiceList.voiceSection, 0);
}

TEST_F(VoiceListTest, AFileThatIsNotLoadedLeavesEverythingAsItWas) {
  // A good file goes in first, so that a load that cleared or half filled the state before failing
  // would be noticed.
  ASSERT_EQ(LoadVoiceList(Fixture("prg_voices.txt")), 1);
  const auto blocks = gVoiceList.blocks;
  const auto items = gVoice.voiceList.items;
  for (const char* name : {"no_empty_line.txt", "lf_only.txt", "missing.txt"}) {
    EXPECT_EQ(LoadVoiceList(Fixture(name)), 0) << name;
    EXPECT_EQ(gVoiceList.blocks, blocks) << name;
    EXPECT_EQ(gVoice.voiceList.items, items) << name;
  }
}

TEST_F(VoiceListTest, PrgVoicesOfTheWrongFormAreLeftOut) {
  ASSERT_EQ(LoadVoiceList(Fixture("prg_voices.txt")), 1);
  // "1;Acoustic Grand" has no final ";": the next line is item 0.
  EXPECT_EQ(gVoice.voiceList.items,
            (Lines{"0 Grand Piano", "1 Bright Piano", "7 Clavi", "8 Celesta", "16 Drawbar Organ", "$0A Music Box"}));
  EXPECT_EQ(gVoiceList.entries.front(), "0;Grand Piano;");
  // entries keeps the raw line and the box the shortened text at the same index, so a box
  // selection can be used to look up its line.
  EXPECT_EQ(gVoiceList.entries.size(), gVoice.voiceList.items.size());
  EXPECT_EQ(gVoiceList.voiceSection, 2);
  EXPECT_EQ(gVoiceList.groupSection, 1);
  EXPECT_EQ(VoiceSectionKind(gVoiceList.voiceSection), selection::kPrgVoice);
  // The comment line adds no group; "16;Organ;" is named by its field 1.
  EXPECT_EQ(gVoice.groupCombo.items, (Lines{"Piano", "Chromatic", "16"}));
  EXPECT_EQ(gVoice.groupCombo.selected, 0);
}

TEST_F(VoiceListTest, OnlyTheFirstVoiceSectionInTheOrderIsListed) {
  ASSERT_EQ(LoadVoiceList(Fixture("msb_lsb_categories.txt")), 1);
  EXPECT_EQ(VoiceSectionKind(gVoiceList.voiceSection), selection::kMsbLsbPrgVoice);
  EXPECT_EQ(gVoice.voiceList.items.size(), 7u);
  EXPECT_EQ(gVoice.voiceList.items[1], "5 Piano");
  EXPECT_EQ(gVoice.groupCombo.items, (Lines{"Piano Sounds", "Programs 0-7", "Or", "Drumkits"}));
}

// Each group's voices, by the rule of each line's form.
TEST_F(VoiceListTest, GroupsKeepTheVoicesOfTheirRange) {
  // $0A is taken as 10 and so falls in with Celesta at 8. The group named 16 lists nothing,
  // although Drawbar Organ has program 16. In msb_prg.txt the program is the second field, so 8;0
  // and 8;16 land in different groups despite their equal first field.
  struct Case {
    const char* file;
    int group;
    Lines entries;
  } cases[] = {
      {"prg_voices.txt", 0, {"0;Grand Piano;", "1;Bright Piano;", "7;Clavi;"}},
      {"prg_voices.txt", 1, {"8;Celesta;", "$0A;Music Box;"}},
      {"prg_voices.txt", 2, {}},
      // Min and max both 0: the four-field lines of program 0, and the lines of category Pf.
      {"msb_lsb_categories.txt", 0, {"0;0;0;Grand;", "121;1;5;Piano;Pf;", "121;2;5;Stage Piano;Pf;Warm;"}},
      {"msb_lsb_categories.txt", 1, {"0;0;0;Grand;", "0;0;3;Honky;"}},
      {"msb_lsb_categories.txt", 2, {"0;0;0;Grand;", "121;0;2;Organ Sound;Or;"}},
      {"msb_lsb_categories.txt", 3, {"127;0;0;Standard Kit;", "127;0;8;Room Kit;"}},
      // Three-";" voices choose by their program field.
      {"msb_prg.txt", 0, {"8;0;Piano Wide;", "16;4;EP Dark;"}},
      {"msb_prg.txt", 1, {"8;16;Organ Wide;"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LoadVoiceList(Fixture(c.file)), 1) << c.file;
    SelectVoiceGroup(c.group);
    EXPECT_EQ(gVoiceList.entries, c.entries) << c.file << " group " << c.group;
    EXPECT_EQ(gVoice.voiceList.items.size(), gVoiceList.entries.size());
    EXPECT_EQ(gVoiceList.drumKits, std::string(c.file) == "msb_lsb_categories.txt" && c.group == 3);
  }
}

// A voice of five to eight fields is in the group its category (field 5) names; one of
// nine fields or more is in none, though the whole list shows it.
TEST_F(VoiceListTest, CategoriesCountUpToEightFields) {
  // The group line Pf; holds a category and no numbers. The voices have 5, 7, 8, 9 and 8 fields,
  // not counting the empty part after the last separator. Nine is too long and Four belongs to Or,
  // so three of the five remain.
  ASSERT_EQ(LoadVoiceListText("ORNAVEK DATA\r\n\r\n[MIN MAX VOICEGROUPS]\r\nPf;\r\n\r\n[MSB LSB PRG VOICES]\r\n"
                              "1;0;5;Five;Pf;\r\n1;0;7;Seven;Pf;a;b;\r\n1;0;8;Eight;Pf;a;b;c;\r\n"
                              "1;0;9;Nine;Pf;a;b;c;d;\r\n1;0;4;Four;Or;a;b;c;\r\n"),
            1);
  EXPECT_EQ(gVoice.voiceList.items.size(), 5u);
  SelectVoiceGroup(0);
  EXPECT_EQ(gVoiceList.entries, (Lines{"1;0;5;Five;Pf;", "1;0;7;Seven;Pf;a;b;", "1;0;8;Eight;Pf;a;b;c;"}));
}

TEST_F(VoiceListTest, DrumkitsAndBackRestoreTheGroupFilter) {
  ASSERT_EQ(LoadVoiceList(Fixture("msb_lsb_categories.txt")), 1);
  const int voiceSection = gVoiceList.voiceSection;
  SelectVoiceGroup(3);
  EXPECT_TRUE(gVoiceList.drumKits);
  EXPECT_EQ(gVoice.voiceList.items, (Lines{"0 Standard Kit", "8 Room Kit"}));
  // The kits replace the voices in the box, but voiceSection still points at the voice section,
  // and the choice of group 1 below filters that section again without a reload.
  EXPECT_EQ(gVoiceList.voiceSection, voiceSection);
  SelectVoiceGroup(1);
  EXPECT_FALSE(gVoiceList.drumKits);
  EXPECT_EQ(gVoiceList.entries, (Lines{"0;0;0;Grand;", "0;0;3;Honky;"}));
  // No item there: nothing changes.
  SelectVoiceGroup(4);
  SelectVoiceGroup(-1);
  EXPECT_EQ(gVoiceList.entries.size(), 2u);
  // Loading clears the drum-kit flag.
  SelectVoiceGroup(3);
  ASSERT_EQ(LoadVoiceList(Fixture("msb_lsb_categories.txt")), 1);
  EXPECT_FALSE(gVoiceList.drumKits);
}

TEST_F(VoiceListTest, DrumkitsIsTheLastItemWhateverTheGroupsAreCalled) {
  ASSERT_EQ(LoadVoiceListText("ORNAVEK DATA\r\n\r\n[MIN MAX VOICEGROUPS]\r\n0;7;Drumkits;\r\n\r\n"
                              "[MSB LSB PRG DRUMKITS]\r\n127;0;0;Kit;\r\n\r\n[PRG VOICES]\r\n1;One;\r\n"),
            1);
  EXPECT_EQ(gVoice.groupCombo.items, (Lines{"Drumkits", "Drumkits"}));
  // Item 0 comes from the group line with the range 0 to 7, which admits program 1; item 1 is
  // added for the drum-kit section. Only the position tells them apart, as both read Drumkits.
  SelectVoiceGroup(0);
  EXPECT_FALSE(gVoiceList.drumKits);
  EXPECT_EQ(gVoiceList.entries, Lines{"1;One;"});
  SelectVoiceGroup(1);
  EXPECT_TRUE(gVoiceList.drumKits);
  EXPECT_EQ(gVoiceList.entries, Lines{"127;0;0;Kit;"});
}

TEST_F(VoiceListTest, ATreeShowsControllersFirstAndSysexGroupsOneLevelDeeper) {
  ASSERT_EQ(LoadVoiceList(Fixture("messages.txt")), 1);
  std::vector<std::string> shown;
  for (const TreeItem& item : gVoice.messageTree)
    shown.push_back(std::to_string(item.level) + " " + std::to_string(item.value) + " " + item.text);
  EXPECT_EQ(shown, (Lines{
                       "0 1 CONTROLLERS",
                       "1 65536 Volume",
                       "1 65537 Volume",
                       "1 65539 Pan",
                       "0 2 RPN MESSAGE",
                       "1 131072 Range",
                       "1 131073 Range Slider",
                       "1 131074 Too Short",
                       "0 3 NRPN MESSAGE",
                       "1 196608 Vibrato Rate",
                       "0 4 NRPN NOTE VARIABLE MESSAGE",
                       "1 262144 Drum Level",
                       "1 262145 Snare Level",
                       "1 262146 Short",
                       "0 5 SYSEX DEFAULT NAME",
                       "1 327680 Vol",
                       "1 327681 Effects",
                       "2 327682 Rev",
                       "2 327683 Volume",
                       "2 327684 F0 7E 7F 09 01 F7",
                   }));
}

TEST_F(VoiceListTest, ReadMessageSectionTakesTheKindFromTheHeader) {
  ASSERT_EQ(LoadVoiceList(Fixture("messages.txt")), 1);
  gVoice.slider1.position = 12;
  gVoice.slider2.position = 60;
  struct Case {
    std::int32_t value;
    int kind;
    bool secondSlider;
  } cases[] = {
      {65536, selection::kController, false},
      {131072, selection::kRpn, false},
      // "[NRPN MESSAGE] " is no header: no message kind, whatever was chosen before.
      {196608, selection::kNone, false},
      {262145, selection::kNrpnNoteVariable, true},
      {327680, selection::kSysex, false},
  };
  for (const Case& c : cases) {
    // A stale kind and byte are planted before each call, so the checks show that both are set
    // anew. Each case names another block, so none is taken for the one already read.
    gSelectionKind = selection::kController;
    gSelectionBytes[0] = 99;
    ReadMessageSection(c.value);
    EXPECT_EQ(gSelectionKind, c.kind) << c.value;
    EXPECT_EQ(gVoiceList.messageBlock, c.value >> 16);
    EXPECT_EQ(gSelectionBytes[0], 0);
    EXPECT_EQ(gSelectionBytes[2], 12);
    EXPECT_EQ(gSelectionBytes[1], c.secondSlider ? 60 : 0);
    EXPECT_TRUE(gVoice.slider1.enabled);
    EXPECT_EQ(gVoice.slider2.enabled, c.secondSlider);
  }
  // The same block again while a message kind is current: not parsed anew.
  gSelectionBytes[0] = 7;
  ReadMessageSection(327681);
  EXPECT_EQ(gSelectionBytes[0], 7);
  // A section node (block 0) and values past the blocks parse nothing.
  ReadMessageSection(5);
  // 5 shifted right by 16 gives block 0 and this value gives block 99; both leave messageBlock at
  // 5.
  ReadMessageSection(99 * 65536);
  EXPECT_EQ(gVoiceList.messageBlock, 5);
  EXPECT_EQ(gVoiceList.messageLines[0], "F043NN;Vol;");
}

TEST_F(VoiceListTest, EveryTreeEntryFindsItsOwnLine) {
  // The sysex block begins with an extra line end: its header is its second line, and the
  // entries still send the lines the tree shows.
  for (const char* file : {"messages.txt", "misplaced.txt", "General MIDI"}) {
    const std::string path = std::string(file) == "General MIDI"
                                 ? std::string(ORNAVEK_TEST_DATA) + "/../../voices/lists/General MIDI.txt"
                                 : Fixture(file);
    ASSERT_EQ(LoadVoiceList(path), 1) << file;
    for (const TreeItem& item : gVoice.messageTree) {
      if (item.level == 0) continue;
      // This has to run before messageLines is used, as it fills them with the lines of the
      // entry's block, without the header.
      ReadMessageSection(item.value);
      const auto line = static_cast<std::size_t>(item.value & 0xFFFF);
      ASSERT_LT(line, gVoiceList.messageLines.size()) << item.text;
      EXPECT_EQ(SplitFields(gVoiceList.messageLines[line]).back(), item.text);
    }
  }
  ASSERT_EQ(LoadVoiceList(Fixture("misplaced.txt")), 1);
  ReadMessageSection(4 * 65536 + 1);
  EXPECT_EQ(gSelectionKind, selection::kSysex);
  EXPECT_EQ(gVoiceList.messageLines[1], "F0 7E 7F 09 01 F7;GM On;");
}

TEST_F(VoiceListTest, VoiceSectionKindNeedsTheExactHeader) {
  ASSERT_EQ(LoadVoiceList(Fixture("voice_header_blank.txt")), 1);
  EXPECT_EQ(gVoice.voiceList.items, Lines{"0 Piano"});
  // The loader lists the voice, but the kind is 0 because VoiceSectionKind compares the header
  // exactly. Block 0 and a number past the blocks give 0 too.
  EXPECT_EQ(VoiceSectionKind(gVoiceList.voiceSection), 0);
  EXPECT_EQ(VoiceSectionKind(0), 0);
  EXPECT_EQ(VoiceSectionKind(99), 0);
  ASSERT_EQ(LoadVoiceList(Fixture("lsb_prg.txt")), 1);
  EXPECT_EQ(VoiceSectionKind(gVoiceList.voiceSection), selection::kLsbPrgVoice);
}

TEST_F(VoiceListTest, DrumKitsNeedGroupsAndFourSeparators) {
  ASSERT_EQ(LoadVoiceList(Fixture("drumkits_no_groups.txt")), 1);
  EXPECT_TRUE(gVoice.groupCombo.items.empty());
  // A trailing empty line of the file is no kit.
  ASSERT_EQ(LoadVoiceListText("ORNAVEK DATA\r\n\r\n[MIN MAX VOICEGROUPS]\r\n0;7;P;\r\n\r\n"
                              "[MSB LSB PRG DRUMKITS]\r\n127;0;0;Kit;\r\n"),
            1);
  // Item 0 is group P, so the kits are item 1. Splitting adds a line end to the last block, which
  // leaves an empty line after the kit.
  SelectVoiceGroup(1);
  EXPECT_EQ(gVoiceList.entries, Lines{"127;0;0;Kit;"});
}

TEST_F(VoiceListTest, ZeroByteEndsTheTextAndBadUtf8IsReplaced) {
  ASSERT_EQ(LoadVoiceList(Fixture("zero_byte.txt")), 1);
  EXPECT_EQ(gVoiceList.entries, Lines{"0;Piano;"});
  ASSERT_EQ(LoadVoiceList(Fixture("bad_utf8.txt")), 1);
  // EF BF BD is the UTF-8 form of the replacement character U+FFFD; the valid C3 A9 in the second
  // name passes unchanged.
  EXPECT_EQ(gVoice.voiceList.items, (Lines{"0 Caf\xEF\xBF\xBD Piano", "1 Ok \xC3\xA9"}));
}

TEST_F(VoiceListTest, LoadingForgetsTheLastFilesMessageSection) {
  ASSERT_EQ(LoadVoiceList(Fixture("messages.txt")), 1);
  ReadMessageSection(65536);
  gVoiceList.currentMessageLine = "7;Volume;";
  ASSERT_EQ(LoadVoiceList(Fixture("prg_voices.txt")), 1);
  EXPECT_EQ(gVoiceList.messageBlock, 0);
  EXPECT_TRUE(gVoiceList.messageLines.empty());
  EXPECT_TRUE(gVoiceList.currentMessageLine.empty());
  FreeVoiceList();
  EXPECT_TRUE(gVoiceList.blocks.empty());
  EXPECT_TRUE(gVoiceList.entries.empty());
  EXPECT_EQ(gVoiceList.voiceSection, 0);
}

struct MidiConnectionsTest : PortFixture {};

TEST_F(MidiConnectionsTest, TheFirstLineOpensThePortsInRange) {
  // The numbers are port indexes, and -1 means none is selected. With two devices on each side
  // only 0 and 1 exist, so input 2 is refused while output 0 still opens: the two are handled
  // apart. The last case shows that the same file opens nothing when connections are off.
  struct Case {
    const char* file;
    bool connections;
    int in;
    int out;
  } cases[] = {
      {"connections_1_0.txt", true, 1, 0},
      // Two inputs: input 2 does not exist, so the input port is left alone.
      {"connections_2_0.txt", true, -1, 0},
      {"connections_bad.txt", true, -1, -1},
      {"connections_1_0.txt", false, -1, -1},
  };
  for (const Case& c : cases) {
    ResetProgramState();
    virtualmidi::AddInputDevice("In A");
    virtualmidi::AddInputDevice("In B");
    virtualmidi::AddOutputDevice("Out A");
    virtualmidi::AddOutputDevice("Out B");
    // The ports are listed before loading, so that the indexes in the first line have lists to
    // refer to.
    midiio::ListInputPorts(midiio::gInputPorts);
    midiio::ListOutputPorts(midiio::gOutputPorts);
    gVoice.useMidiConnections = c.connections;
    ASSERT_EQ(LoadVoiceList(Fixture(c.file)), 1) << c.file;
    EXPECT_EQ(midiio::gInputPorts.selected, c.in) << c.file;
    EXPECT_EQ(midiio::gOutputPorts.selected, c.out) << c.file;
    EXPECT_EQ(midiio::gInputHandle != 0, c.in >= 0) << c.file;
    EXPECT_EQ(midiio::gOutputHandle != 0, c.out >= 0) << c.file;
    // Whatever the case opened is closed here, before the next round resets the state; the
    // returned value takes the handle's place.
    if (midiio::gInputHandle != 0) midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
    if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  }
}

}  // namespace
