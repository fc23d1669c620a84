// The RtMidi backend of the MIDI system layer against a private JACK server: our output
// port into jack_midi_dump, a JACK client into our input port.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "midi_system/midi_system.h"
#include "support/jack_midi_sender.h"
#include "support/jack_server.h"

namespace {

using namespace midisys;
using Bytes = std::vector<std::uint8_t>;

// One call of the callback. The thread is kept so that a test can tell a note delivered inside its
// own call from one delivered by another thread.
struct Note {
  std::uint32_t msg;
  std::uintptr_t p1;
  std::uintptr_t p2;
  std::thread::id thread;
};

// Long enough for a loaded machine: a wait on an event, not on a time.
constexpr int kSentWaitMs = 10000;

// Meeting point of the callback's thread and the test's thread. The callback appends to the notes
// and dumps under the mutex and then signals the condition variable, on which the test waits.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Note> notes;
  std::vector<Bytes> dumps;
  Handle handle = 0;

  // The predicate runs with the mutex held, so it must read the fields directly or through
  // CountLocked. Calling Of inside it would lock the same non-recursive mutex twice. The result is
  // false if the predicate still fails when the time is up.
  template <class Ready>
  bool WaitUntil(Ready ready, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ready(); });
  }
  // Returns a copy, so the caller can go through it without the lock while further callbacks
  // append notes.
  std::vector<Note> Of(std::uint32_t msg) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Note> found;
    for (const Note& note : notes) {
      if (note.msg == msg) found.push_back(note);
    }
    return found;
  }
  // The caller must already hold the mutex, as a predicate inside WaitUntil does.
  std::size_t CountLocked(std::uint32_t msg) const {
    std::size_t count = 0;
    for (const Note& note : notes) count += note.msg == msg ? 1 : 0;
    return count;
  }
};

// Takes every filled buffer and hands it straight back, as the program does.
void Callback(Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t p2) {
  auto* recorder = reinterpret_cast<Recorder*>(instance);
  // For a short message p1 is the packed message and no address, so the pointer may be followed
  // only after the check for kMimLongData.
  auto* header = reinterpret_cast<MidiHeader*>(p1);
  bool giveBack = false;
  {
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->notes.push_back(Note{msg, p1, p2, std::this_thread::get_id()});
    // A buffer returned by a reset has zero bytes recorded. It is neither stored nor queued again;
    // queueing it would undo the reset, and the port could not be closed.
    if (msg == kMimLongData && header->bytesRecorded > 0) {
      // Copies the bytes, because the same buffer is filled again once it is back in the queue.
      recorder->dumps.emplace_back(header->data, header->data + header->bytesRecorded);
      giveBack = true;
    }
  }
  if (giveBack) {
    // These calls run after the recorder's mutex is released, so a callback arriving meanwhile can
    // take it.
    EXPECT_EQ(InUnprepareHeader(handle, header), kNoError);
    EXPECT_EQ(InPrepareHeader(handle, header), kNoError);
    EXPECT_EQ(InAddBuffer(handle, header), kNoError);
  }
  recorder->changed.notify_all();
}

// Returns the index of the first port whose name matches exactly, or -1. Callers must rule out -1
// before the cast to an unsigned device number.
int FindDevice(bool input, const std::string& name) {
  std::uint32_t count = input ? InGetNumDevs() : OutGetNumDevs();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string listed;
    if ((input ? InGetDevCaps(i, listed) : OutGetDevCaps(i, listed)) == kNoError && listed == name)
      return static_cast<int>(i);
  }
  return -1;
}

// Builds a message from 0xF0 to 0xF7 whose inner bytes stay below 128, so none of them looks like
// a status byte. With seed 3 the bytes after 0xF0 are 10, 17, 24 and so on. Different seeds make
// two dumps distinguishable. The size must be at least 2 to hold both end bytes.
Bytes SysexOf(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 128);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

Bytes Joined(const std::vector<Bytes>& parts, std::size_t from = 0) {
  Bytes all;
  for (std::size_t i = from; i < parts.size(); ++i) all.insert(all.end(), parts[i].begin(), parts[i].end());
  return all;
}

