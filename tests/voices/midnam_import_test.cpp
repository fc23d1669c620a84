/*
 * Checks the conversion of MIDI Name Documents into voice-list text by comparing sections,
 * omission lines, counts and errors with expected ones. Small documents are put together from
 * nested strings, a Bank inside a Master inside a Document, and Convert turns them into text
 * without a folder to borrow from. The folder cases write several documents into a temporary
 * directory and check how banks and patch lists in different files complete each other. The last
 * case converts an installed collection and compares it with counts from a separate Python script.
 * Loading a voice list changes program globals, so the fixture resets them before and after a
 * case.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless_voice_list.h"
#include "app/program_state.h"
#include "base/file_io.h"
#include "base/shell_state.h"
#include "voices/midnam_import.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"

using namespace voices;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// GatherFiles, ReadMidnamFolder and the Python script are all given this folder, so both sides of
// the comparison count the same documents.
constexpr const char* kDebianFolder = "/usr/share/ardour7/patchfiles";

// The encoding is written out as UTF-8 because a folder case searches for that word and replaces
// it to produce other encodings; without it the replace would throw.
std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MIDINameDocument>\n" + body + "</MIDINameDocument>\n";
}

// A master document with one name set for channels 1 to 16 that holds `banks`.
std::string Master(const std::string& banks, const std::string& more = "") {
  // `more` goes behind the channel name set, at the level where device modes and shared name lists
  // stand. `banks` is pasted in unchecked, so a case can close the set inside it and open a second
  // one, which the closing tag here then ends. Acme and S-1 are what an expansion document has to
  // name to be matched with this master.
  return Document(
      "<MasterDeviceNames><Manufacturer>Acme</Manufacturer><Model>S-1</Model>"
      "<ChannelNameSet Name=\"Set\"><AvailableForChannels><AvailableChannel Channel=\"1\" "
      "Available=\"true\"/></AvailableForChannels>" +
      banks + "</ChannelNameSet>" + more + "</MasterDeviceNames>");
}

// Holds its patches inline. A bank that refers to a shared list, or has no MIDICommands at all, is
// written out by hand in the cases.
std::string Bank(const std::string& name, const std::string& commands, const std::string& patches) {
  return "<PatchBank Name=\"" + name + "\"><MIDICommands>" + commands + "</MIDICommands><PatchNameList>" + patches +
         "</PatchNameList></PatchBank>";
}

// Bank select in its two halves, controller 0 for the high and 32 for the low one; voices of such
// a bank start with "81;1;".
const char* kSelect81 = "<ControlChange Control=\"0\" Value=\"81\"/><ControlChange Control=\"32\" Value=\"1\"/>";

// The entry lines of one section of a voice-list text.
Lines SectionOf(const std::string& text, std::string_view header) {
  // Block 0 is the title text in front of the first section header, so the sections proper start
  // at 1.
  std::vector<std::string> blocks;
  SplitIntoBlocks(text, blocks);
  const int b = FindSection(blocks, header);
  // Since no section can be block 0, FindSection answers 0 for a header that is not there; the
  // caller then compares with an empty list.
  if (b == 0) return {};
  Lines lines = SectionLines(blocks[static_cast<std::size_t>(b)], 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Puts a newline behind every line, the last included, so expected texts end in one too. One
// comparison then covers wording, number and order.
std::string Joined(const Lines& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The empty MidnamFolder lends nothing, so a bank that needs a list from another document stays
// unfilled.
MidnamConversion Convert(const std::string& xml) { return ConvertMidnam(xml, "test.midnam", MidnamFolder{}); }

// LoadVoiceListText and SelectVoiceGroup work on gVoice and gVoiceList, so without the resets a
// case would see the groups of the one before.
struct MidnamImportTest : ::testing::Test {
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }
};

TEST_F(MidnamImportTest, AMasterDocumentBecomesAVoiceListWithAGroupPerBank) {
  // Fills each kind of section at least once. The two channel name sets differ in channel 10: the
  // set that has it available gives drum kits, the other gives voices. The bank "User" takes its
  // patches from a shared list that is defined further down in the document.
  const std::string xml = Document(R"(<Author>Test</Author>
<MasterDeviceNames>
 <Manufacturer>Acme</Manufacturer>
 <Model>S-1</Model>
 <CustomDeviceMode Name="Multi">
  <DeviceModeEnable><MIDICommands><SysEx>F0 43 <SysExDeviceID Offset="10"/> 4C 00 00 7E 00 F7</SysEx></MIDICommands></DeviceModeEnable>
 </CustomDeviceMode>
 <ChannelNameSet Name="Tones">
  <AvailableForChannels><AvailableChannel Channel="1" Available="true"/><AvailableChannel Channel="10" Available="false"/></AvailableForChannels>
  <UsesControlNameList Name="Ctl"/>
  <PatchBank Name="Preset">
   <MIDICommands><ControlChange Control="0" Value="81"/><ControlChange Control="32" Value="1"/></MIDICommands>
   <PatchNameList><Patch Number="1" Name="Piano; Bright" ProgramChange="0"/><Patch Number="2" Name="Organ" ProgramChange="1"/></PatchNameList>
  </PatchBank>
  <PatchBank Name="User">
   <MIDICommands><ControlChange Control="0" Value="80"/></MIDICommands>
   <UsesPatchNameList Name="Users"/>
  </PatchBank>
 </ChannelNameSet>
 <ChannelNameSet Name="Drums">
  <AvailableForChannels><AvailableChannel Channel="10" Available="true"/><AvailableChannel Channel="11" Available="false"/></AvailableForChannels>
  <PatchBank Name="Kits">
   <MIDICommands><ControlChange Control="0" Value="120"/></MIDICommands>
   <PatchNameList><Patch Number="1" Name="Standard" ProgramChange="0"/></PatchNameList>
  </PatchBank>
 </ChannelNameSet>
 <PatchNameList Name="Users"><Patch Number="1" Name="Mine" ProgramChange="5"/></PatchNameList>
 <ControlNameList Name="Ctl">
  <Control Type="7bit" Number="7" Name="Volume"/>
  <Control Type="NRPN" Number="300" Name="Cutoff"/>
  <Control Type="RPN" Number="0" Name="Bend Range"/>
 </ControlNameList>
</MasterDeviceNames>
)");
  const MidnamConversion c = ConvertMidnam(xml, "s1.midnam", MidnamFolder{});
  ASSERT_EQ(c.error, "");
  // Compared whole, so section order, blank lines and CR LF count too. NRPN 300 is split into
  // 7-bit halves, 300 = 2 * 128 + 44, giving "99;2;98;44". The bank "User" sets only controller 0,
  // so its low half is 0. The device ID inside the system exclusive message becomes NN, with its
  // offset 10 in a field of its own. The semicolon in "Piano; Bright" becomes a comma, since
  // semicolons separate the fields.
  EXPECT_EQ(c.text,
            "ORNAVEK DATA\r\n"
            "Acme S-1\r\n"
            "Converted from s1.midnam, a MIDI Name Document by Test.\r\n"
            "Programs are counted from 0, as they are sent: leave \"Zero Based Prg\" up.\r\n"
            "\r\n[MIN MAX VOICEGROUPS]\r\nPreset;;Preset;\r\nUser;;User;\r\n"
            "\r\n[MSB LSB PRG VOICES]\r\n81;1;0;Piano, Bright;Preset;\r\n81;1;1;Organ;Preset;\r\n80;0;5;Mine;User;\r\n"
            "\r\n[MSB LSB PRG DRUMKITS]\r\n120;0;0;Standard;\r\n"
            "\r\n[CONTROLLERS]\r\n7;Volume;\r\n"
            "\r\n[RPN MESSAGE]\r\n101;0;100;0;6;Bend Range;\r\n"
            "\r\n[NRPN MESSAGE]\r\n99;2;98;44;6;Cutoff;\r\n"
            "\r\n[SYSEX DEFAULT NAME]\r\nF0 43 NN 4C 00 00 7E 00 F7;10;Multi;\r\n");
  EXPECT_EQ(c.omissions, Lines{});
  // Only Preset and User count as groups; the drum bank shows up in `drumKits` instead.
  EXPECT_EQ(c.groups, 2);
  EXPECT_EQ(c.voices, 3);
  EXPECT_EQ(c.drumKits, 1);

  // The loader reads it as written: a group shows its bank, the last group the drum kits.
  EXPECT_EQ(CheckVoiceList(c.text).size(), 0u);
  ASSERT_EQ(LoadVoiceListText(c.text), 1);
  // The loader adds the entry "Drumkits" behind the groups of the text, which itself names only
  // two.
  EXPECT_EQ(gVoice.groupCombo.items, (Lines{"Preset", "User", "Drumkits"}));
  // Right after loading, the voices of both groups are listed; choosing a group narrows the list
  // down.
  EXPECT_EQ(gVoice.voiceList.items, (Lines{"0 Piano, Bright", "1 Organ", "5 Mine"}));
  SelectVoiceGroup(1);
  EXPECT_EQ(gVoice.voiceList.items, Lines{"5 Mine"});
  SelectVoiceGroup(2);
  EXPECT_EQ(gVoice.voiceList.items, Lines{"0 Standard"});
}

TEST_F(MidnamImportTest, PatchesTakeTheirBankSelectAndWhatCannotBeCarriedIsNamed) {
  // A patch's own commands replace only the half they set: in the first row the bank selects 81
  // and 1, the patch sets controller 0 to 2, and the voice gets "2;1;9". Programs are expected as
  // the document numbers them, without adding or taking away 1.
  struct Case {
    const char* what;
    // Goes straight into the channel name set of Master. The row with two sets closes the first
    // one itself and leaves the second open for Master to close.
    std::string banks;
    // The complete lines of the voice section. In the row with repeated names, the second bank B
    // with patch P is the first one again and adds nothing; the one with Q becomes "B (Two)", the
    // next "B (Two) 2", and the bank without a name "Bank 4", being the fourth group kept although
    // five banks are written.
    Lines voices;
    // Patches left out are counted per bank and reason: programs 200 and 201 give one line with "2
    // patches", not two lines.
    Lines omissions;  // each a part of one omission line, in order
    Lines notes;      // parts of title lines
  } cases[] = {
      {"a patch's own controllers 0 and 32 hold over the bank's",
       Bank("B", kSelect81,
            "<Patch Name=\"P\"><PatchMIDICommands><ControlChange Control=\"0\" Value=\"2\"/><ProgramChange "
            "Number=\"9\"/></PatchMIDICommands></Patch>"),
       {"2;1;9;P;B;"},
       {},
       {}},
      {"a bank without a bank select sends 0 and 0, a half select the other half as 0",
       Bank("B", "", "<Patch Name=\"P\" ProgramChange=\"3\"/>") +
           Bank("C", "<ControlChange Control=\"32\" Value=\"4\"/>", "<Patch Name=\"Q\" ProgramChange=\"3\"/>"),
       {"0;0;3;P;B;", "0;4;3;Q;C;"},
       {},
       {}},
      {"programs above 127, no program and other commands leave the patch out",
       Bank("B", kSelect81,
            "<Patch Name=\"A\" ProgramChange=\"200\"/><Patch Name=\"B\" ProgramChange=\"201\"/><Patch Name=\"C\"/>"
            "<Patch Name=\"D\" ProgramChange=\"x\"/><Patch Name=\"E\"><PatchMIDICommands><SysEx>F0 F7</SysEx>"
            "<ProgramChange Number=\"1\"/></PatchMIDICommands></Patch><Patch Name=\"F\" ProgramChange=\"7\"/>"),
       {"81;1;7;F;B;"},
       {"bank \"B\": 2 patches left out: a program above 127",
        "bank \"B\": 2 patches left out: no program change number",
        "bank \"B\": 1 patch left out: MIDI commands besides a bank select and a program change"},
       {}},
      {"a bank select above 127 leaves the bank's patches out",
       Bank("B", "<ControlChange Control=\"0\" Value=\"128\"/>", "<Patch Name=\"A\" ProgramChange=\"0\"/>") +
           Bank("C", "", "<Patch Name=\"Z\" ProgramChange=\"0\"/>"),
       {"0;0;0;Z;C;"},
       {"bank \"B\": 1 patch left out: a bank select that is no number from 0 to 127"},
       {}},
      {"a bank selected by a program change keeps its voices and says so",
       Bank("B", "<ProgramChange Number=\"126\"/>", "<Patch Name=\"P\" ProgramChange=\"4\"/>"),
       {"0;0;4;P;B;"},
       {"bank \"B\" is selected by program change 126, which a voice list cannot send"},
       {"Bank \"B\": selected by program change 126, send that first."}},
      {"another controller of a bank select is left out",
       Bank("B", "<ControlChange Control=\"120\" Value=\"0\"/><ControlChange Control=\"32\" Value=\"1\"/>",
            "<Patch Name=\"P\" ProgramChange=\"4\"/>"),
       {"0;1;4;P;B;"},
       {"bank \"B\": controller 120 of its bank select is left out"},
       {}},
      {"names lose semicolons, line ends, blanks at the ends and section headers",
       Bank(" Lead\tBank ", "",
            "<Patch Name=\"A;B\" ProgramChange=\"0\"/><Patch Name=\"  two&#10;lines \" ProgramChange=\"1\"/>"
            "<Patch Name=\"x [CONTROLLERS] y\" ProgramChange=\"2\"/><Patch Name=\"\" ProgramChange=\"3\"/>"),
       {"0;0;0;A,B;Lead Bank;", "0;0;1;two lines;Lead Bank;", "0;0;2;x (CONTROLLERS) y;Lead Bank;",
        "0;0;3;;Lead Bank;"},
       {},
       {}},
      {"the same bank reached again is one group; another bank of the same name gets its set's name",
       Bank("B", kSelect81, "<Patch Name=\"P\" ProgramChange=\"0\"/>") +
           "</ChannelNameSet><ChannelNameSet Name=\"Two\">" +
           Bank("B", kSelect81, "<Patch Name=\"P\" ProgramChange=\"0\"/>") +
           Bank("B", kSelect81, "<Patch Name=\"Q\" ProgramChange=\"0\"/>") +
           Bank("B", "", "<Patch Name=\"R\" ProgramChange=\"0\"/>") +
           Bank("", "", "<Patch Name=\"S\" ProgramChange=\"0\"/>"),
       {"81;1;0;P;B;", "81;1;0;Q;B (Two);", "0;0;0;R;B (Two) 2;", "0;0;0;S;Bank 4;"},
       {},
       {}},
      {"an empty bank that nothing fills makes no group",
       "<PatchBank Name=\"Card\"><PatchNameList/></PatchBank>" +
           Bank("B", "", "<Patch Name=\"P\" ProgramChange=\"1\"/>"),
       {"0;0;1;P;B;"},
       {"bank \"Card\" holds no patches, and no document of this folder lends it a list of that name: left out"},
       {}},
  };
  for (const Case& c : cases) {
    const MidnamConversion converted = Convert(Master(c.banks));
    ASSERT_EQ(converted.error, "") << c.what;
    EXPECT_EQ(SectionOf(converted.text, voiceheader::kMsbLsbPrgVoices), c.voices) << c.what;
    // Drum kits are counted apart, but Master names channel 1 only, so here the voices are the
    // whole count.
    EXPECT_EQ(converted.voices, static_cast<int>(c.voices.size())) << c.what;
    // Has to stop the case on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(converted.omissions.size(), c.omissions.size()) << c.what << "\n" << Joined(converted.omissions);
    for (std::size_t i = 0; i < c.omissions.size(); ++i)
      EXPECT_NE(converted.omissions[i].find(c.omissions[i]), std::string::npos)
          << c.what << ": " << converted.omissions[i];
    for (const std::string& note : c.notes) {
      std::vector<std::string> blocks;
      // Notes for the user belong to the title text, which is block 0, in front of the first
      // section header.
      SplitIntoBlocks(converted.text, blocks);
      EXPECT_NE(blocks[0].find(note), std::string::npos) << c.what << "\n" << blocks[0];
    }
    // A text can have the right lines and still be malformed as a whole, so the program's own
    // checker must find nothing in it either.
    EXPECT_EQ(CheckVoiceList(converted.text).size(), 0u) << c.what;
  }
}

TEST_F(MidnamImportTest, ControllersModesAndSysexBankSelectsGoToTheMessageSections) {
  // "Single" has one system exclusive message and gets a plain line; "Multi" keeps two of its
  // eight, so they go under a group and are numbered. The other six are each wrong in a different
  // way. "F0 1" also lacks its F7, but the odd number of digits is what gets reported.
  const std::string more = R"(
<CustomDeviceMode Name="Single"><DeviceModeEnable><MIDICommands>
 <LocalControl Value="off"/><ControlChange Control="29" Value="0"/><ProgramChange Number="3"/>
 <SysEx>F0 41<SysExDeviceID/> 42 12 F7</SysEx></MIDICommands></DeviceModeEnable></CustomDeviceMode>
<CustomDeviceMode Name="Multi"><DeviceModeEnable><MIDICommands>
 <SysEx>F0 00 01 F7</SysEx><SysEx>F0 <SysExDeviceID Offset="30"/> <SysExDeviceID Offset="7F"/> F7</SysEx>
 <SysEx>F0 80 F7</SysEx><SysEx>F0 1</SysEx><SysEx>F0 ZZ F7</SysEx><SysEx>C0 64</SysEx>
 <SysEx>F0 <SysExDeviceID/><SysExDeviceID/><SysExDeviceID/> F7</SysEx><SysEx>F0 <SysExDeviceID Offset="80"/> F7</SysEx>
</MIDICommands></DeviceModeEnable></CustomDeviceMode>
<ControlNameList Name="Used">
 <Control Type="7bit" Number="1" Name="Mod"/><Control Type="14bit" Number="7" Name="Volume"/>
 <Control Type="7bit" Number="128" Name="Too High"/><Control Type="NRPN" Number="16384" Name="Far"/>
 <Control Type="Other" Number="1" Name="Odd"/>
 <Control Type="7bit" Number="2" Name="Breath"><Values Min="0" Max="127"><UsesValueNameList Name="V"/></Values></Control>
</ControlNameList>
<ControlNameList Name="Unused"><Control Type="7bit" Number="3" Name="Never"/></ControlNameList>
<NoteNameList Name="N"/><ValueNameList Name="V"/>)";
  // "Used" is defined in `more` and "Gone" nowhere. The bank is selected by a system exclusive
  // message, which has no place in a voice line.
  const std::string banks = "<UsesControlNameList Name=\"Used\"/><UsesControlNameList Name=\"Gone\"/>" +
                            Bank("Int", "<SysEx>F0 10 06 0A 00 F7</SysEx>", "<Patch Name=\"P\" ProgramChange=\"0\"/>");
  const MidnamConversion c = Convert(Master(banks, more));
  ASSERT_EQ(c.error, "");
  // The controllers of the name list come first, then those of the device mode, where Local
  // Control off is written as controller 122 with value 0. The 14bit controller is listed like a
  // 7bit one, and Breath stays although its value names are dropped.
  EXPECT_EQ(SectionOf(c.text, voiceheader::kControllers),
            (Lines{"1;Mod;", "7;Volume;", "2;Breath;", "122;0;Single;", "29;0;Single;"}));
  // The fields between message and name are the device IDs that stand for NN: 00 where the
  // document gives no offset, and two fields, 30 and 7F, for a message with two IDs.
  EXPECT_EQ(SectionOf(c.text, voiceheader::kSysex),
            (Lines{"F0 41 NN 42 12 F7;00;Single;", "[GROUP];Multi;", "F0 00 01 F7;Multi 1;",
                   "F0 NN NN F7;30;7F;Multi 2;", "[GROUP];Bank Select;", "F0 10 06 0A 00 F7;Int;"}));
  // The order is part of the expectation: controller lists and bank select first, then the device
  // modes, then the name lists a voice list has no place for. The 2 value name lists are the list
  // V and the value names under Breath.
  EXPECT_EQ(
      Joined(c.omissions),
      "control name list \"Gone\" is used but not defined: its controllers are left out\n"
      "bank \"Int\" is selected by system exclusive, which a voice cannot send: the message is in the message "
      "tree under \"Bank Select\"; its voices send only their program\n"
      "controller \"Too High\" is left out: its number is no 7bit controller number (0 to 127)\n"
      "controller \"Far\" is left out: its number is no NRPN controller number (0 to 16383)\n"
      "controller \"Odd\" of type \"Other\" is left out\n"
      "control name list \"Unused\" is used by no channel name set: left out\n"
      "device mode \"Single\": its program change is left out (a voice list sends programs only with voices)\n"
      "device mode \"Multi\": a system exclusive message is left out: byte 80 inside it is no data byte\n"
      "device mode \"Multi\": a system exclusive message is left out: it has an odd number of hexadecimal digits\n"
      "device mode \"Multi\": a system exclusive message is left out: it holds a character that is no "
      "hexadecimal digit\n"
      "device mode \"Multi\": a system exclusive message is left out: it is no F0 ... F7 message\n"
      "device mode \"Multi\": a system exclusive message is left out: it has more than two device IDs\n"
      "device mode \"Multi\": a system exclusive message is left out: its device ID offset is no hexadecimal "
      "number from 00 to 7F\n"
      "1 note name list is left out: a voice list has no note names\n"
      "2 value name lists are left out: a voice list has no value names\n");
  EXPECT_EQ(CheckVoiceList(c.text).size(), 0u);
}

TEST_F(MidnamImportTest, DocumentsThatGiveNoVoiceListWriteNothingAndSayWhyInOneLine) {
  // The rows go from text that is no XML, through a wrong root element, to sound documents without
  // a usable patch. A controller list alone is not enough for a voice list, and a named patch list
  // that cannot be found is an error, whereas an empty bank is only an omission.
  struct Case {
    std::string xml;
    const char* error;
  } cases[] = {
      {"", "is no well-formed XML: No document element found at line 1, column 1"},
      {"<MIDINameDocument><MasterDeviceNames>", "is no well-formed XML: Start-end tags mismatch at line 1, column 37"},
      {"<?xml version=\"1.0\"?><Other/>",
       "is no MIDI Name Document: its root element is <Other>, not <MIDINameDocument>"},
      {Master("<PatchBank Name=\"B\"><UsesPatchNameList Name=\"Nope\"/></PatchBank>"),
       "bank \"B\" uses the patch name list \"Nope\", which no document of its folder defines"},
      {Master("<PatchBank Name=\"B\"><PatchNameList/></PatchBank>",
              "<ControlNameList Name=\"C\"><Control Type=\"7bit\" Number=\"1\" Name=\"Mod\"/></ControlNameList>"),
       "has no patches, so there are no voices to list"},
      {Document("<Author>Nobody</Author>"), "has no patches, so there are no voices to list"},
      {Master(Bank("B", "", "<Patch Name=\"P\" ProgramChange=\"128\"/><Patch Name=\"Q\" ProgramChange=\"300\"/>")),
       "has 2 patches, and none of them fits a voice list (program and bank select 0 to 127)"},
  };
  // The text must be empty whenever there is an error, so a caller cannot write half a list. The
  // error stays on one line because it is shown as such.
  for (const Case& c : cases) {
    const MidnamConversion converted = Convert(c.xml);
    EXPECT_EQ(converted.error, c.error) << c.xml;
    EXPECT_EQ(converted.text, "") << c.xml;
    EXPECT_EQ(converted.error.find('\n'), std::string::npos);
  }
}

// A folder of its own: a master with banks that wait for lists, an expansion document that
// has them, and a document that is no XML.
struct MidnamFolderTest : MidnamImportTest {
  std::string dir;
  void SetUp() override {
    MidnamImportTest::SetUp();
    // mkdtemp writes the chosen name over the six X, so the pattern has to be a modifiable string
    // and holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "ovk-midnam-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    // Three ways to wait for patches: Card A has an empty list and is filled by a list of the
    // bank's own name, Card B refers to a list by another name, and Card C finds no lender. Own
    // has its patches itself.
    Write("master.midnam",
          Master("<PatchBank Name=\"Card A\"><MIDICommands><ControlChange Control=\"0\" Value=\"90\"/></MIDICommands>"
                 "<PatchNameList/></PatchBank>"
                 "<PatchBank Name=\"Card B\"><MIDICommands><ControlChange Control=\"0\" Value=\"91\"/></MIDICommands>"
                 "<UsesPatchNameList Name=\"B list\"/></PatchBank>"
                 "<PatchBank Name=\"Card C\"><PatchNameList/></PatchBank>" +
                 Bank("Own", "", "<Patch Name=\"Home\" ProgramChange=\"0\"/>")));
    // The master's model S-1 is only the second one named here, so the match must look at more
    // than the first. No bank of the master uses "Orphan".
    Write("cards.midnam",
          Document("<ExtendingDeviceNames><Manufacturer>Acme</Manufacturer><Model>S-0</Model>"
                   "<Model>S-1</Model>"
                   "<PatchNameList Name=\"Card A\"><Patch Name=\"A1\" ProgramChange=\"0\"/>"
                   "<Patch Name=\"A2\" ProgramChange=\"1\"/></PatchNameList>"
                   "<PatchNameList Name=\"B list\"><Patch Name=\"B1\" ProgramChange=\"5\"/></PatchNameList>"
                   "<PatchNameList Name=\"Orphan\"><Patch Name=\"O1\" ProgramChange=\"6\"/></PatchNameList>"
                   "</ExtendingDeviceNames>"));
    // Has the right model and a list named Card C, but another manufacturer, so it must not fill
    // the master's Card C.
    Write("other maker.midnam", Document("<ExtendingDeviceNames><Manufacturer>Other</Manufacturer><Model>S-1</Model>"
                                         "<PatchNameList Name=\"Card C\"><Patch Name=\"X\" ProgramChange=\"0\"/>"
                                         "</PatchNameList></ExtendingDeviceNames>"));
    // Has no end tag and so cannot be parsed; reading the folder has to pass over it without
    // failing.
    Write("broken.midnam", "<MIDINameDocument>");
    // A complete document under another extension: only the name keeps it from being read.
    Write("notes.txt", Master(Bank("Hidden", "", "<Patch Name=\"H\" ProgramChange=\"0\"/>")));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // case.
    fs::remove_all(dir, ec);
    MidnamImportTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // conversion opens it. Binary mode keeps the bytes as given.
    std::ofstream(dir + name, std::ios::binary) << text;
  }
};

TEST_F(MidnamFolderTest, MasterBanksAndExpansionListsLendEachOtherTheirHalves) {
  // The master, the cards and the other maker's document; the broken one and notes.txt do not
  // count.
  EXPECT_EQ(ReadMidnamFolder(dir).documents, 3);

  const MidnamConversion master = ConvertMidnamFile(dir + "master.midnam");
  ASSERT_EQ(master.error, "");
  // The voices take their bank select from the master and their patches from the cards, and are
  // grouped under the name of the master's bank: B1 is in "Card B", not in "B list".
  EXPECT_EQ(SectionOf(master.text, voiceheader::kMsbLsbPrgVoices),
            (Lines{"90;0;0;A1;Card A;", "90;0;1;A2;Card A;", "91;0;5;B1;Card B;", "0;0;0;Home;Own;"}));
  EXPECT_EQ(Joined(master.omissions),
            "bank \"Card C\" holds no patches, and no document of this folder lends it a "
            "list of that name: left out\n");

  const MidnamConversion cards = ConvertMidnamFile(dir + "cards.midnam");
  ASSERT_EQ(cards.error, "");
  // The same pairing from the other side: the select values still come from the master, but the
  // groups now carry the names of the patch lists. "Orphan" has no bank to take a select from and
  // falls back to 0 and 0.
  EXPECT_EQ(SectionOf(cards.text, voiceheader::kMsbLsbPrgVoices),
            (Lines{"90;0;0;A1;Card A;", "90;0;1;A2;Card A;", "91;0;5;B1;B list;", "0;0;6;O1;Orphan;"}));
  EXPECT_EQ(Joined(cards.omissions),
            "patch name list \"Orphan\": no master document of this folder has a bank that uses it, so its bank select "
            "is unknown and its voices send only their program\n");
  // The expansion document names two models, and both appear in the title.
  EXPECT_NE(cards.text.find("Acme S-0, S-1\r\n"), std::string::npos);
  EXPECT_NE(cards.text.find(
                "Bank \"Orphan\": its bank select is unknown, select the bank on the instrument first.\r\n"),
            std::string::npos);

  // Alone, the master's waiting banks find nothing.
  const auto bytes = ReadWholeFile(dir + "master.midnam");
  ASSERT_TRUE(bytes);
  // The same bytes with an empty folder, so the difference from the result above comes from the
  // folder alone.
  const MidnamConversion alone = ConvertMidnam(std::string(bytes->begin(), bytes->end()), "master.midnam",
                                               MidnamFolder{});
  // Card A and Card C would only be left out; what turns this into an error is Card B, which
  // refers to a list by name.
  EXPECT_EQ(alone.error,
            "bank \"Card B\" uses the patch name list \"B list\", which no document of its folder defines");

  // An unreadable file is reported through the same error field, without an exception.
  EXPECT_EQ(ConvertMidnamFile(dir + "missing.midnam").error, "cannot be read");
}

// A document that needs nothing of its folder reads none of it; one that does reads only the
// documents that may lend, found without parsing the others. However the lender writes its
// manufacturer, the result is that of the whole folder read.
TEST_F(MidnamFolderTest, OnlyTheDocumentsThatMayLendAreReadAndEveryLenderIsFound) {
  // This exact string is what the lambdas below search for and replace, so both documents must
  // contain it literally; Master writes it the same way.
  const std::string plain = "<Manufacturer>Acme</Manufacturer>";
  // The entries up to the two markers at the end are different spellings of one name, "Acme", once
  // the XML is parsed; &#109; is the letter m. A plain text search for the maker would miss some
  // of them.
  const std::vector<std::string> ways = {
      plain,
      "<Manufacturer> Acme\n</Manufacturer>",
      "<Manufacturer>Ac&#109;e</Manufacturer>",
      "<Manufacturer><![CDATA[Acme]]></Manufacturer>",
      "<Manufacturer><!-- who -->Acme</Manufacturer>",
      "<Manufacturer\n>Acme</Manufacturer>",
      "<?latin1?>",  // the document in ISO-8859-1, the manufacturer "Acm\xE9"
      "<?utf16?>",   // the document in UTF-16
  };
  auto written = [](const std::string& xml, const std::string& way, const std::string& maker) {
    if (way == "<?latin1?>") {
      std::string text = xml;
      // The declaration has to change along with the bytes: a lone E9 is a letter in ISO-8859-1
      // but not valid UTF-8.
      text.replace(text.find("UTF-8"), 5, "ISO-8859-1");
      text.replace(text.find(maker), maker.size(), "<Manufacturer>Acm\xE9</Manufacturer>");
      return text;
    }
    if (way == "<?utf16?>") {
      std::string text = xml;
      text.replace(text.find("UTF-8"), 5, "UTF-16");
      // The byte order mark for little-endian UTF-16. The loop then adds a zero byte to each
      // character, "<" becoming 3C 00, which is right only as long as the text is pure ASCII.
      std::string wide = "\xFF\xFE";
      for (const char c : text) wide += std::string{c, '\0'};
      return wide;
    }
    std::string text = xml;
    text.replace(text.find(maker), maker.size(), way);
    return text;
  };
  const std::string master = Master("<PatchBank Name=\"Card A\"><PatchNameList/></PatchBank>");
  const std::string cards = Document("<ExtendingDeviceNames>" + plain +
                                     "<Model>S-1</Model><PatchNameList Name=\"Card A\">"
                                     "<Patch Name=\"A1\" ProgramChange=\"0\"/></PatchNameList></ExtendingDeviceNames>");
  const std::string latinMaker = "<Manufacturer>Acm\xE9</Manufacturer>";
  int n = 0;
  for (const std::string& way : ways) {
    // Lending works in both directions: the cards give patches to the master's empty bank, and the
    // master gives the cards the bank their list belongs to. The odd spelling is always on the
    // lender's side.
    for (const bool lenderIsCards : {true, false}) {
      // A folder per combination, so a lender from an earlier round cannot fill the bank: eight
      // spellings in two directions make case0 to case15.
      const std::string folder = dir + "case" + std::to_string(n++) + "/";
      fs::create_directory(folder);
      // The borrower in plain UTF-8, with the lender's manufacturer when that one is Latin-1.
      const bool latin = way == "<?latin1?>";
      auto plainOf = [&](const std::string& xml) {
        std::string text = xml;
        // The borrower spells the same letter in UTF-8, C3 A9 for E9, since the two names can
        // match only after decoding.
        if (latin) text.replace(text.find(plain), plain.size(), "<Manufacturer>Acm\xC3\xA9</Manufacturer>");
        return text;
      };
      std::ofstream(folder + "master.midnam", std::ios::binary)
          << (lenderIsCards ? plainOf(master) : written(master, way, plain));
      std::ofstream(folder + "cards.midnam", std::ios::binary)
          << (lenderIsCards ? written(cards, way, plain) : plainOf(cards));
      // Has patches of its own and nothing to lend; its bank X must not turn up in the result or
      // change it.
      std::ofstream(folder + "unneeded.midnam", std::ios::binary)
          << Master(Bank("X", "", "<Patch Name=\"X\" ProgramChange=\"0\"/>"));
      const std::string borrower = folder + (lenderIsCards ? "master.midnam" : "cards.midnam");
      const auto bytes = ReadWholeFile(borrower);
      ASSERT_TRUE(bytes);
      // The yardstick: the borrower converted with the complete folder read beforehand.
      // ConvertMidnamFile has to reach the same text and omissions while looking for lenders by
      // itself.
      const MidnamConversion whole = ConvertMidnam(std::string(bytes->begin(), bytes->end()),
                                                   fs::path(borrower).filename().string(), ReadMidnamFolder(folder));
      const MidnamConversion lazy = ConvertMidnamFile(borrower);
      EXPECT_EQ(lazy.text, whole.text) << way << lenderIsCards;
      EXPECT_EQ(lazy.omissions, whole.omissions) << way << lenderIsCards;
      // Without this the comparisons above would also pass if both ways had missed the lender.
      EXPECT_NE(lazy.text.find("0;0;0;A1;Card A;"), std::string::npos) << way << lenderIsCards;
      MidnamFolders folders;
      // Handing in a MidnamFolders object must not change the text either.
      EXPECT_EQ(ConvertMidnamFile(borrower, &folders).text, whole.text) << way << lenderIsCards;
    }
  }
}

TEST(MidnamSafeName, NamesBecomeSafeVoiceListFields) {
  // Control characters become one blank each, so CR LF leaves two; blanks at the ends go. Square
  // brackets turn round only where they would form a section header or "[GROUP]", so "Kit [1]"
  // stays as it is. A byte that is not valid UTF-8 is replaced by U+FFFD, the bytes EF BF BD.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Grand Piano", "Grand Piano"}, {" a;b ", "a,b"},
      {"a\r\nb\tc", "a  b c"},        {"Pad [PRG VOICES] 2", "Pad (PRG VOICES) 2"},
      {"[GROUP]", "(GROUP)"},         {"Kit [1]", "Kit [1]"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"}, {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(VoiceListSafeName(c.in), c.out) << c.in;
}

// ---- every document of Debian's ardour-data ----

struct Expected {
  bool ok = false;
  int voices = 0;
  int drumKits = 0;
  int leftOut = 0;
  // Voices per group in the order of the group box; the drum kits are not among them.
  std::vector<int> groups;
};

// What tests/voices/midnam_expected.py works out for each document, on its own.
std::map<std::string, Expected> ExpectedConversions(const std::string& folder) {
  // The script is looked up beside this source file, so the source tree has to be there when the
  // test runs.
  const std::string script = (fs::path(__FILE__).parent_path() / "midnam_expected.py").string();
  const std::string command = "python3 '" + script + "' '" + folder + "'";
  std::map<std::string, Expected> all;
  // The deleter closes the pipe on each way out. If the pipe cannot be opened the map stays empty,
  // which the caller's size check reports.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return all;
  std::string output;
  char buffer[65536];
  // Collects the whole output before splitting it, because a read can end in the middle of a line.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // getline yields no field behind a trailing tab, so a document without groups would come out
    // one field short; the empty sixth field is added here.
    if (line.back() == '\t') f.emplace_back();
    // Lines of another shape are skipped, and the missing entry then shows in the number of
    // documents.
    if (f.size() != 6) continue;
    Expected e;
    e.ok = f[1] == "ok";
    e.voices = std::stoi(f[2]);
    e.drumKits = std::stoi(f[3]);
    e.leftOut = std::stoi(f[4]);
    std::istringstream counts(f[5]);
    // An empty field gives no turn of the loop and so an empty list of groups.
    for (std::string n; std::getline(counts, n, ',');) e.groups.push_back(std::stoi(n));
    all[f[0]] = e;
  }
  return all;
}

int PatchesLeftOut(const std::vector<std::string>& omissions) {
  // Takes singular and plural and adds up the numbers: "2 patches left out", "2 patches left out"
  // and "1 patch left out" make 5. Lines about controllers or name lists do not match, as they
  // lack the word patch in front of "left out".
  static const std::regex kLeftOut("(\\d+) patch(es)? left out");
  int n = 0;
  for (const std::string& line : omissions)
    for (std::sregex_iterator it(line.begin(), line.end(), kLeftOut), end; it != end; ++it) n += std::stoi((*it)[1]);
  return n;
}

TEST_F(MidnamImportTest, EveryDebianDocumentListsItsPatchesWithAGroupPerBank) {
  std::vector<std::string> paths;
  GatherFiles(kDebianFolder, paths, "*.midnam");
  // An exact number, so another set of documents in the folder fails here at once and not through
  // puzzling differences further down.
  ASSERT_EQ(paths.size(), 454u) << kDebianFolder << " (package ardour-data) is missing: run scripts/install-deps";
  const std::map<std::string, Expected> expected = ExpectedConversions(kDebianFolder);
  // The map is keyed by file name, so the full count also shows that no two documents share a
  // name.
  ASSERT_EQ(expected.size(), 454u) << "tests/voices/midnam_expected.py gave no answer";

  // Read once and used for the whole loop, so the lenders need not be read again for each of the
  // 454 conversions.
  const MidnamFolder folder = ReadMidnamFolder(kDebianFolder);
  EXPECT_EQ(folder.documents, 454);
  int converted = 0;
  long voices = 0;
  for (const std::string& path : paths) {
    const std::string name = path.substr(path.rfind('/') + 1);
    SCOPED_TRACE(name);
    const Expected& e = expected.at(name);
    const auto bytes = ReadWholeFile(path);
    ASSERT_TRUE(bytes);
    const MidnamConversion c = ConvertMidnam(std::string(bytes->begin(), bytes->end()), name, folder);
    // The script expects no conversion for this document, so an error is the right result and
    // there is nothing to load.
    if (!e.ok) {
      EXPECT_NE(c.error, "");
      EXPECT_EQ(c.text, "");
      continue;
    }
    ASSERT_EQ(c.error, "");
    ++converted;
    voices += c.voices + c.drumKits;
    // Compares the sum over the omission lines, since the script gives one number per document and
    // no reasons.
    EXPECT_EQ(PatchesLeftOut(c.omissions), e.leftOut) << Joined(c.omissions);
    EXPECT_EQ(CheckVoiceList(c.text).size(), 0u);

    // Clears the groups and voices of the previous document before the next one is loaded.
    ResetProgramState();
    ASSERT_EQ(LoadVoiceListText(c.text), 1);
    // No group is chosen yet, so the list box must hold the voices of all groups together.
    EXPECT_EQ(gVoice.voiceList.items.size(), static_cast<std::size_t>(e.voices));
    // Drum kits take one more entry behind the voice groups, and only if there are some. The check
    // that follows must stop the case on a mismatch, since the loop selects groups by index.
    const std::size_t groups = e.groups.size() + (e.drumKits > 0 ? 1 : 0);
    ASSERT_EQ(gVoice.groupCombo.items.size(), groups);
    for (std::size_t k = 0; k < e.groups.size(); ++k) {
      SelectVoiceGroup(static_cast<int>(k));
      EXPECT_EQ(gVoice.voiceList.items.size(), static_cast<std::size_t>(e.groups[k])) << "group " << k;
    }
    if (e.drumKits > 0) {
      // The drum kits are the last entry; selecting it also has to switch the list to drum kits.
      SelectVoiceGroup(static_cast<int>(groups - 1));
      EXPECT_TRUE(gVoiceList.drumKits);
      EXPECT_EQ(gVoice.voiceList.items.size(), static_cast<std::size_t>(e.drumKits));
    }
  }
  // 446 of 454 leaves eight documents that must be refused. The totals guard against documents
  // dropping out unnoticed if the converter and the script were to change in the same way.
  EXPECT_EQ(converted, 446);
  EXPECT_EQ(voices, 313224 + 756);
}

}  // namespace
