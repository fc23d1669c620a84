// The MIDI system layer with the virtual backend: notifications, the input buffer cycle,
// long messages, recorded output, forced failures; and the shell of the open ports over a
// transport that says what it was asked.

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi_system/alsa_seq.h"
#include "midi_system/midi_backend.h"
#include "midi_system/midi_system.h"
#include "midi_system/port_core.h"
#include "midi_system/virtual_midi.h"

namespace {

using namespace midisys;

// One callback call as it arrived. The thread id is kept because it tells notifications made
// inside the caller's own call from those made by the layer's sender thread.
struct Note {
  Handle handle;
  std::uint32_t msg;
  std::uintptr_t p1;
  std::uintptr_t p2;
  std::thread::id thread;
};

// What the callbacks saw. The instance value of every port opened here points at one.
struct Recorder {
  // Guards the notes and dumps, which the sender thread and the test's threads append to. giveBack
  // is read without it, so set that before any input is sent.
  std::mutex mutex;
  std::vector<Note> notes;
  std::vector<std::vector<std::uint8_t>> dumps;  // bytes of every MIM_LONGDATA
  bool giveBack = true;                          // re-add the buffer as the program does
  bool insideCall = false;                       // set by the test around an open/close call

  // Copies the matching notes under the lock, so a test can inspect the result while other threads
  // are still recording.
  std::vector<Note> Of(std::uint32_t msg) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Note> found;
    for (const Note& note : notes) {
      if (note.msg == msg) found.push_back(note);
    }
    return found;
  }
};

// Lives outside the fixture, so SetUp has to clear it or the notifications of an earlier test
// would be counted again.
std::vector<bool> gInsideAtNote;  // insideCall at each open/close notification

// The instance value is used as a Recorder pointer without a null check. Tests pass 0 for it only
// in opens that are expected to fail, where no notification is made.
void Callback(Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t p2) {
  auto* recorder = reinterpret_cast<Recorder*>(instance);
  {
    // The lock ends with this block, before the buffer is given back. InAddBuffer can deliver held
    // bytes before it returns, which leads to another callback, and std::mutex cannot be locked
    // twice by one thread.
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->notes.push_back(Note{handle, msg, p1, p2, std::this_thread::get_id()});
    if (msg == kMimOpen || msg == kMimClose || msg == kMomOpen || msg == kMomClose) {
      gInsideAtNote.push_back(recorder->insideCall);
    }
  }
  if (msg == kMimLongData) {
    auto* header = reinterpret_cast<MidiHeader*>(p1);
    // A reset returns queued buffers with no bytes in them. Leaving here keeps such a buffer out
    // of the queue; adding it again would leave the port with a queued buffer, and InClose would
    // go on answering kStillPlaying.
    if (header->bytesRecorded == 0) return;
    {
      // The bytes are copied before the buffer goes back, because adding it again sets
      // bytesRecorded to 0 and lets the next piece overwrite the data.
      std::lock_guard<std::mutex> lock(recorder->mutex);
      recorder->dumps.emplace_back(header->data, header->data + header->bytesRecorded);
    }
    if (recorder->giveBack) {
      // The order matters: a queued header cannot be unprepared, and a header that is not prepared
      // is refused by InAddBuffer with kUnprepared.
      EXPECT_EQ(InUnprepareHeader(handle, header), kNoError);
      EXPECT_EQ(InPrepareHeader(handle, header), kNoError);
      EXPECT_EQ(InAddBuffer(handle, header), kNoError);
    }
  }
}

// Builds a test message whose data bytes run 0 to 126 and repeat, so none has the high bit of a
// status byte. As 1024 % 127 is 8, neighbouring buffers of 1024 bytes start 8 values apart, and a
// lost or swapped buffer shows up in a comparison. The size must be at least 1, because front()
// and back() need an element.
std::vector<std::uint8_t> SysexOf(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 127);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

std::vector<std::uint8_t> Joined(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A long message and its header. The fixture owns them, so that they outlive the port's
// sender thread even when a test ends early.
struct LongMessage {
  // The header's data pointer refers to this vector's storage, so the vector must not grow or be
  // reassigned once the header is filled in.
  std::vector<std::uint8_t> bytes;
  MidiHeader header;
};

class MidiSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from an empty device list, so the two devices added below both get number 0, which
    // several tests then use as a literal.
    virtualmidi::Reset();
    gInsideAtNote.clear();
    inDevice = virtualmidi::AddInputDevice("Virtual In");
    outDevice = virtualmidi::AddOutputDevice("Virtual Out");
  }
  // Runs before the fixture's members are destroyed, so the recorder, the buffer and the long
  // messages still exist while the virtual system is reset.
  void TearDown() override { virtualmidi::Reset(); }

  // Opens, prepares, adds a buffer of `size` bytes and starts the input.
  void StartInput(std::uint32_t size) {
    // The buffer gets its size before its address is taken, since assign may move the storage. A
    // test calls this once; a second call would resize memory that the port may still have queued.
    buffer.assign(size, 0);
    header = MidiHeader{};
    header.data = buffer.data();
    header.bufferLength = size;
    ASSERT_EQ(InOpen(&in, inDevice, Callback, reinterpret_cast<std::uintptr_t>(&recorder),
                     kCallbackFunction | kMidiIoStatus),
              kNoError);
    // Prepare comes before add, because an unprepared header is refused. The buffer is queued
    // before the start, so the first message already finds a place to go.
    ASSERT_EQ(InPrepareHeader(in, &header), kNoError);
    ASSERT_EQ(InAddBuffer(in, &header), kNoError);
    ASSERT_EQ(InStart(in), kNoError);
  }

  // A long message prepared on the output port.
  MidiHeader& Long(std::vector<std::uint8_t> bytes) {
    // A std::list never moves its elements, so the header address given to the port stays valid
    // while further messages are added.
    LongMessage& message = longs.emplace_back();
    message.bytes = std::move(bytes);
    // Taken only after the bytes have been moved into the list element, so the pointer refers to
    // the storage that stays.
    message.header.data = message.bytes.data();
    message.header.bufferLength = static_cast<std::uint32_t>(message.bytes.size());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The output must be open already, or the prepare fails with
    // kInvalidHandle.
    EXPECT_EQ(OutPrepareHeader(out, &message.header), kNoError);
    return message.header;
  }

  void OpenOutput() {
    ASSERT_EQ(OutOpen(&out, outDevice, Callback, reinterpret_cast<std::uintptr_t>(&recorder), kCallbackFunction),
              kNoError);
  }

  Recorder recorder;
  std::uint32_t inDevice = 0;
  std::uint32_t outDevice = 0;
  Handle in = 0;
  Handle out = 0;
  std::vector<std::uint8_t> buffer;
  MidiHeader header;
  std::list<LongMessage> longs;
};