// Sends one long message and waits as the program does.
void SendLong(Handle out, Bytes& bytes) {
  MidiHeader header;
  header.data = bytes.data();
  header.bufferLength = static_cast<std::uint32_t>(bytes.size());
  ASSERT_EQ(OutPrepareHeader(out, &header), kNoError);
  ASSERT_EQ(OutLongMsg(out, &header), kNoError);
  Result result;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Unprepare doubles as the poll: it answers kStillPlaying while the message is in use. The
  // header and the bytes must stay alive until then, which is why the function doesn't return
  // earlier. After 10 seconds the loop gives up and the check of the result fails.
  while ((result = OutUnprepareHeader(out, &header)) == kStillPlaying && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(result, kNoError);
  EXPECT_NE(header.flags & kHeaderDone, 0u);
}

class MidiLayerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Running());
    // The server member is constructed before SetUp runs and has put its name in
    // JACK_DEFAULT_SERVER, so the backend finds the private server.
    ASSERT_TRUE(SelectBackend("rtmidi"));
  }
  // Runs before the members are destroyed, so the RtMidi backend is left while the server object
  // still exists.
  void TearDown() override { SelectBackend("virtual"); }

  // Opens our input port on `device` with one buffer of `size` bytes, started.
  void OpenInput(int device, std::uint32_t size) {
    // Catches the -1 of FindDevice before it is cast to unsigned. A failed ASSERT returns from
    // this helper only; the calling test goes on.
    ASSERT_GE(device, 0);
    buffer.assign(size, 0);
    header.data = buffer.data();
    header.bufferLength = size;
    ASSERT_EQ(InOpen(&in, static_cast<std::uint32_t>(device), Callback, reinterpret_cast<std::uintptr_t>(&recorder),
                     kCallbackFunction | kMidiIoStatus),
              kNoError);
    ASSERT_EQ(InPrepareHeader(in, &header), kNoError);
    // The buffer is queued before the start, so a sysex that arrives right away has somewhere to
    // go.
    ASSERT_EQ(InAddBuffer(in, &header), kNoError);
    ASSERT_EQ(InStart(in), kNoError);
  }

  // The port layer's close sequence; the buffer comes back empty before the reset returns.
  void CloseInput() {
    // The reset has to come first: a port with a queued buffer refuses to close and answers
    // kStillPlaying.
    ASSERT_EQ(InReset(in), kNoError);
    EXPECT_EQ(header.flags & kHeaderInQueue, 0u);
    EXPECT_EQ(InStop(in), kNoError);
    EXPECT_EQ(InUnprepareHeader(in, &header), kNoError);
    EXPECT_EQ(InClose(in), kNoError);
  }

  // Declared first and so destroyed last, after the recorder and the buffer.
  JackServer server{256};
  Recorder recorder;
  Handle in = 0;
  // The layer writes into this storage while the buffer is queued, so it belongs to the fixture
  // and not to OpenInput's stack frame.
  std::vector<std::uint8_t> buffer;
  MidiHeader header;
};

