/*
 * Opens, closes and switches MIDI ports on the virtual backend and checks the results in shared
 * program state: port handles, list boxes, monitor lines, captured dumps and recorded warning
 * boxes. A test typically clicks a list item or calls a close function, then compares the handle
 * with 0 or with an earlier value. Failures are armed with FailCall just before the step that must
 * hit them, so any port that step needs has to be open already. Close and release functions return
 * the handle that remains, and the caller must store it back, or the program goes on using the old
 * one.
 */
#include <gtest/gtest.h>

#include "support/port_fixture.h"

using namespace midiio;

namespace {

using virtualmidi::Call;
using Strings = std::vector<std::string>;

// Adds nothing to PortFixture; it only gives these tests their own suite name.
struct PortsTest : PortFixture {};

// The other tests click by index, so this order matters to them: index 0 is In A or Out A, index 1
// is In B or Out B.
TEST_F(PortsTest, ListsEveryDeviceByName) {
  EXPECT_EQ(gInputPorts.items, (Strings{"In A", "In B"}));
  EXPECT_EQ(gOutputPorts.items, (Strings{"Out A", "Out B"}));
}

// A plain TEST, because PortFixture would bring its two inputs and two outputs. The seam is built
// by hand here so that boxes are still recorded. Leaving and returning must also cope with lists
// that have nothing to reopen.
TEST(PortListing, NoDevicesLeavesBothListsEmptyAndNothingOpens) {
  ScriptedSeam seam;
  ResetProgramState();
  EXPECT_EQ(ListInputPorts(gInputPorts), 0);
  EXPECT_EQ(ListOutputPorts(gOutputPorts), 0);
  EXPECT_TRUE(gInputPorts.items.empty());
  EXPECT_TRUE(gOutputPorts.items.empty());
  ReleasePortsInBackground(false);
  ReleasePortsInBackground(true);
  EXPECT_EQ(gInputHandle, 0u);
  EXPECT_EQ(gOutputHandle, 0u);
  EXPECT_TRUE(seam.boxes.empty());
}

// One capability error and the list text it must produce. Input and output texts are separate
// because they can differ for the same code, as they do for kNoMemory.
struct CapsCase {
  midisys::Result code;
  std::string inputText;  // "#" stands for the device number
  std::string outputText;
};

// Fills in only the first "#": for device 1, "out of range : #" becomes "out of range : 1". A text
// without "#" comes back unchanged, so every row can go through here.
std::string WithDevice(std::string text, int device) {
  if (auto at = text.find('#'); at != std::string::npos) text.replace(at, 1, std::to_string(device));
  return text;
}

// A device that cannot be described still takes its place in the list, so list indexes keep
// matching device numbers.
TEST_F(PortsTest, DeviceWhoseCapabilitiesFailGetsTheErrorTextAsItem) {
  const CapsCase cases[] = {
      {midisys::kBadDeviceId, "The specified device identifier is out of range : #",
       "The specified device identifier is out of range : #"},
      {midisys::kNoDriver, "The driver is not installed.", "The driver is not installed."},
      {midisys::kNoMemory, "The system is unable to allocate or lock memory.",
       "The system is unable to load mapper string description."},
      {midisys::kInvalidParam, "The specified pointer or structure is invalid.",
       "The specified pointer or structure is invalid."},
      {midisys::kError, SystemText(midisys::kError, true), SystemText(midisys::kError, false)},
  };
  for (const CapsCase& c : cases) {
    SCOPED_TRACE(c.code);
    // The count of -1 keeps the failure on for every call, since both devices are queried in one
    // listing. Without a count, as in the later tests, the failure hits one call only.
    virtualmidi::FailCall(Call::InGetDevCaps, c.code, -1);
    virtualmidi::FailCall(Call::OutGetDevCaps, c.code, -1);
    ListBoxState in, out;
    // The count is asserted rather than expected, because the loop below indexes items by device
    // and would read past the end of a shorter list.
    ASSERT_EQ(ListInputPorts(in), 2);
    ASSERT_EQ(ListOutputPorts(out), 2);
    for (int device = 0; device < 2; ++device) {
      EXPECT_EQ(in.items[device], WithDevice(c.inputText, device));
      EXPECT_EQ(out.items[device], WithDevice(c.outputText, device));
    }
    // An unlimited failure does not wear off, so it is lifted here before the next row arms its
    // own.
    virtualmidi::FailCall(Call::InGetDevCaps, midisys::kNoError, 0);
    virtualmidi::FailCall(Call::OutGetDevCaps, midisys::kNoError, 0);
  }
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(PortsTest, OpeningTheInputStartsItWithTheConfiguredBuffer) {
  // The size has to be set before the click, because the input buffer is set up while the port
  // opens.
  gSettings.SetSysexBufferSize(2048);
  ClickInput(1);
  ASSERT_NE(gInputHandle, 0u);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Opened\tIn B"}));
  EXPECT_EQ(monitor::Selected(), 0);
  EXPECT_EQ(gSelectionKind, 200);
  EXPECT_EQ(gInputHeader.bufferLength, 2048u);
  EXPECT_NE(gInputHeader.data, nullptr);
  // The bytes are packed lowest first: 0x90 is Note On for channel 0, 0x3C is note 60 and 0x64 is
  // velocity 100. The line appearing proves that the input was started and not merely opened.
  virtualmidi::SendShort(1, 0x643C90);
  EXPECT_EQ(LastLine(), "Channel \t0\tNote On   \t60\tVelocity\t100");
  EXPECT_TRUE(seam.boxes.empty());
}

// Zero and negative sizes must not reach the buffer allocation; 1024 bytes are used instead.
TEST_F(PortsTest, UnusableBufferSizeFallsBackToTheNewSettingsSize) {
  for (std::int32_t size : {0, -1, -100000}) {
    SCOPED_TRACE(size);
    gSettings.SetSysexBufferSize(size);
    ClickInput(0);
    ASSERT_NE(gInputHandle, 0u);
    EXPECT_EQ(gInputHeader.bufferLength, 1024u);
    // 3000 bytes do not fit into one 1024-byte buffer, so they arrive as pieces of 1024, 1024 and
    // 952 bytes, each stored as a dump of its own. This also shows that the buffer is handed back
    // after it fills.
    virtualmidi::SendSysex(0, std::vector<std::uint8_t>(3000, 0x11));
    EXPECT_EQ(sysexdumps::Count(), 3u);
    // Closing empties the dump list, so each round counts only its own three pieces.
    gInputHandle = CloseInputPort(gInputHandle);
    EXPECT_EQ(gInputHandle, 0u);
  }
  EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(PortsTest, ClosingTheInputReleasesBufferAndDumps) {
  ClickInput(0);
  virtualmidi::SendSysex(0, {0xF0, 0x01, 0xF7});
  ASSERT_EQ(sysexdumps::Count(), 1u);
  gInputHandle = CloseInputPort(gInputHandle);
  EXPECT_EQ(gInputHandle, 0u);
  EXPECT_EQ(sysexdumps::Count(), 0u);
  EXPECT_EQ(gInputHeader.data, nullptr);
  EXPECT_EQ(LastLine(), "MIDI Input Closed\tIn A");
  // Selected is a zero-based index, so the newest line is at Count() - 1.
  EXPECT_EQ(monitor::Selected(), static_cast<int>(monitor::Count()) - 1);
}

// A click on the open port is not ignored: it goes through a full close and open, which the three
// lines show in order.
TEST_F(PortsTest, ClickingTheOpenPortAgainClosesAndReopensIt) {
  ClickOutput(0);
  ClickOutput(0);
  EXPECT_EQ(Lines(), (Strings{"MIDI Output Opened\tOut A", "MIDI Output Closed\tOut A", "MIDI Output Opened\tOut A"}));
  EXPECT_NE(gOutputHandle, 0u);
  EXPECT_EQ(monitor::Selected(), 2);

  monitor::Clear();
  ClickInput(0);
  ClickInput(0);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Opened\tIn A", "MIDI Input Closed\tIn A", "MIDI Input Opened\tIn A"}));
  EXPECT_TRUE(seam.boxes.empty());
}

// Switching closes the old input first, and closing drops the dumps. Anything captured from In A
// is gone once In B is open.
TEST_F(PortsTest, SwitchingTheInputDiscardsCapturedDumps) {
  ClickInput(0);
  virtualmidi::SendSysex(0, {0xF0, 0x01, 0xF7});
  ASSERT_EQ(sysexdumps::Count(), 1u);
  ClickInput(1);
  EXPECT_EQ(sysexdumps::Count(), 0u);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn B");
  virtualmidi::SendShort(0, 0x643C90);  // the old port is closed: nothing arrives
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn B");
}

TEST_F(PortsTest, OpeningTheOutputClearsTheSoundingFlagAndRecordsTheKind) {
  // Set to 1 beforehand, so that the 0 below can only come from opening the port.
  keyboard::gSoundingFlag = 1;
  ClickOutput(1);
  EXPECT_EQ(keyboard::gSoundingFlag, 0);
  EXPECT_EQ(gSelectionKind, 150);
  EXPECT_EQ(Lines(), (Strings{"MIDI Output Opened\tOut B"}));
  gOutputHandle = ReleaseOutputPort(gOutputHandle);
  EXPECT_EQ(gOutputHandle, 0u);
  // 32 short messages for 16 channels make two per channel.
  EXPECT_EQ(LastLine(), "MIDI Output Closed\tOut B");
  // The reset before closing silences all 16 channels.
  EXPECT_EQ(virtualmidi::Sent(1).size(), 32u);
}

// Opening an output also sets its volume. A device without volume control is an accepted case and
// stays quiet, while the volume rows of kBoxCases do raise a box. The second click covers the same
// path when reopening.
TEST_F(PortsTest, OutputWithoutVolumeControlOpensWithoutABox) {
  virtualmidi::SetVolumeSupported(0, false);
  ClickOutput(0);
  ClickOutput(0);
  EXPECT_NE(gOutputHandle, 0u);
  EXPECT_TRUE(seam.boxes.empty());
  // The missing support is still reported to a direct caller: 0 for not set, 1 once the device
  // supports it.
  EXPECT_EQ(SetOutputVolume(gOutputHandle, 0xFFFF), 0);
  virtualmidi::SetVolumeSupported(0, true);
  EXPECT_EQ(SetOutputVolume(gOutputHandle, 0xFFFF), 1);
}

TEST_F(PortsTest, ClosingNoInputDoesNothing) {
  EXPECT_EQ(CloseInputPort(0), 0u);
  EXPECT_TRUE(seam.boxes.empty());
  EXPECT_EQ(monitor::Count(), 0u);
}

// Unlike CloseInputPort, releasing handle 0 is not skipped: the reset is tried, fails and shows
// its box. The result is still 0, and no "Closed" line is written since no port was open.
TEST_F(PortsTest, ReleasingNoOutputReportsTheFailedReset) {
  EXPECT_EQ(ReleaseOutputPort(0), 0u);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "MIDI RESET OUTPUT ERROR");
  EXPECT_EQ(monitor::Count(), 0u);
}

// ---- every warning box of the port layer ----

enum class Step { OpenInput, CloseInput, OpenOutput, ReleaseOutput, Volume };

// One way for a port operation to fail. The step is what the test performs, the call is the
// backend function made to fail during it, and input picks the input or output wording of the
// system text.
struct BoxCase {
  const char* name;
  Step step;
  Call call;
  midisys::Result code;
  const char* title;
  const char* fixedText;  // nullptr: the system's description of the code
  bool input;
};

constexpr const char* kOutOfRange = "The specified device identifier is out of range.";
constexpr const char* kAllocated = "The specified resource is already allocated.";
constexpr const char* kNoMemory = "The system is unable to allocate or lock memory.";
constexpr const char* kBadPointer = "The specified pointer or structure is invalid.";

// Codes with a text of their own are listed one by one, and an "other" row stands for the codes
// that fall back to the system's description. One step can cover several calls: opening an input
// also prepares the header, adds the buffer and starts the port, and each of these has its own
// title.
const BoxCase kBoxCases[] = {
    {"open input 2", Step::OpenInput, Call::InOpen, 2, "MIDI IN ERROR", kOutOfRange, true},
    {"open input 4", Step::OpenInput, Call::InOpen, 4, "MIDI IN ERROR", kAllocated, true},
    {"open input 7", Step::OpenInput, Call::InOpen, 7, "MIDI IN ERROR", kNoMemory, true},
    {"open input 10", Step::OpenInput, Call::InOpen, 10, "MIDI IN ERROR", "The flags specified by dwFlags are invalid.",
     true},
    {"open input 11", Step::OpenInput, Call::InOpen, 11, "MIDI IN ERROR", kBadPointer, true},
    {"open input other", Step::OpenInput, Call::InOpen, 1, "MIDI IN ERROR", nullptr, true},
    {"prepare input", Step::OpenInput, Call::InPrepareHeader, 7, "MIDI INPUT PREPARE HEADER ERROR", nullptr, true},
    {"add input buffer", Step::OpenInput, Call::InAddBuffer, 11, "MIDI ADD INPUT BUFFER ERROR", nullptr, true},
    {"start input", Step::OpenInput, Call::InStart, 1, "MIDI START INPUT ERROR", nullptr, true},
    {"reset input", Step::CloseInput, Call::InReset, 5, "MIDI RESET INPUT ERROR", nullptr, true},
    {"stop input", Step::CloseInput, Call::InStop, 5, "MIDI STOP INPUT ERROR", nullptr, true},
    {"unprepare input", Step::CloseInput, Call::InUnprepareHeader, 65, "MIDI INPUT UNPREPAREHEADER ERROR", nullptr,
     true},
    {"close input", Step::CloseInput, Call::InClose, 65, "MIDI INPUT CLOSE ERROR", nullptr, true},
    {"open output 2", Step::OpenOutput, Call::OutOpen, 2, "MIDI OUT ERROR", kOutOfRange, false},
    {"open output 4", Step::OpenOutput, Call::OutOpen, 4, "MIDI OUT ERROR", kAllocated, false},
    {"open output 7", Step::OpenOutput, Call::OutOpen, 7, "MIDI OUT ERROR", kNoMemory, false},
    {"open output 11", Step::OpenOutput, Call::OutOpen, 11, "MIDI OUT ERROR", kBadPointer, false},
    {"open output 68", Step::OpenOutput, Call::OutOpen, 68, "MIDI OUT ERROR",
     "No MIDI port was found. This error occurs only when the mapper is opened.", false},
    {"open output other", Step::OpenOutput, Call::OutOpen, 6, "MIDI OUT ERROR", nullptr, false},
    {"reset output", Step::ReleaseOutput, Call::OutReset, 5, "MIDI RESET OUTPUT ERROR", nullptr, false},
    {"close output", Step::ReleaseOutput, Call::OutClose, 65, "MIDI CLOSE OUTPUT ERROR", nullptr, false},
    {"volume 5", Step::Volume, Call::OutSetVolume, 5, "MIDI VOLUME OUT ERROR",
     "The specified device handle is invalid.", false},
    {"volume 7", Step::Volume, Call::OutSetVolume, 7, "MIDI VOLUME OUT ERROR", kNoMemory, false},
    {"volume other", Step::Volume, Call::OutSetVolume, 1, "MIDI VOLUME OUT ERROR", nullptr, false},
};

TEST_F(PortsTest, EveryFailingStepShowsItsWarningBox) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once per test, not once per row. Both calls are repeated so that a
    // port left open by one row cannot affect the next.
    ResetProgramState();
    SetUp();
    // Close and release steps need an open port. It is opened before the failure is armed, so that
    // opening cannot use up the failure.
    if (c.step == Step::CloseInput) ClickInput(0);
    if (c.step == Step::ReleaseOutput) ClickOutput(0);
    ASSERT_TRUE(seam.boxes.empty());
    const midisys::Handle inBefore = gInputHandle, outBefore = gOutputHandle;

    virtualmidi::FailCall(c.call, c.code);
    switch (c.step) {
      case Step::OpenInput: ClickInput(0); break;
      case Step::CloseInput: gInputHandle = CloseInputPort(gInputHandle); break;
      case Step::OpenOutput: ClickOutput(0); break;
      case Step::ReleaseOutput: gOutputHandle = ReleaseOutputPort(gOutputHandle); break;
      // Volume has no click of its own; it is set while the output opens.
      case Step::Volume: ClickOutput(0); break;
    }
    // Exactly one box: a failing step must not set off further boxes from the steps after it.
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].title, c.title);
    EXPECT_EQ(seam.boxes[0].text, c.fixedText ? std::string(c.fixedText) : SystemText(c.code, c.input));
    EXPECT_EQ(seam.boxes[0].icon, ui::Icon::Warning);

    // A port that failed to close stays recorded, so a later close tries again.
    if (c.step == Step::CloseInput) EXPECT_EQ(gInputHandle, inBefore);
    if (c.step == Step::ReleaseOutput) EXPECT_EQ(gOutputHandle, outBefore);
    // Limited to InOpen, because a failed prepare or start happens on a port that is already open
    // and leaves its handle set.
    if (c.step == Step::OpenInput && c.call == Call::InOpen) EXPECT_EQ(gInputHandle, 0u);
    if (c.step == Step::OpenOutput) EXPECT_EQ(gOutputHandle, 0u);
    // A failed volume call costs only the volume; the output stays open and usable.
    if (c.step == Step::Volume) EXPECT_NE(gOutputHandle, 0u);
  }
}