TEST_F(MidiSystemTest, ListsDevicesByNumber) {
  virtualmidi::AddInputDevice("Second In");
  EXPECT_EQ(InGetNumDevs(), 2u);
  EXPECT_EQ(OutGetNumDevs(), 1u);
  std::string name;
  EXPECT_EQ(InGetDevCaps(1, name), kNoError);
  EXPECT_EQ(name, "Second In");
  EXPECT_EQ(OutGetDevCaps(0, name), kNoError);
  EXPECT_EQ(name, "Virtual Out");
  // Numbers start at 0 and each direction counts for itself. Number 1 is therefore a valid input
  // here, with two inputs present, but not a valid output.
  EXPECT_EQ(InGetDevCaps(2, name), kBadDeviceId);
  EXPECT_EQ(OutGetDevCaps(1, name), kBadDeviceId);
  EXPECT_STREQ(CurrentBackend(), "virtual");
}

TEST_F(MidiSystemTest, OpenAndCloseNotifyInsideTheCall) {
  // Stays true across all four calls, so a notification delivered after the last of them would be
  // recorded with false and fail the check below.
  recorder.insideCall = true;
  ASSERT_EQ(InOpen(&in, inDevice, Callback, reinterpret_cast<std::uintptr_t>(&recorder), kCallbackFunction), kNoError);
  OpenOutput();
  EXPECT_EQ(InClose(in), kNoError);
  EXPECT_EQ(OutClose(out), kNoError);
  recorder.insideCall = false;

  ASSERT_EQ(recorder.notes.size(), 4u);
  // Notifications come in the order of the calls: both opens, then the input's close, then the
  // output's.
  const std::uint32_t order[] = {kMimOpen, kMomOpen, kMimClose, kMomClose};
  const Handle handles[] = {in, out, in, out};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(recorder.notes[i].msg, order[i]);
    EXPECT_EQ(recorder.notes[i].handle, handles[i]);
    // Equal to the test's own thread, so the open and close notifications are made on the thread
    // that called, unlike those for finished long messages.
    EXPECT_EQ(recorder.notes[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(gInsideAtNote, std::vector<bool>(4, true));
  EXPECT_NE(in, 0u);
  EXPECT_NE(out, 0u);
  // Inputs and outputs draw different handle values, which lets a handle of the wrong direction be
  // recognised and refused.
  EXPECT_NE(in, out);
}

TEST_F(MidiSystemTest, OpeningRulesAndUnknownHandles) {
  Handle second = 0;
  // The failing opens pass 0 as the instance, which holds only as long as a refused open makes no
  // notification, since the callback would dereference it.
  EXPECT_EQ(InOpen(&in, 5, Callback, 0, kCallbackFunction), kBadDeviceId);
  EXPECT_EQ(InOpen(nullptr, inDevice, Callback, 0, kCallbackFunction), kInvalidParam);
  EXPECT_EQ(InOpen(&in, inDevice, Callback, 0, 0x40000), kInvalidFlag);
  EXPECT_EQ(OutOpen(&out, 3, Callback, 0, kCallbackFunction), kBadDeviceId);
  ASSERT_EQ(InOpen(&in, inDevice, Callback, reinterpret_cast<std::uintptr_t>(&recorder), kCallbackFunction), kNoError);
  // A device can be open once per direction at a time; the second open is answered with kAllocated
  // while the first stays usable.
  EXPECT_EQ(InOpen(&second, inDevice, Callback, 0, kCallbackFunction), kAllocated);
  OpenOutput();
  EXPECT_EQ(OutOpen(&second, outDevice, Callback, 0, kCallbackFunction), kAllocated);

  // Handles of one direction mean nothing to the other, and 0 is never a port.
  MidiHeader stray;
  // The open output handle is in this list on purpose: it is a live port, yet each input call must
  // treat it as unknown. The loop below does the same with the input handle.
  for (Handle bad : {Handle{0}, Handle{12345}, out}) {
    EXPECT_EQ(InPrepareHeader(bad, &stray), kInvalidHandle);
    EXPECT_EQ(InAddBuffer(bad, &stray), kInvalidHandle);
    EXPECT_EQ(InStart(bad), kInvalidHandle);
    EXPECT_EQ(InStop(bad), kInvalidHandle);
    EXPECT_EQ(InReset(bad), kInvalidHandle);
    EXPECT_EQ(InClose(bad), kInvalidHandle);
  }
  for (Handle bad : {Handle{0}, Handle{12345}, in}) {
    EXPECT_EQ(OutShortMsg(bad, 0x403C90), kInvalidHandle);
    EXPECT_EQ(OutPrepareHeader(bad, &stray), kInvalidHandle);
    EXPECT_EQ(OutLongMsg(bad, &stray), kInvalidHandle);
    EXPECT_EQ(OutUnprepareHeader(bad, &stray), kInvalidHandle);
    EXPECT_EQ(OutReset(bad), kInvalidHandle);
    EXPECT_EQ(OutSetVolume(bad, 0xFFFF), kInvalidHandle);
    EXPECT_EQ(OutClose(bad), kInvalidHandle);
  }
  // None of the refused sends above may reach the device, even though an output port is open on
  // it.
  EXPECT_TRUE(virtualmidi::Sent(outDevice).empty());

  // A closed handle is gone for good.
  EXPECT_EQ(InClose(in), kNoError);
  EXPECT_EQ(InClose(in), kInvalidHandle);
  EXPECT_EQ(OutClose(out), kNoError);
  EXPECT_EQ(OutShortMsg(out, 0x90), kInvalidHandle);
}

TEST_F(MidiSystemTest, ShortMessagesCarryTheirTimeStampOnlyWhileStarted) {
  ASSERT_EQ(InOpen(&in, inDevice, Callback, reinterpret_cast<std::uintptr_t>(&recorder), kCallbackFunction), kNoError);
  // The status is the lowest byte: 0x643C90 is 0x90, note 0x3C (60), velocity 0x64 (100).
  virtualmidi::SendShort(inDevice, 0x643C90);  // not started: dropped
  ASSERT_EQ(InStart(in), kNoError);
  // The fixed stamp stays in force until UseRealTime, so the first message can be checked for an
  // exact value and the second only for a bound.
  virtualmidi::SetTimeStamp(1234);
  virtualmidi::SendShort(inDevice, 0x643C90);
  virtualmidi::UseRealTime();
  virtualmidi::SendShort(inDevice, 0xF8);
  ASSERT_EQ(InStop(in), kNoError);
  virtualmidi::SendShort(inDevice, 0xFE);

  auto data = recorder.Of(kMimData);
  // Four messages were sent, but the ones before InStart and after InStop are dropped and not kept
  // for later, which leaves two.
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].p1, 0x643C90u);
  EXPECT_EQ(data[0].p2, 1234u);
  EXPECT_EQ(data[1].p1, 0xF8u);
  EXPECT_LT(data[1].p2, 1000u);  // real milliseconds since InStart
  EXPECT_EQ(data[0].handle, in);
}

