// Sending a selection of a loaded voice list to a virtual output port: the monitor lines, the
// bytes, the sliders and what goes to the recorder.
#include "voices/voice_sender.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "midi_system/virtual_midi.h"
#include "support/port_fixture.h"
#include "voices/voice_list.h"

using namespace voices;

namespace {

using Texts = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// One call of the recorder hook as CaptureStep saw it. The defaulted comparison covers all four
// fields, so comparing gRecorded with an expected list also checks the mode and the selection kind
// of each step, and not only its text.
struct RecordCall {
  std::string text;
  std::string extra;
  int mode;
  int kind;  // the selection kind when the step came
  bool operator==(const RecordCall&) const = default;
};
// The steps in the order they arrived. It outlives a single test, so Forget and TearDown both
// empty it; a step left over would fail the next comparison.
std::vector<RecordCall> gRecorded;

// Stands in for the recorder. It reads gSelectionKind during the call, not afterwards, so a send
// that recorded its step before setting the kind would show up as a wrong kind in the expected
// records.
void CaptureStep(const std::string& text, const std::string& extra, int mode) {
  gRecorded.push_back({text, extra, mode, gSelectionKind.load()});
}

// GoogleTest prints values through this operator when a comparison fails; without it the message
// would show a record only as raw bytes.
std::ostream& operator<<(std::ostream& out, const RecordCall& call) {
  return out << "{" << call.text << ", " << call.extra << ", " << call.mode << ", kind " << call.kind << "}";
}

constexpr int kOut = 0;                // the fixture's "Out A"
constexpr int kC3Column = 5 * 49 + 3;  // note 60 on the keyboard canvas

// Loads a voice list made of a title block and `sections` (blocks separated by empty lines).
void Load(const std::string& sections) {
  // A failed ASSERT_EQ returns from Load only, and the calling test goes on with whatever state is
  // there. Each sections string ends with its own line break, so the one added here makes the
  // empty line that closes the last block.
  ASSERT_EQ(LoadVoiceListText("ORNAVEK DATA\r\n\r\n" + sections + "\r\n"), 1);
  // Cleared after the load so that the kind a test sees later comes from the send itself.
  gSelectionKind = selection::kNone;
}

// The item value of the tree entry named `name`.
std::int32_t Entry(const std::string& name) {
  // Level 0 is skipped, so a section node is not returned even if its text equals the name. The
  // first match wins, so names within one loaded text should differ.
  for (const TreeItem& item : gVoice.messageTree)
    if (item.level > 0 && item.text == name) return item.value;
  // ADD_FAILURE is used because the ASSERT macros return without a value and cannot stand in a
  // function that returns one. The test is marked as failed and continues with 0.
  ADD_FAILURE() << "no tree entry " << name;
  return 0;
}

// Looks the name up in the tree of the list loaded last, so Load has to come first.
void SendEntry(const std::string& name) { SendMessageEntry(Entry(name)); }

// A slider moved by the user: its byte and label follow, then the entry is sent again as a
// release of the mouse button does.
void Slide1(int position) {
  gVoice.slider1.position = position;
  // The resend takes its value from this byte: the keyboard test further down changes only the
  // byte, to 101, and 0x65 goes out. Moving the slider position alone would therefore not imitate
  // a user's move.
  gSelectionBytes[2] = static_cast<std::uint8_t>(position);
  ResendMessageEntry();
}

struct VoiceSenderTest : PortFixture {
  // The order matters: the base fixture is set up first, then the hook is installed and the output
  // opened, and Forget comes last so that nothing written or sent while opening the port counts as
  // a result of the test.
  void SetUp() override {
    PortFixture::SetUp();
    gHooks.recordStep = CaptureStep;
    ClickOutput(kOut);
    Forget();
  }
  void TearDown() override {
    gRecorded.clear();
    PortFixture::TearDown();
  }
  // Empties the three places where results are observed and leaves the selection, the sliders and
  // the loaded list alone. A test can thus send an entry, call this, and then look at the resend
  // by itself.
  static void Forget() {
    monitor::Clear();
    virtualmidi::ClearSent();
    gRecorded.clear();
  }
  // Everything sent to the port as one flat run of bytes. The boundaries between messages are not
  // visible here, so an expected list is simply the messages written one after the other.
  static Bytes Sent() { return virtualmidi::SentBytes(kOut); }
  // With an empty monitor this wraps round to the largest std::size_t, so callers check first that
  // a line exists.
  static std::size_t LastIndex() { return monitor::Count() - 1; }
};

// One row of the table test: sections goes to Load, act does the sending, and the last three
// fields are what must be found afterwards. Leaving all three empty states that nothing may be
// written, sent or recorded.
struct SendCase {
  const char* name;
  std::string sections;
  std::function<void()> act;
  Texts lines;
  Bytes bytes;
  std::vector<RecordCall> records;
};

// The output port's notice after each long message.
constexpr const char* kDone = "Sending MIDI Output Data Finished";
// The fields are bank MSB, bank LSB, program and name. With the banks switched on, 121 goes out as
// controller 0, 1 as controller 32, and 5 as the program change.
const std::string kMsbLsbVoices = "[MSB LSB PRG VOICES]\r\n121;1;5;Piano;\r\n";
// Pairs of controller and value, then the name. Range has three pairs: 101 and 100 choose the
// parameter and 6 carries the data. Short stops after two pairs, so it has no data entry to send.
const std::string kRpn = "[RPN MESSAGE]\r\n101;0;100;0;6;2;Range;\r\n101;0;100;Short;\r\n";
// NN marks a byte to be filled in, and the fields before the name are its defaults in hexadecimal:
// 7F sets the slider to 127, and 10 and 20 set the two sliders to 16 and 32. The group line is
// written in lower case and still has to be recognised.
const std::string kSysex =
    "[SYSEX DEFAULT NAME]\r\nF0 43 10 4C 08 00 NN 40 F7;7F;Master Volume;\r\n[group];Effects;\r\n"
    "F0 41 NN NN F7;10;20;Two;\r\nF0 7E 7F 09 01 F7;GM On;\r\n";

TEST_F(VoiceSenderTest, EachSelectionWritesItsLinesSendsItsBytesAndRecordsItsStep) {
  const SendCase cases[] = {
      {"a [PRG VOICES] line with Zero Based Prg down, channel 3",
       "[PRG VOICES]\r\n1;Bright Acoustic;\r\n",
       [] {
         // Zero Based Prg takes one off the number in the file, so 1 goes out as program 0. The
         // status byte is 0xC0 plus channel 3, which gives 0xC3.
         gVoice.zeroBasedPrg = true;
         gNotes.outputChannel = 3;
         SendVoiceEntry(0);
       },
       {"Channel\t3\tProgram\t0\tBright Acoustic"},
       {0xC3, 0x00},
       {{"1;Bright Acoustic;", "", kRecordStepAdd, selection::kPrgVoice}}},
      {"MSB LSB PRG with Send MSB LSB down",
       kMsbLsbVoices,
       [] {
         // Bank select has to precede the program change, because a MIDI device applies the bank
         // only when the program arrives. The expected bytes fix that order: controller 0,
         // controller 32, then the program.
         gVoice.sendMsbLsb = true;
         SendVoiceEntry(0);
       },
       {"Channel\t0\tController\t 0\tValue\t121", "Channel\t0\tController\t32\tValue\t1",
        "Channel\t0\tProgram\t5\tPiano"},
       {0xB0, 0x00, 0x79, 0xB0, 0x20, 0x01, 0xC0, 0x05},
       {{"121;1;5;Piano;", "", kRecordStepAdd, selection::kMsbLsbPrgVoice}}},
      {"MSB LSB PRG with Send MSB LSB up",
       kMsbLsbVoices,
       [] { SendVoiceEntry(0); },
       {"Channel\t0\tProgram\t5\tPiano"},
       {0xC0, 0x05},
       {{"121;1;5;Piano;", "", kRecordStepAdd, selection::kMsbLsbPrgVoice}}},
      {"MSB PRG on channel 15",
       "[MSB PRG VOICES]\r\n8;3;Strings;\r\n",
       [] {
         gVoice.sendMsbLsb = true;
         gNotes.outputChannel = 15;
         SendVoiceEntry(0);
       },
       {"Channel\t15\tController\t 0\tValue\t8", "Channel\t15\tProgram\t3\tStrings"},
       {0xBF, 0x00, 0x08, 0xCF, 0x03},
       {{"8;3;Strings;", "", kRecordStepAdd, selection::kMsbPrgVoice}}},
      {"LSB PRG",
       "[LSB PRG VOICES]\r\n2;4;Organ;\r\n",
       [] {
         gVoice.sendMsbLsb = true;
         SendVoiceEntry(0);
       },
       {"Channel\t0\tController\t32\tValue\t2", "Channel\t0\tProgram\t4\tOrgan"},
       {0xB0, 0x20, 0x02, 0xC0, 0x04},
       {{"2;4;Organ;", "", kRecordStepAdd, selection::kLsbPrgVoice}}},
      {"a drum kit, sent as kind 4 in a file of [PRG VOICES]",
       "[MIN MAX VOICEGROUPS]\r\n0;7;Piano;\r\n\r\n[PRG VOICES]\r\n0;Grand;\r\n\r\n"
       "[MSB LSB PRG DRUMKITS]\r\n127;0;0;Standard Kit;\r\n",
       [] {
         gVoice.sendMsbLsb = true;
         // After this call index 0 means Standard Kit instead of Grand. The kind follows the
         // header of the drum section, so both bank bytes are sent although the voices of the same
         // file have none.
         SelectVoiceGroup(1);
         SendVoiceEntry(0);
       },
       {"Channel\t0\tController\t 0\tValue\t127", "Channel\t0\tController\t32\tValue\t0",
        "Channel\t0\tProgram\t0\tStandard Kit"},
       {0xB0, 0x00, 0x7F, 0xB0, 0x20, 0x00, 0xC0, 0x00},
       {{"127;0;0;Standard Kit;", "", kRecordStepAdd, selection::kMsbLsbPrgVoice}}},
      {"program 0 with Zero Based Prg down: the line shows 127, as sent",
       "[PRG VOICES]\r\n0;Grand;\r\n",
       [] {
         // 0 less one is -1, whose low seven bits are 127, or 0x7F. The monitor line has to show
         // the number after this masking.
         gVoice.zeroBasedPrg = true;
         SendVoiceEntry(0);
       },
       {"Channel\t0\tProgram\t127\tGrand"},
       {0xC0, 0x7F},
       {{"0;Grand;", "", kRecordStepAdd, selection::kPrgVoice}}},
      {"a channel beyond 15 keeps to the status byte's four bits, and shows them",
       "[PRG VOICES]\r\n9;Glock;\r\n",
       [] {
         // 18 is 0x12, and its low four bits are 2, hence status 0xC2 and channel 2 in the line.
         gNotes.outputChannel = 18;
         SendVoiceEntry(0);
       },
       {"Channel\t2\tProgram\t9\tGlock"},
       {0xC2, 0x09},
       {{"9;Glock;", "", kRecordStepAdd, selection::kPrgVoice}}},
      {"7;Volume; takes the first slider's position",
       "[CONTROLLERS]\r\n7;Volume;\r\n",
       [] {
         // Has to be set before the send: the entry has no value of its own, so the position at
         // that moment, 64 or 0x40, becomes the value.
         gVoice.slider1.position = 64;
         SendEntry("Volume");
       },
       {"Channel \t0\tController\t7\tValue\t64\tVolume"},
       {0xB0, 0x07, 0x40},
       {{"Volume", "", kRecordStepAdd, selection::kController}}},
      {"7;100;Volume; sends 100",
       "[CONTROLLERS]\r\n7;100;Volume;\r\n",
       [] { SendEntry("Volume"); },
       {"Channel \t0\tController\t7\tValue\t100\tVolume"},
       {0xB0, 0x07, 0x64},
       {{"Volume", "", kRecordStepAdd, selection::kController}}},
      {"a value of 200 goes out as its low seven bits and shows them",
       "[CONTROLLERS]\r\n7;200;Loud;\r\n",
       [] { SendEntry("Loud"); },
       {"Channel \t0\tController\t7\tValue\t72\tLoud"},
       {0xB0, 0x07, 0x48},
       {{"Loud", "", kRecordStepAdd, selection::kController}}},
      {"a controller number of 200 likewise",
       "[CONTROLLERS]\r\n200;5;Odd;\r\n",
       [] { SendEntry("Odd"); },
       {"Channel \t0\tController\t72\tValue\t5\tOdd"},
       {0xB0, 0x48, 0x05},
       {{"Odd", "", kRecordStepAdd, selection::kController}}},
      {"a bank of 300 in an MSB PRG voice likewise",
       "[MSB PRG VOICES]\r\n300;129;Wide;\r\n",
       [] {
         // Both numbers are cut to seven bits: 300 - 256 = 44, or 0x2C, for the bank, and 129 -
         // 128 = 1 for the program. The recorded text keeps the numbers as the file has them.
         gVoice.sendMsbLsb = true;
         SendVoiceEntry(0);
       },
       {"Channel\t0\tController\t 0\tValue\t44", "Channel\t0\tProgram\t1\tWide"},
       {0xB0, 0x00, 0x2C, 0xC0, 0x01},
       {{"300;129;Wide;", "", kRecordStepAdd, selection::kMsbPrgVoice}}},
      {"an RPN entry: the three-line form",
       kRpn,
       [] { SendEntry("Range"); },
       {"Channel \t0\tController\t101\tValue\t0", "Channel \t0\tController\t100\tValue\t0",
        "Channel \t0\tController\t6\tValue\t2\tRange"},
       {0xB0, 0x65, 0x00, 0xB0, 0x64, 0x00, 0xB0, 0x06, 0x02},
       {{"Range", "", kRecordStepAdd, selection::kRpn}}},
      {"the RPN entry re-sent with running status: only the data entry",
       kRpn,
       [] {
         SendEntry("Range");
         Forget();
         // Switched on only after a full send has chosen the parameter. What is then left out is
         // the pair of messages for controllers 101 and 100; the status byte 0xB0 is still sent
         // before the data entry.
         gVoice.useRunningStatus = true;
         Slide1(12);
       },
       {"Channel \t0\tController\t6\tValue\t12\tRange"},
       {0xB0, 0x06, 0x0C},
       {{"Range", "", kRecordStepReplace, selection::kRpn}}},
      {"the RPN entry re-sent without running status: all three",
       kRpn,
       [] {
         SendEntry("Range");
         Forget();
         // Without running status the parameter is chosen again on each resend. The step is
         // recorded with kRecordStepReplace, as a resend changes the step already made instead of
         // adding another.
         Slide1(12);
       },
       {"Channel \t0\tController\t101\tValue\t0", "Channel \t0\tController\t100\tValue\t0",
        "Channel \t0\tController\t6\tValue\t12\tRange"},
       {0xB0, 0x65, 0x00, 0xB0, 0x64, 0x00, 0xB0, 0x06, 0x0C},
       {{"Range", "", kRecordStepReplace, selection::kRpn}}},
      {"an RPN entry shorter than its shortest form sends and records nothing",
       kRpn,
       [] {
         SendEntry("Short");
         // The slider move checks that the refused entry has not stayed behind as something that
         // can be resent.
         Slide1(40);
       },
       {},
       {},
       {}},
      {"an NRPN entry without a value takes the first slider",
       "[NRPN MESSAGE]\r\n99;1;98;8;6;Cutoff;\r\n",
       [] {
         gVoice.slider1.position = 90;
         SendEntry("Cutoff");
       },
       {"Channel \t0\tController\t99\tValue\t1", "Channel \t0\tController\t98\tValue\t8",
        "Channel \t0\tController\t6\tValue\t90\tCutoff"},
       {0xB0, 0x63, 0x01, 0xB0, 0x62, 0x08, 0xB0, 0x06, 0x5A},
       {{"Cutoff", "", kRecordStepAdd, selection::kNrpn}}},
      {"an NRPN-note entry with note and value",
       "[NRPN NOTE VARIABLE MESSAGE]\r\n99;24;98;NN;6;60;100;Drum Level;\r\n",
       [] { SendEntry("Drum Level"); },
       {"Channel \t0\tController\t99\tValue\t24", "Channel \t0\tController\t98\tValue\t60",
        "Channel \t0\tController\t6\tValue\t100\tDrum Level"},
       {0xB0, 0x63, 0x18, 0xB0, 0x62, 0x3C, 0xB0, 0x06, 0x64},
       {{"Drum Level", "", kRecordStepAdd, selection::kNrpnNoteVariable}}},
      {"an NRPN-note entry with a value only keeps the second slider's note",
       "[NRPN NOTE VARIABLE MESSAGE]\r\n99;24;98;NN;6;100;Drum Level;\r\n",
       [] {
         // This entry has one number after the 6, which is the value, so NN is taken from the
         // second slider: 38, or 0x26. With two numbers, as in the case before, the first is the
         // note and the second the value.
         gVoice.slider2.position = 38;
         SendEntry("Drum Level");
       },
       {"Channel \t0\tController\t99\tValue\t24", "Channel \t0\tController\t98\tValue\t38",
        "Channel \t0\tController\t6\tValue\t100\tDrum Level"},
       {0xB0, 0x63, 0x18, 0xB0, 0x62, 0x26, 0xB0, 0x06, 0x64},
       {{"Drum Level", "", kRecordStepAdd, selection::kNrpnNoteVariable}}},
      {"a sysex entry with one placeholder and its default",
       kSysex,
       [] { SendEntry("Master Volume"); },
       {"Sysex Data\tF0 43 10 4C 08 00 7F 40 F7\t\tMaster Volume", kDone},
       {0xF0, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x7F, 0x40, 0xF7},
       {{"Master Volume", "F0 43 10 4C 08 00 7F 40 F7", kRecordStepAdd, selection::kSysex}}},
      {"the sysex entry re-sent after the slider went to 5",
       kSysex,
       [] {
         SendEntry("Master Volume");
         Forget();
         // The slider's 5 replaces the default 7F in the placeholder. The recorder gets the
         // finished message as hexadecimal text, so the new byte must appear there as well as in
         // the bytes sent.
         Slide1(5);
       },
       {"Sysex Data\tF0 43 10 4C 08 00 05 40 F7\t\tMaster Volume", kDone},
       {0xF0, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x05, 0x40, 0xF7},
       {{"Master Volume", "F0 43 10 4C 08 00 05 40 F7", kRecordStepReplace, selection::kSysex}}},
      {"two placeholders take both defaults",
       kSysex,
       [] { SendEntry("Two"); },
       {"Sysex Data\tF0 41 10 20 F7\t\tTwo", kDone},
       {0xF0, 0x41, 0x10, 0x20, 0xF7},
       {{"Two", "F0 41 10 20 F7", kRecordStepAdd, selection::kSysex}}},
      {"a sysex entry without placeholders",
       kSysex,
       [] { SendEntry("GM On"); },
       {"Sysex Data\tF0 7E 7F 09 01 F7\t\tGM On", kDone},
       {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
       {{"GM On", "F0 7E 7F 09 01 F7", kRecordStepAdd, selection::kSysex}}},
      {"a [GROUP] line sends nothing, not even when re-sent",
       kSysex,
       [] {
         SendEntry("Effects");
         ResendMessageEntry();
       },
       {},
       {},
       {}},
  };
  for (const SendCase& c : cases) {
    // Adds the case's name to each failure below; the checks are EXPECT, so the remaining cases
    // still run.
    SCOPED_TRACE(c.name);
    // The cases run inside one test and share the globals, so switches and slider positions have
    // to be put back by hand. This must come before Load, because gVoice also holds the message
    // tree that Entry searches.
    gVoice = VoiceWindowState{};
    gNotes.outputChannel = 0;
    ResetSelection();
    Load(c.sections);
    Forget();
    c.act();
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(Sent(), c.bytes);
    EXPECT_EQ(gRecorded, c.records);
    // The newest line must also be the selected one. Cases without lines are left out, as
    // LastIndex has no meaning for them.
    if (!c.lines.empty()) EXPECT_EQ(monitor::Selected(), static_cast<int>(LastIndex()));
  }
}

TEST_F(VoiceSenderTest, WithoutAnOutputPortTheLinesAreWrittenAndTheStepRecorded) {
  Load(kMsbLsbVoices + "\r\n" + kSysex);
  // The release returns the value to store as the new handle, and the assertion below requires 0,
  // meaning that no port is open.
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  ASSERT_EQ(midiio::gOutputHandle.load(), 0u);
  Forget();
  gVoice.sendMsbLsb = true;
  SendVoiceEntry(0);
  SendEntry("Master Volume");
  // The four lines are the same as with a port, except that the notice after the sysex line is
  // absent: it comes from the output port, and nothing has gone through one.
  EXPECT_EQ(Lines(),
            (Texts{"Channel\t0\tController\t 0\tValue\t121", "Channel\t0\tController\t32\tValue\t1",
                   "Channel\t0\tProgram\t5\tPiano", "Sysex Data\tF0 43 10 4C 08 00 7F 40 F7\t\tMaster Volume"}));
  EXPECT_TRUE(virtualmidi::Sent(kOut).empty());
  EXPECT_EQ(gRecorded.size(), 2u);
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(VoiceSenderTest, ItemsOutsideTheListsSendNothing) {
  Load("[PRG VOICES]\r\n0;Grand;\r\n\r\n[CONTROLLERS]\r\n7;Volume;\r\n");
  const std::int32_t volume = Entry("Volume");
  // An item value is the block number times 65536 plus the line within the block. Dividing drops
  // the line, which leaves a value for the section node itself.
  const std::int32_t block = volume / 65536;
  // The list holds one voice, so 0 is the only valid index; these lie just below it, just above it
  // and far beyond it.
  for (int index : {-1, 1, 500}) SendVoiceEntry(index);
  // The section node, a line beyond the section, a block the file does not have.
  for (std::int32_t value : {block, volume + 5, 40 * 65536}) SendMessageEntry(value);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(gRecorded.empty());
  // A voice section whose header is not written exactly decides no kind.
  Load("[PRG VOICES] \r\n0;Grand;\r\n");
  // Shows that the voice was loaded in spite of the space after the bracket. Without this check,
  // the empty results below could simply mean that there was nothing to send.
  ASSERT_EQ(gVoiceList.entries.size(), 1u);
  SendVoiceEntry(0);
  EXPECT_EQ(gSelectionKind.load(), selection::kNone);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(gRecorded.empty());
}

TEST_F(VoiceSenderTest, SlidersAndLabelsFollowTheSelectedEntry) {
  Load("[CONTROLLERS]\r\n7;100;Volume;\r\n\r\n[NRPN NOTE VARIABLE MESSAGE]\r\n99;24;98;NN;6;60;100;Level;\r\n\r\n" +
       kSysex);
  SendEntry("Volume");
  EXPECT_EQ(gVoice.slider1.position, 100);
  EXPECT_EQ(gVoice.slider1.label, "100");
  EXPECT_TRUE(gVoice.slider1.enabled);
  EXPECT_FALSE(gVoice.slider2.enabled);

  // The value 100 goes to the first slider and the note 60 to the second. That 60 is still needed
  // in the first sysex row below.
  SendEntry("Level");
  EXPECT_EQ(gVoice.slider1.position, 100);
  EXPECT_EQ(gVoice.slider2.position, 60);
  EXPECT_EQ(gVoice.slider2.label, "60");
  EXPECT_TRUE(gVoice.slider1.enabled);
  EXPECT_TRUE(gVoice.slider2.enabled);

  struct SysexCase {
    const char* entry;
    bool first, second;
    int position1, position2;
    const char* label1;
    const char* label2;
  };
  // The order of the rows matters, because an entry moves only the sliders it uses. Master Volume
  // leaves the second slider at 60 from the entry before, and GM On leaves both at 16 and 32 from
  // Two. The labels turn hexadecimal in any case, so the untouched 60 reads 3C.
  const SysexCase sysex[] = {
      {"Master Volume", true, false, 127, 60, "7F", "3C"},
      {"Two", true, true, 16, 32, "10", "20"},
      {"GM On", false, false, 16, 32, "10", "20"},
  };
  for (const SysexCase& c : sysex) {
    SCOPED_TRACE(c.entry);
    SendEntry(c.entry);
    EXPECT_EQ(gVoice.slider1.enabled, c.first);
    EXPECT_EQ(gVoice.slider2.enabled, c.second);
    EXPECT_EQ(gVoice.slider1.position, c.position1);
    EXPECT_EQ(gVoice.slider2.position, c.position2);
    EXPECT_EQ(gVoice.slider1.label, c.label1);
    EXPECT_EQ(gVoice.slider2.label, c.label2);
  }
  EXPECT_EQ(SliderLabelText(5), "05");
  // Back to a controller: decimal again.
  SendEntry("Volume");
  // The second slider is not used by a controller and stays at 32, yet its label changes from 20
  // back to decimal.
  EXPECT_EQ(gVoice.slider2.label, "32");
  EXPECT_EQ(SliderLabelText(5), "5");
}

TEST_F(VoiceSenderTest, AKeyOfTheKeyboardResendsTheNoteEntryWithItsNoteAndLightsTheKey) {
  keyboard::CreateKeyboard();
  Load("[NRPN NOTE VARIABLE MESSAGE]\r\n99;24;98;NN;6;100;Drum Level;\r\n");
  // Differs from the key pressed later, so the first send uses note 38 and the press really brings
  // a new note.
  gVoice.slider2.position = 38;
  SendEntry("Drum Level");
  Forget();
  gVoice.useRunningStatus = true;
  keyboard::HandleKeyboardCanvasEvent(keyboard::CanvasEventType::Move, kC3Column, 30, false);
  // The press puts note 60 into the entry and resends it, then plays the key: 0x90 0x3C 0x5A is a
  // Note On for note 60 with velocity 90. The resend counts as a replaced step, and the Note On is
  // not recorded.
  keyboard::HandleKeyboardCanvasEvent(keyboard::CanvasEventType::LeftPress, kC3Column, 30, true);
  // The new note goes out in full whatever the running status; the Note On follows.
  EXPECT_EQ(Lines(),
            (Texts{"Channel \t0\tController\t99\tValue\t24", "Channel \t0\tController\t98\tValue\t60",
                   "Channel \t0\tController\t6\tValue\t100\tDrum Level", "Channel\t0\tNote On   \t60\tVelocity\t90"}));
  EXPECT_EQ(Sent(), (Bytes{0xB0, 0x63, 0x18, 0xB0, 0x62, 0x3C, 0xB0, 0x06, 0x64, 0x90, 0x3C, 0x5A}));
  EXPECT_EQ(gRecorded, (std::vector<RecordCall>{{"Drum Level", "", kRecordStepReplace, selection::kNrpnNoteVariable}}));
  // Marked: lighting the key again changes nothing, and it is not the unlit keyboard.
  const Image24 lit = keyboard::KeyboardPicture();
  keyboard::LightKey(0, 60, kLightMark);
  EXPECT_EQ(keyboard::KeyboardPicture().pixels, lit.pixels);
  EXPECT_NE(lit.pixels, keyboard::PictureOf(keyboard::KindAt(0).picture)->pixels);
  keyboard::HandleKeyboardCanvasEvent(keyboard::CanvasEventType::LeftRelease, kC3Column, 30, false);

  // The same note again: with running status only the data entry.
  Forget();
  // Only the value changes, to 101 or 0x65. The note is still 60, so the two messages that choose
  // the parameter can be left out.
  gSelectionBytes[2] = 101;
  ResendMessageEntry();
  EXPECT_EQ(Sent(), (Bytes{0xB0, 0x06, 0x65}));
}

TEST_F(VoiceSenderTest, ALineOfAnotherSectionIsNeverResentAsThisOne) {
  // A controller line long enough to read as a note-variable entry.
  Load("[CONTROLLERS]\r\n7;100;1;2;3;4;Volume;\r\n\r\n[NRPN NOTE VARIABLE MESSAGE]\r\n99;24;98;NN;6;1;2;Level;\r\n");
  // Selects the long controller line first, so that there is an earlier entry which a careless
  // resend could pick up.
  SendEntry("Volume");
  // A value beyond the note section's lines switches the section but sends nothing ...
  SendMessageEntry(Entry("Level") + 7);
  // The rest depends on this: only if the kind has already switched can the old controller line be
  // misread under the new section.
  ASSERT_EQ(gSelectionKind.load(), selection::kNrpnNoteVariable);
  Forget();
  // ... and leaves nothing for the sliders to send.
  Slide1(9);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(gRecorded.empty());
}

TEST_F(VoiceSenderTest, AVoiceAfterAMessageEntryStopsTheSlidersResending) {
  Load("[PRG VOICES]\r\n0;Grand;\r\n\r\n[CONTROLLERS]\r\n7;Volume;\r\n");
  SendEntry("Volume");
  // Selecting the voice has to cancel Volume as the current entry; otherwise the slider move below
  // would send controller 7 with value 30.
  SendVoiceEntry(0);
  Forget();
  Slide1(30);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(gRecorded.empty());
}

}  // namespace