// With the buffer given up after the failed start, the later close must manage without a header.
// The box count staying at 1 shows that it does so without a second complaint.
TEST_F(PortsTest, FailedStartLeavesTheHeaderWithLengthZero) {
  virtualmidi::FailCall(Call::InStart, 1);
  ClickInput(0);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_NE(gInputHandle, 0u);  // open but not started
  EXPECT_EQ(gInputHeader.bufferLength, 0u);
  EXPECT_EQ(gInputHeader.data, nullptr);
  gInputHandle = CloseInputPort(gInputHandle);
  EXPECT_EQ(gInputHandle, 0u);
  EXPECT_EQ(seam.boxes.size(), 1u);
}

TEST_F(PortsTest, FailedPrepareLeavesThePortOpenButNotStarted) {
  virtualmidi::FailCall(Call::InPrepareHeader, 7);
  ClickInput(0);
  EXPECT_NE(gInputHandle, 0u);
  // The backend delivers nothing to an input that was not started, so "Opened" stays the only
  // line.
  virtualmidi::SendShort(0, 0x643C90);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Opened\tIn A"}));
  gInputHandle = CloseInputPort(gInputHandle);
  EXPECT_EQ(gInputHandle, 0u);
}

// A switch opens the new port only after the old one has closed. Otherwise the old handle would be
// overwritten and that port could never be closed. The input fails at its reset and the output at
// its close, so both ends of the closing sequence are covered.
TEST_F(PortsTest, PortThatFailedToCloseIsNotReplacedAndClosesLater) {
  ClickInput(0);
  const midisys::Handle first = gInputHandle;
  virtualmidi::FailCall(Call::InReset, 5);
  ClickInput(1);
  EXPECT_EQ(gInputHandle, first);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "MIDI RESET INPUT ERROR");
  ClickInput(1);  // the close now succeeds and the other port opens
  EXPECT_NE(gInputHandle, first);
  EXPECT_EQ(LastLine(), "MIDI Input Opened\tIn B");

  ClickOutput(0);
  const midisys::Handle out = gOutputHandle;
  virtualmidi::FailCall(Call::OutClose, 65);
  ClickOutput(1);
  EXPECT_EQ(gOutputHandle, out);
  // The failure was used up by the click before, so this one closes Out A and opens Out B.
  ClickOutput(1);
  EXPECT_EQ(LastLine(), "MIDI Output Opened\tOut B");
}