TEST_F(MidiSystemTest, SysexFillsTheQueuedBuffer) {
  StartInput(1024);
  const auto message = SysexOf(100);
  virtualmidi::SetTimeStamp(77);
  virtualmidi::SendSysex(inDevice, message);

  auto longData = recorder.Of(kMimLongData);
  ASSERT_EQ(longData.size(), 1u);
  // A long message is reported with the address of the header as its first value and the time
  // stamp as its second.
  EXPECT_EQ(longData[0].p1, reinterpret_cast<std::uintptr_t>(&header));
  EXPECT_EQ(longData[0].p2, 77u);
  ASSERT_EQ(recorder.dumps.size(), 1u);
  EXPECT_EQ(recorder.dumps[0], message);
  // Given back by the callback: queued again and empty.
  EXPECT_NE(header.flags & kHeaderInQueue, 0u);
  EXPECT_EQ(header.bytesRecorded, 0u);
}

TEST_F(MidiSystemTest, HandedBackHeaderIsDoneAndOutOfTheQueue) {
  recorder.giveBack = false;
  StartInput(1024);
  // Ten bytes do not fill the 1024-byte buffer; it is handed back anyway, because the message has
  // ended.
  virtualmidi::SendSysex(inDevice, SysexOf(10));
  EXPECT_EQ(header.bytesRecorded, 10u);
  EXPECT_NE(header.flags & kHeaderDone, 0u);
  EXPECT_EQ(header.flags & kHeaderInQueue, 0u);
  EXPECT_NE(header.flags & kHeaderPrepared, 0u);
  // Still queued headers cannot be unprepared or added twice.
  EXPECT_EQ(InUnprepareHeader(in, &header), kNoError);
  // Copied after the unprepare, so the copy lacks the prepared flag as well, and adding it must be
  // refused.
  MidiHeader unprepared = header;
  EXPECT_EQ(InAddBuffer(in, &unprepared), kUnprepared);
  ASSERT_EQ(InPrepareHeader(in, &header), kNoError);
  ASSERT_EQ(InAddBuffer(in, &header), kNoError);
  // The header is in the queue now, so both a second add and an unprepare are refused until the
  // layer hands it back.
  EXPECT_EQ(InAddBuffer(in, &header), kStillPlaying);
  EXPECT_EQ(InUnprepareHeader(in, &header), kStillPlaying);
}

TEST_F(MidiSystemTest, MillionByteDumpArrivesWholeIn977Buffers) {
  StartInput(1024);
  const auto message = SysexOf(1000000);
  virtualmidi::SendSysex(inDevice, message);
  // 1000000 / 1024 is 976.56, so 976 full buffers and one with the last 576 bytes. A single buffer
  // does all of it, because the callback adds it again after each piece.
  ASSERT_EQ(recorder.dumps.size(), 977u);
  for (std::size_t i = 0; i + 1 < recorder.dumps.size(); ++i) ASSERT_EQ(recorder.dumps[i].size(), 1024u);
  EXPECT_EQ(recorder.dumps.back().size(), 1000000u - 976u * 1024u);
  EXPECT_EQ(Joined(recorder.dumps), message);
  // Nothing may remain in the layer once the last piece has been handed over.
  EXPECT_EQ(virtualmidi::HeldInputBytes(inDevice), 0u);
}

TEST_F(MidiSystemTest, RestWaitsInTheLayerUntilTheBufferIsAddedBack) {
  recorder.giveBack = false;
  StartInput(1024);
  const auto first = SysexOf(3000);
  const auto second = SysexOf(20);
  virtualmidi::SendSysex(inDevice, first);
  virtualmidi::SendSysex(inDevice, second);
  ASSERT_EQ(recorder.dumps.size(), 1u);
  // The only buffer took the first 1024 bytes and was not given back. The other 1976 bytes of the
  // first message and all 20 of the second wait in the layer, 1996 in total.
  EXPECT_EQ(virtualmidi::HeldInputBytes(inDevice), 3000u - 1024u + 20u);

  // Each add hands one more buffer back; a buffer never mixes two messages.
  const std::size_t expected[] = {1024, 952, 20};
  // Each add must deliver the next piece before it returns, because the size is checked at once.
  // The second piece has 952 bytes (3000 - 2 * 1024), not 1024: the buffer goes back short rather
  // than take in the start of the next message.
  for (std::size_t size : {expected[0], expected[1], expected[2]}) {
    ASSERT_EQ(InUnprepareHeader(in, &header), kNoError);
    ASSERT_EQ(InPrepareHeader(in, &header), kNoError);
    ASSERT_EQ(InAddBuffer(in, &header), kNoError);
    EXPECT_EQ(recorder.dumps.back().size(), size);
  }
  EXPECT_EQ(recorder.dumps.size(), 4u);
  EXPECT_EQ(virtualmidi::HeldInputBytes(inDevice), 0u);
  // The piece delivered by the first send and the first two from the loop make up the first
  // message: 1024 + 1024 + 952 = 3000.
  std::vector<std::vector<std::uint8_t>> firstParts(recorder.dumps.begin(), recorder.dumps.begin() + 3);
  EXPECT_EQ(Joined(firstParts), first);
  EXPECT_EQ(recorder.dumps[3], second);
}

TEST_F(MidiSystemTest, HeldInputIsBoundedAndTheOverflowReported) {
  // With the buffer kept back, further input has nowhere to go but into the layer's held bytes,
  // which is what gets measured here.
  recorder.giveBack = false;
  StartInput(128);
  virtualmidi::SendSysex(inDevice, SysexOf(128));  // takes the only buffer
  // 40 MiB: one fits under the 64 MiB limit, two make 80 MiB and do not.
  const std::vector<std::uint8_t> big(40u << 20, 0x11);
  virtualmidi::SendSysex(inDevice, big);
  EXPECT_EQ(virtualmidi::HeldInputBytes(inDevice), big.size());
  EXPECT_TRUE(recorder.Of(kMimLongError).empty());
  virtualmidi::SendSysex(inDevice, big);  // past 64 MiB: dropped whole
  // The held count is unchanged, so the message that does not fit is dropped whole instead of
  // being cut to the space left, and what was held before is kept.
  EXPECT_EQ(virtualmidi::HeldInputBytes(inDevice), big.size());
  auto errors = recorder.Of(kMimLongError);
  // One dropped message gives one error notification, however many bytes it had.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].handle, in);
}

TEST_F(MidiSystemTest, ResetReturnsTheQueuedBufferEmptyAndDropsHeldInput) {
  recorder.giveBack = false;
  StartInput(256);
  ASSERT_EQ(InReset(in), kNoError);
  auto longData = recorder.Of(kMimLongData);
  // The queued buffer comes back through the same notification as a filled one; only bytesRecorded
  // being 0 tells the two apart. The callback stores no dump for it, hence the empty list below.
  ASSERT_EQ(longData.size(), 1u);
  EXPECT_EQ(header.bytesRecorded, 0u);
  EXPECT_EQ(header.flags & kHeaderInQueue, 0u);
  EXPECT_TRUE(recorder.dumps.empty());

  // Held bytes do not survive a reset either.
  ASSERT_EQ(InAddBuffer(in, &header), kNoError);
  ASSERT_EQ(InStart(in), kNoError);
  // 256 of the 1000 bytes fill the buffer and the other 744 are held, so the next reset has
  // something to drop.
  virtualmidi::SendSysex(inDevice, SysexOf(1000));
  EXPECT_GT(virtualmidi::HeldInputBytes(inDevice), 0u);
  ASSERT_EQ(InReset(in), kNoError);
  EXPECT_EQ(virtualmidi::HeldInputBytes(inDevice), 0u);

  // The close sequence of the port layer: reset, stop, unprepare, close.
  EXPECT_EQ(InStop(in), kNoError);
  EXPECT_EQ(InUnprepareHeader(in, &header), kNoError);
  EXPECT_EQ(InClose(in), kNoError);
}