TEST_F(MidiLayerE2E, OutputPortDeliversExactlyTheBytesSentToJackMidiDump) {
  ChildProcess dump({"jack_midi_dump", UniqueJackName("e2e-dump")});
  ASSERT_TRUE(WaitForJackPort(UniqueJackName("e2e-dump") + ":input", 5000));
  int device = FindDevice(false, UniqueJackName("e2e-dump") + ":input");
  ASSERT_GE(device, 0);

  Handle out = 0;
  ASSERT_EQ(OutOpen(&out, static_cast<std::uint32_t>(device), Callback, reinterpret_cast<std::uintptr_t>(&recorder),
                    kCallbackFunction),
            kNoError);
  ASSERT_EQ(recorder.Of(kMomOpen).size(), 1u);  // inside the call
  // Our client under the name the fixture chose for this process, our port called ORNAVEK.
  auto ours = JackPorts(UniqueJackName("ORNAVEK") + ":ORNAVEK");
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0], UniqueJackName("ORNAVEK") + ":ORNAVEK");
  EXPECT_EQ(OutSetVolume(out, 0xFFFF), kNotSupported);

  std::vector<Bytes> expected;
  // The status is the lowest byte and the data bytes follow upwards: 0x643C90 goes out as 90 3C
  // 64. The status also sets the length, so 0x05C5 gives the two bytes C5 05 and 0xF8 a single
  // one.
  const std::uint32_t words[] = {0x643C90, 0x05C5, 0xF8, 0x0310F2, 0x7F00E3, 0x10F1, 0xFE};
  const Bytes wordBytes[] = {{0x90, 0x3C, 0x64}, {0xC5, 0x05}, {0xF8}, {0xF2, 0x10, 0x03},
                             {0xE3, 0x00, 0x7F}, {0xF1, 0x10}, {0xFE}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(OutShortMsg(out, words[i]), kNoError);
    expected.push_back(wordBytes[i]);
  }
  EXPECT_EQ(OutShortMsg(out, 0x3C), kInvalidParam);  // a data byte is no message

  Bytes sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  SendLong(out, sysex);
  expected.push_back(sysex);
  // Longer than one JACK event may be: arrives in parts of 4096 bytes.
  Bytes dumpBytes = SysexOf(10000, 3);
  SendLong(out, dumpBytes);
  expected.emplace_back(dumpBytes.begin(), dumpBytes.begin() + 4096);
  expected.emplace_back(dumpBytes.begin() + 4096, dumpBytes.begin() + 8192);
  // The rest is 10000 - 2 * 4096 = 1808 bytes.
  expected.emplace_back(dumpBytes.begin() + 8192, dumpBytes.end());

  // One note for each of the two long messages. They are read without a wait, so the layer must
  // report a message as done before it lets its header be unprepared.
  auto done = recorder.Of(kMomDone);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_NE(done[0].thread, std::this_thread::get_id());

  ASSERT_EQ(OutReset(out), kNoError);
  // A reset sends two messages on each of the 16 channels: controller 64 (sustain) at 0, then
  // controller 123 (all notes off). The last one is bf 7b 00 on channel 15, which the wait below
  // looks for.
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    expected.push_back({static_cast<std::uint8_t>(0xB0 | channel), 64, 0});
    expected.push_back({static_cast<std::uint8_t>(0xB0 | channel), 123, 0});
  }
  ASSERT_TRUE(dump.WaitForOutput(": bf 7b 00", 5000)) << dump.Output();
  EXPECT_EQ(ParseMidiDump(dump.Output()), expected);

  ASSERT_EQ(OutClose(out), kNoError);
  EXPECT_EQ(recorder.Of(kMomClose).size(), 1u);
  EXPECT_EQ(OutShortMsg(out, 0x90), kInvalidHandle);
}

TEST_F(MidiLayerE2E, MessagesFromAJackClientArriveWithTheirBytes) {
  JackMidiSender sender(UniqueJackName("e2e-sender"));
  ASSERT_TRUE(sender.Ok());
  OpenInput(FindDevice(true, UniqueJackName("e2e-sender") + ":out"), 1024);
  ASSERT_EQ(recorder.Of(kMimOpen).size(), 1u);

  const Bytes shorts[] = {{0x90, 0x3C, 0x64}, {0xC2, 0x05}, {0xF8}, {0xFE}, {0xF2, 0x10, 0x00}, {0xB0, 0x07, 0x7F}};
  Bytes sysex = SysexOf(200, 1);
  const Bytes tiny = {0xF0, 0x7D, 0xF7};  // as short as a channel message, still a sysex
  // Messages lost to a cycle the server missed are all sent again; lost without one, fail.
  bool arrived = false;
  for (int retry = 0; !arrived && retry <= 20; ++retry) {
    {
      std::lock_guard<std::mutex> lock(recorder.mutex);
      // Drops the error notes of a spoilt run as well, so that the single error expected below is
      // the one from the last run. The open note stays.
      std::erase_if(recorder.notes, [](const Note& note) { return note.msg != kMimOpen; });
      recorder.dumps.clear();
    }
    const int xruns = sender.Xruns();
    for (const Bytes& message : shorts) sender.Send(message);
    sender.Send(sysex);
    // Without a status byte these must not count as data. They come back as one kMimError with the
    // first byte lowest: 3C 40 becomes 0x403C.
    sender.Send({0x3C, 0x40});  // stray data bytes
    sender.Send(tiny);
    sender.Send({0x80, 0x3C, 0x00});
    ASSERT_TRUE(sender.WaitUntilSent(kSentWaitMs));
    // Seven are the six short messages plus the closing note off; the two dumps are the 200-byte
    // sysex and the tiny one.
    arrived = recorder.WaitUntil([&] { return recorder.CountLocked(kMimData) == 7 && recorder.dumps.size() == 2; });
    // With no new xrun the loss can't be blamed on the server, so the loop ends and the assertion
    // below fails.
    if (!arrived && sender.Xruns() == xruns) break;
  }
  ASSERT_TRUE(arrived);

  auto data = recorder.Of(kMimData);
  const std::uint32_t words[] = {0x643C90, 0x05C2, 0xF8, 0xFE, 0x0010F2, 0x7F07B0, 0x003C80};
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].p1, words[i]) << i;
    EXPECT_NE(data[i].thread, std::this_thread::get_id());
    if (i > 0) EXPECT_GE(data[i].p2, data[i - 1].p2);
    EXPECT_LT(data[i].p2, 5000u);  // ms since InStart
  }
  EXPECT_EQ(recorder.dumps[0], sysex);
  EXPECT_EQ(recorder.dumps[1], tiny);
  auto errors = recorder.Of(kMimError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].p1, 0x403Cu);
  CloseInput();
  EXPECT_EQ(recorder.Of(kMimClose).size(), 1u);
}