// ---- background release ----

TEST_F(PortsTest, LeavingWithLocksOffClosesBothAndReturningReopensTheSelection) {
  midiio::gPortOptions.inputLock = midiio::gPortOptions.outputLock = false;
  ClickInput(1);
  ClickOutput(1);
  virtualmidi::SendSysex(1, {0xF0, 0x01, 0xF7});
  ASSERT_EQ(sysexdumps::Count(), 1u);
  monitor::Clear();

  // The argument tells whether the program is coming back: false for leaving, true for returning.
  ReleasePortsInBackground(false);
  EXPECT_TRUE(gBackgroundFlag);
  EXPECT_EQ(gInputHandle, 0u);
  EXPECT_EQ(gOutputHandle, 0u);
  // A background release is an ordinary close, so captured dumps are lost with it.
  EXPECT_EQ(sysexdumps::Count(), 0u);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Closed\tIn B", "MIDI Output Closed\tOut B"}));

  monitor::Clear();
  ReleasePortsInBackground(true);
  EXPECT_FALSE(gBackgroundFlag);
  EXPECT_NE(gInputHandle, 0u);
  EXPECT_NE(gOutputHandle, 0u);
  EXPECT_EQ(Lines(), (Strings{"MIDI Input Opened\tIn B", "MIDI Output Opened\tOut B"}));
}