TEST_F(MidiSystemTest, CloseRefusesWhileABufferIsQueued) {
  StartInput(256);
  EXPECT_EQ(InClose(in), kStillPlaying);
  // giveBack is on in this test, but the callback does not add an empty buffer again, so the queue
  // stays empty and the close can succeed.
  ASSERT_EQ(InReset(in), kNoError);
  EXPECT_EQ(InClose(in), kNoError);
}

TEST_F(MidiSystemTest, ShortMessagesAreRecordedWithTheirLength) {
  OpenOutput();
  struct Case {
    std::uint32_t word;
    std::vector<std::uint8_t> bytes;
  };
  // An empty byte list means the word must be refused. That goes for 0x7B, which has no status
  // bit, and for 0xF0 and 0xF7, which belong to long messages. For the others the status alone
  // decides the length: 0xC3 takes one data byte, 0xEE two, 0xF8 none.
  const Case cases[] = {
      {0x643C90, {0x90, 0x3C, 0x64}},
      {0x00407B, {}},
      {0x0005C3, {0xC3, 0x05}},
      {0x0040D0, {0xD0, 0x40}},
      {0x7F00EE, {0xEE, 0x00, 0x7F}},
      {0x000010F1, {0xF1, 0x10}},
      {0x0310F2, {0xF2, 0x10, 0x03}},
      {0x0005F3, {0xF3, 0x05}},
      {0x0000F6, {0xF6}},
      {0x123456F8, {0xF8}},
      {0xFE, {0xFE}},
      {0xFD, {0xFD}},
      {0xF0, {}},
      {0xF7, {}},
  };
  for (const Case& c : cases) {
    virtualmidi::ClearSent();
    Result result = OutShortMsg(out, c.word);
    auto sent = virtualmidi::Sent(outDevice);
    if (c.bytes.empty()) {
      EXPECT_EQ(result, kInvalidParam) << std::hex << c.word;
      EXPECT_TRUE(sent.empty()) << std::hex << c.word;
    } else {
      EXPECT_EQ(result, kNoError) << std::hex << c.word;
      ASSERT_EQ(sent.size(), 1u) << std::hex << c.word;
      EXPECT_FALSE(sent[0].isLong);
      // The word is recorded as it was passed, including bytes the message does not use:
      // 0x123456F8 keeps its upper bytes here while only 0xF8 counts as sent.
      EXPECT_EQ(sent[0].word, c.word);
      EXPECT_EQ(sent[0].bytes, c.bytes) << std::hex << c.word;
    }
  }
}

TEST_F(MidiSystemTest, LongMessageIsDoneOnALayerThreadAndStillPlayingUntilThen) {
  OpenOutput();
  std::vector<std::uint8_t> bytes = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  // A local header, so the test has to wait until it can be unprepared before it returns; until
  // then the sender thread may still use it.
  MidiHeader out_header;
  out_header.data = bytes.data();
  out_header.bufferLength = static_cast<std::uint32_t>(bytes.size());
  EXPECT_EQ(OutLongMsg(out, &out_header), kUnprepared);
  ASSERT_EQ(OutPrepareHeader(out, &out_header), kNoError);
  // Makes the layer answer kStillPlaying at least three times. Without it a quick sender thread
  // could finish first, and the waiting path would not be exercised.
  virtualmidi::SetStillPlayingCount(3);
  ASSERT_EQ(OutLongMsg(out, &out_header), kNoError);

  int stillPlaying = 0;
  Result result;
  while ((result = OutUnprepareHeader(out, &out_header)) == kStillPlaying) ++stillPlaying;
  EXPECT_EQ(result, kNoError);
  EXPECT_GE(stillPlaying, 3);
  // Once unpreparing succeeds the done notification has been delivered.
  auto done = recorder.Of(kMomDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].p1, reinterpret_cast<std::uintptr_t>(&out_header));
  // The done notification comes from the layer's own thread, so a program's callback has to cope
  // with running beside the thread that sent the message.
  EXPECT_NE(done[0].thread, std::this_thread::get_id());
  EXPECT_NE(out_header.flags & kHeaderDone, 0u);
  // Unpreparing clears the prepared flag but leaves the done flag set.
  EXPECT_EQ(out_header.flags & kHeaderPrepared, 0u);

  auto sent = virtualmidi::Sent(outDevice);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].isLong);
  EXPECT_EQ(sent[0].bytes, bytes);
  EXPECT_EQ(virtualmidi::SentBytes(outDevice), bytes);
}

bool HasLong(const std::vector<virtualmidi::SentMessage>& sent) {
  return std::any_of(sent.begin(), sent.end(), [](const virtualmidi::SentMessage& m) { return m.isLong; });
}

TEST_F(MidiSystemTest, LongMessageCountsAsSentOnlyOnceTheDeviceHasTakenIt) {
  OpenOutput();
  // Keeps the device busy, so the message stays in flight for as long as the checks below need,
  // without depending on timing.
  virtualmidi::HoldLongMessages(true);
  const std::vector<std::uint8_t> bytes = {0xF0, 0x43, 0x10, 0xF7};
  MidiHeader& sysex = Long(bytes);
  ASSERT_EQ(OutLongMsg(out, &sysex), kNoError);
  EXPECT_EQ(OutLongMsg(out, &sysex), kStillPlaying);  // one header, one message at a time
  EXPECT_EQ(OutUnprepareHeader(out, &sysex), kStillPlaying);
  // A port with a long message in flight cannot be closed; the same call succeeds at the end, once
  // the message is done.
  EXPECT_EQ(OutClose(out), kStillPlaying);
  EXPECT_TRUE(virtualmidi::Sent(outDevice).empty());
  EXPECT_TRUE(recorder.Of(kMomDone).empty());

  virtualmidi::HoldLongMessages(false);
  while (OutUnprepareHeader(out, &sysex) == kStillPlaying) std::this_thread::yield();
  auto sent = virtualmidi::Sent(outDevice);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, bytes);
  // Can be checked without waiting: the done notification is delivered before the unprepare
  // succeeds.
  EXPECT_EQ(recorder.Of(kMomDone).size(), 1u);
  EXPECT_EQ(OutClose(out), kNoError);
}