TEST_F(MidiLayerE2E, LongDumpArrivesAsFilledBuffersWhoseConcatenationIsTheDump) {
  JackMidiSender sender(UniqueJackName("e2e-dumper"));
  ASSERT_TRUE(sender.Ok());
  OpenInput(FindDevice(true, UniqueJackName("e2e-dumper") + ":out"), 1024);

  // Once as one JACK event, once split in transit into events of 3000 bytes.
  Bytes whole = SysexOf(8000, 5);
  Bytes split = SysexOf(8000, 9);
  sender.Send(whole);
  // Travels as 3000, 3000 and 2000 bytes. The receiving side must still fill whole buffers, so
  // these cuts may not show in the sizes checked below.
  sender.Send(split, 3000);
  ASSERT_TRUE(sender.WaitUntilSent(2000));
  // Each dump of 8000 bytes fills seven buffers of 1024 and leaves 832 for an eighth, which makes
  // 16 for both. A single buffer serves them all because the callback queues it again each time.
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.dumps.size() == 16; })) << recorder.dumps.size();

  std::vector<Bytes> first(recorder.dumps.begin(), recorder.dumps.begin() + 8);
  std::vector<Bytes> second(recorder.dumps.begin() + 8, recorder.dumps.end());
  for (const auto* parts : {&first, &second}) {
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ((*parts)[i].size(), 1024u);
    EXPECT_EQ(parts->back().size(), 8000u - 7 * 1024u);
    EXPECT_EQ(parts->back().back(), 0xF7);
  }
  EXPECT_EQ(Joined(first), whole);
  EXPECT_EQ(Joined(second), split);
  CloseInput();
}