// The locks are not set here, so this relies on both being on at the start. Equal handles show
// that the ports were never closed, not just that they were reopened.
TEST_F(PortsTest, LockedPortsStayOpenAndKeepTheirDumps) {
  ClickInput(0);
  ClickOutput(0);
  virtualmidi::SendSysex(0, {0xF0, 0x01, 0xF7});
  const midisys::Handle in = gInputHandle, out = gOutputHandle;
  monitor::Clear();
  ReleasePortsInBackground(false);
  ReleasePortsInBackground(true);
  EXPECT_EQ(gInputHandle, in);
  EXPECT_EQ(gOutputHandle, out);
  EXPECT_EQ(sysexdumps::Count(), 1u);
  EXPECT_EQ(monitor::Count(), 0u);
}

// Returning opens the selected output even though it was already closed when the program left; it
// need not have been open at that moment.
TEST_F(PortsTest, OutputClosedWithNoOutIsReopenedOnReturn) {
  midiio::gPortOptions.outputLock = false;
  ClickOutput(0);
  gOutputHandle = ReleaseOutputPort(gOutputHandle);  // "No Out"
  ReleasePortsInBackground(false);
  EXPECT_EQ(gOutputHandle, 0u);
  ReleasePortsInBackground(true);
  EXPECT_NE(gOutputHandle, 0u);
  EXPECT_EQ(LastLine(), "MIDI Output Opened\tOut A");
}

TEST_F(PortsTest, OneLockOffReleasesOnlyThatPort) {
  midiio::gPortOptions.inputLock = false;
  ClickInput(0);
  ClickOutput(0);
  const midisys::Handle out = gOutputHandle;
  ReleasePortsInBackground(false);
  EXPECT_EQ(gInputHandle, 0u);
  // The output lock is still on, so the handle is compared by value: a close and reopen would not
  // pass unnoticed.
  EXPECT_EQ(gOutputHandle, out);
  ReleasePortsInBackground(true);
  EXPECT_NE(gInputHandle, 0u);
  EXPECT_EQ(gOutputHandle, out);
}

// Posting only queues the error, so a caller on another thread never shows a box itself.
// RunPostedWork returns how many items it ran, here 1.
TEST_F(PortsTest, PostedErrorIsShownOnlyWhenTheMainThreadRunsPostedWork) {
  PostMidiError("MIDI ADD INPUT BUFFER ERROR", 7, true);
  EXPECT_TRUE(seam.boxes.empty());
  EXPECT_EQ(ui::RunPostedWork(), 1);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].text, SystemText(7, true));
}

}  // namespace