// Reset hands back every queued long message: done flag set, one MOM_DONE each, on the
// layer's thread, before the reset returns; none of them is sent, then or later.
TEST_F(MidiSystemTest, ResetHandsBackQueuedLongMessagesDoneAndUnsent) {
  OpenOutput();
  virtualmidi::HoldLongMessages(true);
  MidiHeader& first = Long({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  MidiHeader& second = Long({0xF0, 0x01, 0x02, 0xF7});
  // The device is held, so this message is with the device and the next one is still queued. The
  // reset has to hand back both kinds.
  ASSERT_EQ(OutLongMsg(out, &first), kNoError);   // for the busy device
  ASSERT_EQ(OutLongMsg(out, &second), kNoError);  // waiting behind it

  ASSERT_EQ(OutReset(out), kNoError);
  auto done = recorder.Of(kMomDone);
  // Both notifications must be there as soon as OutReset returns, in the order in which the
  // messages were sent.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].p1, reinterpret_cast<std::uintptr_t>(&first));
  EXPECT_EQ(done[1].p1, reinterpret_cast<std::uintptr_t>(&second));
  for (const Note& note : done) EXPECT_NE(note.thread, std::this_thread::get_id());
  for (MidiHeader* h : {&first, &second}) {
    EXPECT_NE(h->flags & kHeaderDone, 0u);
    EXPECT_EQ(h->flags & kHeaderInQueue, 0u);
    EXPECT_EQ(OutUnprepareHeader(out, h), kNoError);
  }
  auto sent = virtualmidi::Sent(outDevice);
  EXPECT_FALSE(HasLong(sent));
  // 16 channels with two controller messages each. The two long messages must not appear among
  // them.
  EXPECT_EQ(sent.size(), 32u);  // the notes off only

  // Releasing the device sends nothing of them; the port goes on sending after the reset.
  virtualmidi::HoldLongMessages(false);
  const std::vector<std::uint8_t> bytes = {0xF0, 0x03, 0xF7};
  MidiHeader& third = Long(bytes);
  ASSERT_EQ(OutLongMsg(out, &third), kNoError);
  while (OutUnprepareHeader(out, &third) == kStillPlaying) std::this_thread::yield();
  sent = virtualmidi::Sent(outDevice);
  // The 32 messages of the reset plus the third long message. A higher count would mean that a
  // message handed back by the reset was sent after all.
  ASSERT_EQ(sent.size(), 33u);
  EXPECT_TRUE(sent.back().isLong);
  EXPECT_EQ(sent.back().bytes, bytes);

  // Nothing is in flight after a reset: the close succeeds, and its notification comes last.
  ASSERT_EQ(OutClose(out), kNoError);
  // Two from the reset and one from the message sent after it, so no header is reported done
  // twice.
  EXPECT_EQ(recorder.Of(kMomDone).size(), 3u);
  EXPECT_EQ(recorder.notes.back().msg, kMomClose);
}

TEST_F(MidiSystemTest, ResetTurnsOffSustainAndNotesOnAllChannels) {
  OpenOutput();
  ASSERT_EQ(OutReset(out), kNoError);
  auto sent = virtualmidi::Sent(outDevice);
  ASSERT_EQ(sent.size(), 32u);
  // Each channel takes two entries: for channel 3 these are sent[6] and sent[7], both with status
  // 0xB3. Sustain (controller 64) is released before all notes off (123), because a held pedal can
  // keep notes sounding after they have been turned off.
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(sent[2 * channel].bytes, (std::vector<std::uint8_t>{std::uint8_t(0xB0 | channel), 64, 0}));
    EXPECT_EQ(sent[2 * channel + 1].bytes, (std::vector<std::uint8_t>{std::uint8_t(0xB0 | channel), 123, 0}));
  }
}

TEST_F(MidiSystemTest, VolumeWithoutVolumeControlAnswers8) {
  OpenOutput();
  EXPECT_EQ(OutSetVolume(out, 0xFFFF), kNoError);
  virtualmidi::SetVolumeSupported(outDevice, false);
  EXPECT_EQ(OutSetVolume(out, 0xFFFF), kNotSupported);
}

TEST_F(MidiSystemTest, ForcedFailuresAnswerTheirCodeForTheirCount) {
  using virtualmidi::Call;
  // Both ports are really open and the input runs, so most of the calls below would have a valid
  // handle to work on if the forced answer did not come first.
  StartInput(256);
  OpenOutput();
  MidiHeader spare;
  std::vector<std::uint8_t> spareBytes(16, 0);
  spare.data = spareBytes.data();
  spare.bufferLength = 16;
  // Receives the handle of opens that must fail. Using it keeps `in` and `out` pointing at the
  // open ports.
  Handle scratch = 0;
  std::string name;
  TimeCaps caps;
  struct Case {
    Call call;
    std::function<Result()> run;
  };
  const Case cases[] = {
      {Call::InGetDevCaps, [&] { return InGetDevCaps(0, name); }},
      {Call::InOpen, [&] { return InOpen(&scratch, 0, Callback, 0, kCallbackFunction); }},
      {Call::InPrepareHeader, [&] { return InPrepareHeader(in, &spare); }},
      {Call::InUnprepareHeader, [&] { return InUnprepareHeader(in, &spare); }},
      {Call::InAddBuffer, [&] { return InAddBuffer(in, &spare); }},
      {Call::InStart, [&] { return InStart(in); }},
      {Call::InStop, [&] { return InStop(in); }},
      {Call::InReset, [&] { return InReset(in); }},
      {Call::InClose, [&] { return InClose(in); }},
      {Call::OutGetDevCaps, [&] { return OutGetDevCaps(0, name); }},
      {Call::OutOpen, [&] { return OutOpen(&scratch, 0, Callback, 0, kCallbackFunction); }},
      {Call::OutShortMsg, [&] { return OutShortMsg(out, 0x90); }},
      {Call::OutPrepareHeader, [&] { return OutPrepareHeader(out, &spare); }},
      {Call::OutLongMsg, [&] { return OutLongMsg(out, &spare); }},
      {Call::OutUnprepareHeader, [&] { return OutUnprepareHeader(out, &spare); }},
      {Call::OutReset, [&] { return OutReset(out); }},
      {Call::OutClose, [&] { return OutClose(out); }},
      {Call::OutSetVolume, [&] { return OutSetVolume(out, 0xFFFF); }},
      {Call::TimeGetDevCaps, [&] { return TimeGetDevCaps(&caps); }},
      {Call::TimeBeginPeriod, [&] { return TimeBeginPeriod(1); }},
  };
  // Not one of the codes listed in the error text test below, so getting it back points to the
  // forced answer and not to an ordinary refusal.
  const Result code = 42;
  for (const Case& c : cases) {
    // A count of 2 covers the two runs that follow.
    virtualmidi::FailCall(c.call, code, 2);
    EXPECT_EQ(c.run(), code) << static_cast<int>(c.call);
    EXPECT_EQ(c.run(), code) << static_cast<int>(c.call);
    // A count of -1 sets no limit: the failure goes on until it is cleared.
    virtualmidi::FailCall(c.call, code, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.run(), code) << static_cast<int>(c.call);
    // Clears the failure. Left in place, it would also refuse the real send at the end of the
    // test.
    virtualmidi::FailCall(c.call, kNoError, 0);
  }
  // Nothing happened behind the forced answers: the ports are still open and untouched.
  EXPECT_TRUE(virtualmidi::Sent(outDevice).empty());
  // InClose and OutClose ran five times each under a forced failure. No close notification shows
  // that the answer was given instead of the work, not after it.
  EXPECT_EQ(recorder.Of(kMimClose).size(), 0u);
  EXPECT_EQ(recorder.Of(kMomClose).size(), 0u);

  virtualmidi::FailCall(Call::TimeSetEvent, kError, 1);
  // TimeSetEvent returns a timer id and not a result code, so its failure shows as id 0 and it
  // cannot be part of the table above.
  EXPECT_EQ(TimeSetEvent(
                1, 0, [](std::uint32_t, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}, 0,
                kTimePeriodic),
            0u);
  // A real send on the same handle, after OutClose was answered by force: the port must still be
  // open.
  EXPECT_EQ(OutShortMsg(out, 0x90 | (60 << 8)), kNoError);
}

TEST_F(MidiSystemTest, EveryCodeHasADescriptionThatFitsTheBox) {
  std::string text;
  std::vector<std::string> fixed;
  // Both directions must give the same text for a code, and no two codes may share one.
  for (Result code : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 64u, 65u, 67u, 68u, 97u}) {
    ASSERT_EQ(InGetErrorText(code, text), kNoError);
    EXPECT_FALSE(text.empty());
    EXPECT_LT(text.size(), kErrorTextLength);
    fixed.push_back(text);
    ASSERT_EQ(OutGetErrorText(code, text), kNoError);
    EXPECT_EQ(text, fixed.back());
  }
  // std::unique compares neighbours only, so the texts are sorted first to bring equal ones
  // together.
  std::sort(fixed.begin(), fixed.end());
  EXPECT_EQ(std::unique(fixed.begin(), fixed.end()), fixed.end());
  // An unknown code still succeeds and its text names the number. This value is above the signed
  // 32-bit range, so formatting it as signed would print -294967296 and fail the search.
  ASSERT_EQ(InGetErrorText(4000000000u, text), kNoError);
  EXPECT_NE(text.find("4000000000"), std::string::npos);
  EXPECT_LT(text.size(), kErrorTextLength);
}