TEST_F(MidiLayerE2E, ListedPortsAreOpenedByNameAfterOthersWentAway) {
  // Held by pointer so that this client can leave in the middle of the test.
  auto first = std::make_unique<JackMidiSender>(UniqueJackName("e2e-first"));
  JackMidiSender second(UniqueJackName("e2e-second"));
  ASSERT_TRUE(first->Ok());
  ASSERT_TRUE(second.Ok());
  int firstDevice = FindDevice(true, UniqueJackName("e2e-first") + ":out");
  int secondDevice = FindDevice(true, UniqueJackName("e2e-second") + ":out");
  ASSERT_GE(firstDevice, 0);
  ASSERT_GE(secondDevice, 0);
  first.reset();

  // The list made at the last listing still names the second port at its old index.
  Handle gone = 0;
  // No new listing has been made, so the index still stands for the port that left. The open must
  // fail and not fall through to the port that would now take its place.
  EXPECT_EQ(InOpen(&gone, static_cast<std::uint32_t>(firstDevice), Callback,
                   reinterpret_cast<std::uintptr_t>(&recorder), kCallbackFunction),
            kBadDeviceId);
  EXPECT_TRUE(recorder.Of(kMimOpen).empty());
  OpenInput(secondDevice, 256);
  // A message lost to a cycle the server missed is sent again; one lost without fails.
  bool arrived = false;
  for (int retry = 0; !arrived && retry <= 20; ++retry) {
    const int xruns = second.Xruns();
    second.Send({0x91, 0x40, 0x20});
    // At least one, not exactly one: after a resend the earlier message may turn up as well.
    arrived = recorder.WaitUntil([&] { return recorder.CountLocked(kMimData) >= 1; });
    if (!arrived && second.Xruns() == xruns) break;
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(recorder.Of(kMimData)[0].p1, 0x204091u);
  CloseInput();
  EXPECT_EQ(InOpen(&gone, 1000, Callback, 0, kCallbackFunction), kBadDeviceId);
}

TEST_F(MidiLayerE2E, NothingArrivesBeforeStartAndResetReturnsTheBufferEmpty) {
  JackMidiSender sender(UniqueJackName("e2e-early"));
  ASSERT_TRUE(sender.Ok());
  int device = FindDevice(true, UniqueJackName("e2e-early") + ":out");
  ASSERT_GE(device, 0);
  // Repeats the steps of OpenInput without the start, because the test needs the time between
  // queueing the buffer and InStart.
  buffer.assign(512, 0);
  header.data = buffer.data();
  header.bufferLength = 512;
  ASSERT_EQ(InOpen(&in, static_cast<std::uint32_t>(device), Callback, reinterpret_cast<std::uintptr_t>(&recorder),
                   kCallbackFunction | kMidiIoStatus),
            kNoError);
  ASSERT_EQ(InPrepareHeader(in, &header), kNoError);
  ASSERT_EQ(InAddBuffer(in, &header), kNoError);
  sender.Send({0x90, 0x30, 0x30});
  ASSERT_TRUE(sender.WaitUntilSent(2000));
  // Gives the first message time to reach the port while it is still stopped. If it came in after
  // InStart, it would be delivered and the count of 1 would be wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(InStart(in), kNoError);
  sender.Send({0x90, 0x31, 0x31});
  ASSERT_TRUE(recorder.WaitUntil([&] { return recorder.CountLocked(kMimData) == 1; }));
  EXPECT_EQ(recorder.Of(kMimData)[0].p1, 0x313190u);

  // The refused close leaves the port open, so the reset and the second close below still work on
  // the same handle.
  EXPECT_EQ(InClose(in), kStillPlaying);  // the buffer is still queued
  ASSERT_EQ(InReset(in), kNoError);
  auto returned = recorder.Of(kMimLongData);
  ASSERT_EQ(returned.size(), 1u);
  // The buffer comes back through kMimLongData with no bytes, so the callback doesn't queue it
  // again and it can be unprepared here.
  EXPECT_EQ(header.bytesRecorded, 0u);
  EXPECT_EQ(InUnprepareHeader(in, &header), kNoError);
  EXPECT_EQ(InClose(in), kNoError);
}

}  // namespace

TEST_F(MidiLayerE2E, OutputStopsSendingWhenTheServerGoes) {
  ChildProcess dump({"jack_midi_dump", UniqueJackName("e2e-gone")});
  ASSERT_TRUE(WaitForJackPort(UniqueJackName("e2e-gone") + ":input", 5000));
  int device = FindDevice(false, UniqueJackName("e2e-gone") + ":input");
  ASSERT_GE(device, 0);
  Handle out = 0;
  ASSERT_EQ(OutOpen(&out, static_cast<std::uint32_t>(device), nullptr, 0, 0), kNoError);
  ASSERT_EQ(OutShortMsg(out, 0x643C90), kNoError);

  dump.Stop();
  server.Stop();
  // Far more than RtMidi's output ring holds: with nobody draining it, a send that waited
  // for room would never return.
  auto sending = std::async(std::launch::async, [out] {
    Result last = kNoError;
    // Only the last result counts: the first sends may still be accepted before the layer notices
    // that the server has gone.
    for (int i = 0; i < 20000; ++i) last = OutShortMsg(out, 0x643C90);
    return last;
  });
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a send hangs";
  EXPECT_EQ(sending.get(), kServerStopped);
  Bytes sysex = SysexOf(100, 1);
  MidiHeader header;
  header.data = sysex.data();
  header.bufferLength = static_cast<std::uint32_t>(sysex.size());
  ASSERT_EQ(OutPrepareHeader(out, &header), kNoError);
  ASSERT_EQ(OutLongMsg(out, &header), kNoError);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The result of unprepare is used only to end the loop; the done flag checked afterwards tells
  // whether the message was finished.
  while (OutUnprepareHeader(out, &header) == kStillPlaying && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(header.flags & kHeaderDone, 0u) << "the long message still finishes";
  EXPECT_EQ(OutClose(out), kNoError);
}