TEST_F(MidiSystemTest, SendsFromManyThreadsAreAllRecorded) {
  StartInput(1024);
  OpenOutput();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Threads 0 and 2 send 2000 short messages each to the output; threads 1 and 3 each send
        // 2000 short messages and 2000 sysex messages into the input. Every total checked below is
        // therefore 4000.
        if (t % 2 == 0) {
          OutShortMsg(out, 0x90 | (t << 8));
        } else {
          virtualmidi::SendShort(inDevice, 0xF8);
          virtualmidi::SendSysex(inDevice, {0xF0, 0x01, 0xF7});
        }
      }
    });
  }
  // All senders have to be finished before counting, since dumps is read without the recorder's
  // lock below.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(virtualmidi::Sent(outDevice).size(), std::size_t{kEach} * kThreads / 2);
  EXPECT_EQ(recorder.Of(kMimData).size(), std::size_t{kEach} * kThreads / 2);
  // A sysex can arrive while the only buffer is with another thread's callback, and is then held
  // in the layer. Each has 3 bytes, so held bytes / 3 gives the messages still waiting; together
  // with the delivered ones none may be missing.
  EXPECT_EQ(recorder.dumps.size() + virtualmidi::HeldInputBytes(inDevice) / 3, std::size_t{kEach} * kThreads / 2);
}

// ---- the shell of the open ports (port_core.h) ----

// What the shell asked of the transport below, and what the program heard, in order.
std::vector<std::string> gAsked;
// The ports create their transports themselves, so a test cannot reach the objects. These globals
// set what the transports answer; SetUp puts them back to success before each test.
Result gOpenAnswer = kNoError;
Result gRunAnswer = kNoError;
Result gStartingAnswer = kNoError;
bool gRefuseStart = false;

// An input transport that does no work and writes down each call. The entry is made before the
// answer is chosen, so refused calls appear in the list too.
struct AskedIn final : portcore::InPort {
  Result Open(std::uint32_t device) override {
    gAsked.push_back("open " + std::to_string(device));
    return device == 0 ? gOpenAnswer : kBadDeviceId;
  }
  Result Run() override {
    gAsked.push_back("run");
    return gRunAnswer;
  }
  void Wake() override { gAsked.push_back("wake"); }
  Result Starting() override {
    gAsked.push_back("starting");
    return gStartingAnswer;
  }
  void Started() override { gAsked.push_back("started"); }
  void Stopping() override { gAsked.push_back("stopping"); }
  // A fixed stamp that can be recognised when it comes back as the second value of a buffer
  // returned by a reset.
  std::uint32_t Stamp() override {
    gAsked.push_back("stamp");
    return 7;
  }
  void ResetDone() override { gAsked.push_back("reset done"); }
  void Close() override { gAsked.push_back("close"); }
};

struct AskedOut final : portcore::OutPort {
  Result Open(std::uint32_t device) override {
    gAsked.push_back("open " + std::to_string(device));
    return device == 0 ? gOpenAnswer : kBadDeviceId;
  }
  // The due time is written as "untimed" when there is none, so a missing time and a due time of 0
  // give different entries.
  Result SendShort(std::uint32_t word, int length, std::optional<std::uint64_t> dueUs) override {
    gAsked.push_back("short " + std::to_string(word) + " " + std::to_string(length) + " " +
                     (dueUs ? std::to_string(*dueUs) : "untimed"));
    return kNoError;
  }
  Result NotesOff() override {
    gAsked.push_back("notes off");
    return kNoError;
  }
  void Close() override { gAsked.push_back("close"); }
};

// Writes into the same list as the transports, which makes the order of transport calls and
// notifications visible in one comparison.
void AskedCallback(Handle handle, std::uint32_t msg, std::uintptr_t, std::uintptr_t, std::uintptr_t p2) {
  const char* name = msg == kMimOpen       ? "MIM_OPEN"
                     : msg == kMimClose    ? "MIM_CLOSE"
                     : msg == kMomOpen     ? "MOM_OPEN"
                     : msg == kMomClose    ? "MOM_CLOSE"
                     : msg == kMimLongData ? "MIM_LONGDATA"
                                           : "other";
  gAsked.push_back(std::string(name) + " " + std::to_string(handle) + " " + std::to_string(p2));
}

struct PortShellTest : ::testing::Test {
  portcore::Ports ports{{[](bool) { return std::uint32_t{1}; },
                         [](bool, std::uint32_t, std::string& name) {
                           name = "one";
                           return kNoError;
                         },
                         portcore::NewIn<AskedIn>, portcore::NewOut<AskedOut>,
                         [](portcore::Call call, Result& code) {
                           // The refusal hook: returning true makes the shell answer with `code`
                           // instead of doing the call. Only InStart is refused, and only while
                           // gRefuseStart is set.
                           if (!gRefuseStart || call != portcore::Call::InStart) return false;
                           code = kError;
                           return true;
                         }},
                        0x100};
  void SetUp() override {
    gAsked.clear();
    gOpenAnswer = gRunAnswer = gStartingAnswer = kNoError;
    gRefuseStart = false;
  }
  // What was asked since the last look.
  std::vector<std::string> Taken() {
    // Swapping leaves gAsked empty, so each look shows only what was asked since the one before.
    std::vector<std::string> asked;
    asked.swap(gAsked);
    return asked;
  }
};

using Asked = std::vector<std::string>;

TEST_F(PortShellTest, OpeningChecksThenOpensThenRunsThenNotifies) {
  Handle handle = 0;
  EXPECT_EQ(ports.InOpen(nullptr, 0, AskedCallback, 0, kCallbackFunction), kInvalidParam);
  EXPECT_EQ(ports.InOpen(&handle, 0, AskedCallback, 0, 0x40000), kInvalidFlag);
  EXPECT_EQ(ports.InOpen(&handle, 0, nullptr, 0, kCallbackFunction), kInvalidParam);
  // Wrong parameters are found before the transport is asked for anything.
  EXPECT_EQ(Taken(), Asked{});
  EXPECT_EQ(ports.InOpen(&handle, 2, AskedCallback, 0, kCallbackFunction), kBadDeviceId);
  // The shell leaves the check of the device number to the transport, so the open is asked even
  // for a number that does not exist.
  EXPECT_EQ(Taken(), Asked{"open 2"});
  gOpenAnswer = kAllocated;
  EXPECT_EQ(ports.OutOpen(&handle, 0, AskedCallback, 0, kCallbackFunction), kAllocated);
  // After a failed open there is no close: the transport has nothing to give back. Only a failure
  // in Run, tested next, leads to one.
  EXPECT_EQ(Taken(), Asked{"open 0"});
  // A transport that opened but cannot run closes again, and the program hears nothing.
  gOpenAnswer = kNoError;
  gRunAnswer = kNoMemory;
  EXPECT_EQ(ports.InOpen(&handle, 0, AskedCallback, 0, kCallbackFunction), kNoMemory);
  EXPECT_EQ(Taken(), (Asked{"open 0", "run", "close"}));
  // The caller's handle is written only by an open that succeeds; after all the failures above it
  // is still 0.
  EXPECT_EQ(handle, Handle{0});
  EXPECT_FALSE(ports.AnyOpen(true));

  gRunAnswer = kNoError;
  ASSERT_EQ(ports.InOpen(&handle, 0, AskedCallback, 0, kCallbackFunction), kNoError);
  // The ports were created with 0x100 as the start of their handle numbers, and the first handle
  // lies above it.
  EXPECT_GT(handle, Handle{0x100});
  EXPECT_EQ(Taken(), (Asked{"open 0", "run", "MIM_OPEN " + std::to_string(handle) + " 0"}));
  Handle out = 0;
  ASSERT_EQ(ports.OutOpen(&out, 0, AskedCallback, 0, kCallbackFunction), kNoError);
  EXPECT_NE(out, handle);
  // An output has no run step, so its open goes straight on to the notification.
  EXPECT_EQ(Taken(), (Asked{"open 0", "MOM_OPEN " + std::to_string(out) + " 0"}));
  EXPECT_TRUE(ports.AnyOpen(true));
  EXPECT_TRUE(ports.AnyOpen(false));
  EXPECT_EQ(ports.InClose(handle), kNoError);
  EXPECT_EQ(ports.OutClose(out), kNoError);
  EXPECT_FALSE(ports.AnyOpen(true) || ports.AnyOpen(false));
}

TEST_F(PortShellTest, InputHooksGoAroundTheCoresPart) {
  Handle handle = 0;
  ASSERT_EQ(ports.InOpen(&handle, 0, AskedCallback, 0, kCallbackFunction), kNoError);
  Taken();
  const std::string h = std::to_string(handle);

  gStartingAnswer = kServerStopped;
  // A refusal in Starting is passed on to the caller, and neither the started flag nor the Started
  // hook follows.
  EXPECT_EQ(ports.InStart(handle), kServerStopped);
  EXPECT_EQ(Taken(), Asked{"starting"});
  EXPECT_FALSE(ports.FindIn(handle)->core.started.load());
  gStartingAnswer = kNoError;
  EXPECT_EQ(ports.InStart(handle), kNoError);
  EXPECT_EQ(Taken(), (Asked{"starting", "started"}));
  EXPECT_TRUE(ports.FindIn(handle)->core.started.load());

  std::uint8_t data[16] = {};
  MidiHeader header{};
  header.data = data;
  header.bufferLength = sizeof data;
  EXPECT_EQ(ports.InAddBuffer(handle, &header), kUnprepared);
  EXPECT_EQ(ports.InPrepareHeader(handle, &header), kNoError);
  EXPECT_EQ(ports.InAddBuffer(handle, &header), kNoError);
  // Two adds were made but only one wake is listed: the refused add of the unprepared header must
  // not wake the transport.
  EXPECT_EQ(Taken(), Asked{"wake"});
  // Refused because of the queued header, before the transport hears of it; the next list would
  // otherwise contain "close".
  EXPECT_EQ(ports.InClose(handle), kStillPlaying);
  EXPECT_EQ(ports.InReset(handle), kNoError);
  // The transport is stopped first and gives the stamp, then the buffer goes back with that stamp
  // (7), and only after that does the transport learn that the reset is complete.
  EXPECT_EQ(Taken(), (Asked{"stopping", "stamp", "MIM_LONGDATA " + h + " 7", "reset done"}));
  EXPECT_EQ(ports.InStop(handle), kNoError);
  EXPECT_EQ(Taken(), Asked{"stopping"});
  EXPECT_EQ(ports.InUnprepareHeader(handle, &header), kNoError);
  EXPECT_EQ(ports.InGetStatus(handle), kNoError);

  EXPECT_EQ(ports.InClose(handle), kNoError);
  // The transport is closed before the program is told, so MIM_CLOSE is the last thing it hears of
  // this port.
  EXPECT_EQ(Taken(), (Asked{"close", "MIM_CLOSE " + h + " 0"}));
  for (Result r : {ports.InStart(handle), ports.InStop(handle), ports.InReset(handle), ports.InClose(handle),
                   ports.InGetStatus(handle), ports.InAddBuffer(handle, &header)}) {
    EXPECT_EQ(r, kInvalidHandle);
  }
  EXPECT_EQ(Taken(), Asked{});
}

TEST_F(PortShellTest, OutputCallsReachTheTransportOnlyWhenTheyMayGo) {
  Handle handle = 0;
  ASSERT_EQ(ports.OutOpen(&handle, 0, AskedCallback, 0, kCallbackFunction), kNoError);
  Taken();
  // 0x40 has no status bit and 0xF0 starts a long message. Both are refused in the shell, and the
  // transport sees nothing.
  EXPECT_EQ(ports.OutShortMsg(handle, 0x40, std::nullopt), kInvalidParam);
  EXPECT_EQ(ports.OutShortMsg(handle, 0xF0, std::nullopt), kInvalidParam);
  EXPECT_EQ(Taken(), Asked{});
  EXPECT_EQ(ports.OutShortMsg(handle, 0x7F3C90, std::nullopt), kNoError);
  EXPECT_EQ(ports.OutShortMsg(handle, 0x05C0, 1234), kNoError);
  // The word arrives unchanged with its length worked out: 0x7F3C90 is 8338576 with 3 bytes,
  // 0x05C0 is 1472 with 2, as a program change has one data byte.
  EXPECT_EQ(Taken(), (Asked{"short 8338576 3 untimed", "short 1472 2 1234"}));
  EXPECT_EQ(ports.OutReset(handle), kNoError);
  EXPECT_EQ(Taken(), Asked{"notes off"});
  EXPECT_EQ(ports.OutSetVolume(handle, 0), kNotSupported);
  EXPECT_EQ(ports.OutGetStatus(handle), kNoError);
  EXPECT_EQ(ports.OutClose(handle), kNoError);
  EXPECT_EQ(Taken(), (Asked{"close", "MOM_CLOSE " + std::to_string(handle) + " 0"}));
  EXPECT_EQ(ports.OutShortMsg(handle, 0x7F3C90, std::nullopt), kInvalidHandle);
  // The handle is looked up first: the same call answered kNotSupported while the port was open.
  EXPECT_EQ(ports.OutSetVolume(handle, 0), kInvalidHandle);
  EXPECT_EQ(Taken(), Asked{});
}

// A forced failure answers before the handle is looked at; the status never fails so.
TEST_F(PortShellTest, ARefusedCallAnswersBeforeTheHandleIsLookedUp) {
  gRefuseStart = true;
  // 0xDEAD is no open port, so kError instead of kInvalidHandle shows that the refusal comes
  // before the lookup.
  EXPECT_EQ(ports.InStart(0xDEAD), kError);
  EXPECT_EQ(ports.InStop(0xDEAD), kInvalidHandle);
  EXPECT_EQ(ports.InGetStatus(0xDEAD), kInvalidHandle);
  EXPECT_EQ(Taken(), Asked{});
}

TEST(MidiBackendChoice, KnownNamesOnly) {
  EXPECT_FALSE(SelectBackend("winmm"));
  EXPECT_TRUE(SelectBackend("rtmidi"));
  EXPECT_STREQ(CurrentBackend(), "rtmidi");
  // The choice applies to the whole process, so the test ends on the virtual backend, which the
  // other tests in this program need.
  EXPECT_TRUE(SelectBackend("virtual"));
  EXPECT_STREQ(CurrentBackend(), "virtual");
}

}  // namespace

namespace {

TEST(StablePortNames, NumbersStrippedAndDevicesOfOneNameCounted) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    // Decides whether a trailing "client:port" is stripped. JACK names keep it, even when it looks
    // like an ALSA number.
    bool alsa;
    Names raw;
    Names listed;
  };
  // Equal names are numbered from (2) on, and a number already taken is skipped: after "Synth" and
  // "Synth (2)", another "Synth" becomes "Synth (3)". In the other order the second "Synth" takes
  // "Synth (2)", so a device really called that is the second of its name and becomes "Synth (2)
  // (2)".
  const Case cases[] = {
      {"no ports", true, {}, {}},
      {"ALSA numbers go",
       true,
       {"Synth:Synth MIDI 1 20:0", "Midi Through:Midi Through Port-0 14:0"},
       {"Synth:Synth MIDI 1", "Midi Through:Midi Through Port-0"}},
      {"a second device of one model",
       true,
       {"Synth:Synth MIDI 1 20:0", "Synth:Synth MIDI 1 24:0"},
       {"Synth:Synth MIDI 1", "Synth:Synth MIDI 1 (2)"}},
      {"a third, with another between",
       true,
       {"Keys:Keys MIDI 1 20:0", "Synth:Synth MIDI 1 24:0", "Keys:Keys MIDI 1 28:0", "Keys:Keys MIDI 1 32:0"},
       {"Keys:Keys MIDI 1", "Synth:Synth MIDI 1", "Keys:Keys MIDI 1 (2)", "Keys:Keys MIDI 1 (3)"}},
      {"JACK names are kept as they are",
       false,
       {"system:midi_capture_1 20:0", "a2j:Synth"},
       {"system:midi_capture_1 20:0", "a2j:Synth"}},
      {"JACK ports of one name counted too", false, {"x:out", "x:out"}, {"x:out", "x:out (2)"}},
      {"a name like ours is not one of ours",
       false,
       {"Synth (Pro)", "Synth", "Synth"},
       {"Synth (Pro)", "Synth", "Synth (2)"}},
      {"a device called \"(2)\" keeps every name unique",
       false,
       {"Synth", "Synth (2)", "Synth"},
       {"Synth", "Synth (2)", "Synth (3)"}},
      {"and in the other order", false, {"Synth", "Synth", "Synth (2)"}, {"Synth", "Synth (2)", "Synth (2) (2)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(midisys::StablePortNames(c.raw, c.alsa), c.listed) << c.what;
}

// The numbers stripped are the port's address, by which it is opened.
TEST(StablePortNames, AlsaNumbersAreStrippedAndNothingElse) {
  struct Case {
    const char* raw;
    const char* stable;
    int client;  // -1: no address
    int port;
  };
  // Only a last word made of digits, a colon and digits is stripped, so "2a:0", "20:", ":0" and
  // "-1:0" stay. 99999999999:0 has the right form and is stripped, but the number does not fit a
  // 32-bit int, so it gives no address.
  const Case cases[] = {
      {"Synth:Synth MIDI 1 20:0", "Synth:Synth MIDI 1", 20, 0},
      {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0", 14, 0},
      {"USB Keys:USB Keys MIDI 1 128:12", "USB Keys:USB Keys MIDI 1", 128, 12},
      {"Synth:Synth MIDI 1", "Synth:Synth MIDI 1", -1, -1},
      {"Synth:Port 2a:0", "Synth:Port 2a:0", -1, -1},
      {"Synth:Port 20:", "Synth:Port 20:", -1, -1},
      {"Synth:Port :0", "Synth:Port :0", -1, -1},
      {"Synth:Port -1:0", "Synth:Port -1:0", -1, -1},
      {"Synth:Port 99999999999:0", "Synth:Port", -1, -1},
      {"Lonely", "Lonely", -1, -1},
      {"", "", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(midisys::StripAlsaPortNumbers(c.raw), c.stable) << c.raw;
    midisys::alsaseq::Address address;
    EXPECT_EQ(midisys::alsaseq::ParseAddress(c.raw, address), c.client >= 0) << c.raw;
    // The address is compared only when one is expected; after a failed parse nothing is required
    // of its contents.
    if (c.client >= 0) EXPECT_EQ(std::pair(address.client, address.port), std::pair(c.client, c.port)) << c.raw;
  }
}

}  // namespace
