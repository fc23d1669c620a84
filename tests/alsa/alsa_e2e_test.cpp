// The rtmidi backend on the ALSA sequencer, end to end. Runs inside the VM of vm.sh, where
// snd-seq-dummy gives "Midi Through" and snd-virmidi two VirMIDI ports, each the sequencer
// side of a raw MIDI device (VirMIDI 0-0 <-> hw:0,0, VirMIDI 0-1 <-> hw:0,1). The peers are the
// test's own: raw MIDI devices and sequencer clients through libasound, and the program.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi_system/midi_system.h"
#include "support/jack_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kVirmidi0 = "Virtual Raw MIDI 0-0:VirMIDI 0-0";  // hw:0,0
constexpr const char* kVirmidi1 = "Virtual Raw MIDI 0-1:VirMIDI 0-1";  // hw:0,1

std::vector<std::uint8_t> Sysex(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 127) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

int Find(bool input, const std::string& name) {
  const std::uint32_t count = input ? midisys::InGetNumDevs() : midisys::OutGetNumDevs();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string listed;
    if ((input ? midisys::InGetDevCaps(i, listed) : midisys::OutGetDevCaps(i, listed)) == midisys::kNoError &&
        listed == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<std::string> Listed(bool input) {
  std::vector<std::string> names;
  const std::uint32_t count = input ? midisys::InGetNumDevs() : midisys::OutGetNumDevs();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string listed;
    if ((input ? midisys::InGetDevCaps(i, listed) : midisys::OutGetDevCaps(i, listed)) == midisys::kNoError) {
      names.push_back(listed);
    }
  }
  return names;
}

// The bytes a peer has received, for the test's thread to wait on.
class ByteSink {
 public:
  void Add(const std::uint8_t* bytes, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.insert(received_.end(), bytes, bytes + size);
    changed_.notify_all();
  }
  // Waits until `size` bytes came, or nothing came for `idle`.
  std::vector<std::uint8_t> Received(std::size_t size, std::chrono::milliseconds idle) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (received_.size() < size) {
      const std::size_t before = received_.size();
      if (!changed_.wait_for(lock, idle, [&] { return received_.size() != before; })) break;
    }
    return received_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> received_;
};

// A raw MIDI device of snd-virmidi: what the sequencer sends to its VirMIDI port comes out
// here, and what is written here goes into the sequencer from that port.
class RawMidi : public ByteSink {
 public:
  explicit RawMidi(const char* device) {
    // Opened apart: one open of both directions shares one file, and with it the blocking mode.
    if (snd_rawmidi_open(&in_, nullptr, device, SND_RAWMIDI_NONBLOCK) < 0) in_ = nullptr;
    if (snd_rawmidi_open(nullptr, &out_, device, 0) < 0) out_ = nullptr;
    if (in_ != nullptr) reader_ = std::thread([this] { Read(); });
  }
  ~RawMidi() {
    quit_ = true;
    if (reader_.joinable()) reader_.join();
    if (in_ != nullptr) snd_rawmidi_close(in_);
    if (out_ != nullptr) snd_rawmidi_close(out_);
  }
  bool Ok() const { return in_ != nullptr && out_ != nullptr; }

  // Writes in pieces of `piece` bytes, `pause` apart.
  void Write(const std::vector<std::uint8_t>& bytes, std::size_t piece, std::chrono::microseconds pause) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t size = std::min(piece, bytes.size() - at);
      snd_rawmidi_write(out_, bytes.data() + at, size);
      snd_rawmidi_drain(out_);
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  }


 private:
  void Read() {
    std::uint8_t buffer[4096];
    while (!quit_) {
      const ssize_t got = snd_rawmidi_read(in_, buffer, sizeof buffer);
      if (got <= 0) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      Add(buffer, static_cast<std::size_t>(got));
    }
  }

  snd_rawmidi_t* in_ = nullptr;
  snd_rawmidi_t* out_ = nullptr;
  std::atomic<bool> quit_{false};
  std::thread reader_;
};

// A sequencer client with one port that others send to; it reads at most one event every
// `pause`, so that a sender that does not wait for it overruns its queue.
class SeqPeer : public ByteSink {
 public:
  SeqPeer(const std::string& client, const std::string& port, std::chrono::microseconds pause) : pause_(pause) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, client.c_str());
    port_ = snd_seq_create_simple_port(seq_, port.c_str(),
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_READ |
                                           SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    reader_ = std::thread([this] { Read(); });
  }
  ~SeqPeer() { Close(); }
  void Close() {
    quit_ = true;
    if (reader_.joinable()) reader_.join();
    if (seq_ != nullptr) snd_seq_close(seq_);
    seq_ = nullptr;
  }
  bool Ok() const { return seq_ != nullptr && port_ >= 0; }
  bool Overrun() const { return overrun_; }

 private:
  void Read() {
    while (!quit_) {
      snd_seq_event_t* event = nullptr;
      const int got = snd_seq_event_input(seq_, &event);
      if (got == -ENOSPC) {
        overrun_ = true;
        continue;
      }
      if (got < 0 || event == nullptr) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      std::vector<std::uint8_t> bytes;
      if (event->type == SND_SEQ_EVENT_SYSEX) {
        const auto* data = static_cast<const std::uint8_t*>(event->data.ext.ptr);
        bytes.assign(data, data + event->data.ext.len);
      } else if (event->type == SND_SEQ_EVENT_NOTEON) {
        bytes = {static_cast<std::uint8_t>(0x90 | event->data.note.channel), event->data.note.note,
                 event->data.note.velocity};
      }
      Add(bytes.data(), bytes.size());
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    }
  }

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  std::chrono::microseconds pause_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> overrun_{false};
  std::thread reader_;
};

// What the layer tells an open port's callback.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
  std::uint32_t doneBytes = 0;
  int shortMessages = 0;
  int moreData = 0;
  std::vector<std::uint8_t> longData;
  int longDone = 0;

  template <class Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
  }
};

void OnMidi(midisys::Handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t) {
  auto& heard = *reinterpret_cast<Heard*>(instance);
  std::lock_guard<std::mutex> lock(heard.mutex);
  if (msg == midisys::kMomDone) {
    ++heard.done;
    heard.doneBytes = reinterpret_cast<midisys::MidiHeader*>(p1)->bytesRecorded;
  } else if (msg == midisys::kMimData) {
    ++heard.shortMessages;
  } else if (msg == midisys::kMimMoreData) {
    ++heard.moreData;
  } else if (msg == midisys::kMimLongData) {
    auto* header = reinterpret_cast<midisys::MidiHeader*>(p1);
    heard.longData.insert(heard.longData.end(), header->data, header->data + header->bytesRecorded);
    ++heard.longDone;
  }
  heard.changed.notify_all();
}

// The header is the layer's until its MOM_DONE has returned.
void Unprepare(midisys::Handle out, midisys::MidiHeader& header) {
  midisys::Result result;
  while ((result = midisys::OutUnprepareHeader(out, &header)) == midisys::kStillPlaying)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(result, midisys::kNoError);
}

struct AlsaE2e : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(access("/dev/snd/seq", R_OK | W_OK), 0) << "no ALSA sequencer: run through vm.sh";
    ASSERT_TRUE(midisys::SelectBackend("rtmidi"));
  }

  // Sends `bytes` as one long message on an open output and waits for its MOM_DONE; the
  // bytes the layer reports as sent.
  static std::uint32_t SendLong(midisys::Handle out, Heard& heard, std::vector<std::uint8_t>& bytes,
                                std::chrono::milliseconds timeout) {
    midisys::MidiHeader header;
    header.data = bytes.data();
    header.bufferLength = static_cast<std::uint32_t>(bytes.size());
    EXPECT_EQ(midisys::OutPrepareHeader(out, &header), midisys::kNoError);
    const int before = heard.done;
    EXPECT_EQ(midisys::OutLongMsg(out, &header), midisys::kNoError);
    EXPECT_TRUE(heard.WaitFor([&](Heard& h) { return h.done > before; }, timeout));
    Unprepare(out, header);
    return header.bytesRecorded;
  }
};

TEST_F(AlsaE2e, PortsAreListedUnderStableNames) {
  SeqPeer peer("Librarian Peer", "peer in", 0us);
  ASSERT_TRUE(peer.Ok());
  for (bool input : {true, false}) {
    const std::vector<std::string> names = Listed(input);
    for (const char* expected : {"Midi Through:Midi Through Port-0", kVirmidi0, kVirmidi1, "Librarian Peer:peer in"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected << (input ? " in" : " out");
    }
    for (const std::string& name : names) EXPECT_EQ(name.find(" 14:0"), std::string::npos) << name;
  }
}

// Both ways, byte for byte: out through a VirMIDI port to its raw MIDI device, and to a
// sequencer client that reads slowly; in from a raw MIDI device through its VirMIDI port.
TEST_F(AlsaE2e, SysexArrivesWholeBothWays) {
  RawMidi raw0("hw:0,0");
  RawMidi raw1("hw:0,1");
  ASSERT_TRUE(raw0.Ok() && raw1.Ok());
  SeqPeer slow("Slow Peer", "slow in", 500us);
  SeqPeer fast("Fast Peer", "fast in", 0us);
  ASSERT_TRUE(slow.Ok() && fast.Ok());
  for (std::size_t size : {std::size_t{100}, std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> sysex = Sysex(size);

    for (const char* to : {kVirmidi0, "Slow Peer:slow in", "Fast Peer:fast in"}) {
      SCOPED_TRACE(to);
      Heard heard;
      midisys::Handle out = 0;
      ASSERT_EQ(midisys::OutOpen(&out, Find(false, to), OnMidi, reinterpret_cast<std::uintptr_t>(&heard),
                                 midisys::kCallbackFunction),
                midisys::kNoError);
      raw0.Clear();
      slow.Clear();
      fast.Clear();
      const auto start = Clock::now();
      EXPECT_EQ(SendLong(out, heard, sysex, 120s), size);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("sysex out %zu B to %s: %.2f s\n", size, to, seconds);
      SeqPeer& peer = std::string(to) == "Slow Peer:slow in" ? slow : fast;
      const std::vector<std::uint8_t> got = std::string(to) == kVirmidi0 ? raw0.Received(size, 3000ms)
                                                                         : peer.Received(size, 3000ms);
      EXPECT_TRUE(got == sysex) << got.size() << " bytes arrived";
      EXPECT_EQ(midisys::OutClose(out), midisys::kNoError);
    }
    EXPECT_FALSE(slow.Overrun() || fast.Overrun());

    Heard heard;
    midisys::Handle in = 0;
    ASSERT_EQ(midisys::InOpen(&in, Find(true, kVirmidi1), OnMidi, reinterpret_cast<std::uintptr_t>(&heard),
                              midisys::kCallbackFunction),
              midisys::kNoError);
    std::vector<std::uint8_t> buffer(size);
    midisys::MidiHeader header;
    header.data = buffer.data();
    header.bufferLength = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(midisys::InPrepareHeader(in, &header), midisys::kNoError);
    ASSERT_EQ(midisys::InAddBuffer(in, &header), midisys::kNoError);
    ASSERT_EQ(midisys::InStart(in), midisys::kNoError);
    // A device of MIDI's own speed would take 5 minutes for 1 MiB; this one sends 256 bytes a
    // millisecond.
    const auto start = Clock::now();
    raw1.Write(sysex, 256, 1000us);
    EXPECT_TRUE(heard.WaitFor([](Heard& h) { return h.longDone > 0; }, 30s));
    std::printf("sysex in %zu B: %.2f s\n", size, std::chrono::duration<double>(Clock::now() - start).count());
    {
      std::lock_guard<std::mutex> lock(heard.mutex);
      EXPECT_TRUE(heard.longData == sysex) << heard.longData.size() << " bytes arrived";
      EXPECT_EQ(heard.moreData, 0);
    }
    midisys::InReset(in);
    EXPECT_EQ(midisys::InUnprepareHeader(in, &header), midisys::kNoError);
    EXPECT_EQ(midisys::InClose(in), midisys::kNoError);
  }
}

// Messages written at once into the program's input: all of them arrive, or the loss is
// told (MIM_MOREDATA, the monitor's "too slow" line). The sequencer's largest queue holds
// 2,000 messages.
TEST_F(AlsaE2e, ABurstArrivesWholeOrItsLossIsTold) {
  RawMidi raw1("hw:0,1");
  ASSERT_TRUE(raw1.Ok());
  for (int count : {1000, 2000, 10000}) {
    SCOPED_TRACE(count);
    Heard heard;
    midisys::Handle in = 0;
    ASSERT_EQ(midisys::InOpen(&in, Find(true, kVirmidi1), OnMidi, reinterpret_cast<std::uintptr_t>(&heard),
                              midisys::kCallbackFunction),
              midisys::kNoError);
    ASSERT_EQ(midisys::InStart(in), midisys::kNoError);
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < count; ++i) burst.insert(burst.end(), {0x90, static_cast<std::uint8_t>(i % 128), 0x40});
    raw1.Write(burst, burst.size(), 0us);
    // All of it, or the loss told and the rest in (nothing more for a second).
    int seen = -1;
    while (!heard.WaitFor(
        [&](Heard& h) { return h.shortMessages == count || (h.moreData > 0 && h.shortMessages == seen); }, 1000ms)) {
      std::lock_guard<std::mutex> lock(heard.mutex);
      if (heard.shortMessages == seen) break;  // nothing for a second, and no loss told
      seen = heard.shortMessages;
    }
    {
      std::lock_guard<std::mutex> lock(heard.mutex);
      std::printf("burst of %d: %d arrived, %d losses told\n", count, heard.shortMessages, heard.moreData);
      EXPECT_TRUE(heard.shortMessages == count || heard.moreData > 0) << heard.shortMessages;
    }
    EXPECT_EQ(midisys::InClose(in), midisys::kNoError);
  }
}

// A peer that leaves during a long send: "not finished", with what went out before; it is no
// longer listed, and once back it is listed and opened again by its name.
TEST_F(AlsaE2e, APortThatLeavesAndReturns) {
  const std::string name = "Coming Peer:coming in";
  auto peer = std::make_unique<SeqPeer>("Coming Peer", "coming in", 2000us);
  ASSERT_TRUE(peer->Ok());
  Heard heard;
  midisys::Handle out = 0;
  ASSERT_EQ(midisys::OutOpen(&out, Find(false, name), OnMidi, reinterpret_cast<std::uintptr_t>(&heard),
                             midisys::kCallbackFunction),
            midisys::kNoError);
  std::vector<std::uint8_t> sysex = Sysex(std::size_t{1} << 20);
  midisys::MidiHeader header;
  header.data = sysex.data();
  header.bufferLength = static_cast<std::uint32_t>(sysex.size());
  ASSERT_EQ(midisys::OutPrepareHeader(out, &header), midisys::kNoError);
  ASSERT_EQ(midisys::OutLongMsg(out, &header), midisys::kNoError);
  peer->Received(8192, 5000ms);
  peer.reset();
  ASSERT_TRUE(heard.WaitFor([](Heard& h) { return h.done > 0; }, 20s));
  EXPECT_GE(header.bytesRecorded, 8192u);
  EXPECT_LT(header.bytesRecorded, sysex.size());
  Unprepare(out, header);
  EXPECT_NE(midisys::OutShortMsg(out, 0x403C90), midisys::kNoError);
  EXPECT_EQ(midisys::OutClose(out), midisys::kNoError);
  EXPECT_EQ(Find(false, name), -1);

  SeqPeer back("Coming Peer", "coming in", 0us);
  ASSERT_TRUE(back.Ok());
  ASSERT_GE(Find(false, name), 0);
  ASSERT_EQ(midisys::OutOpen(&out, Find(false, name), OnMidi, reinterpret_cast<std::uintptr_t>(&heard),
                             midisys::kCallbackFunction),
            midisys::kNoError);
  EXPECT_EQ(midisys::OutShortMsg(out, 0x403C90), midisys::kNoError);
  EXPECT_EQ(back.Received(3, 3000ms), (std::vector<std::uint8_t>{0x90, 0x3C, 0x40}));
  EXPECT_EQ(midisys::OutClose(out), midisys::kNoError);
}

#ifdef ORNAVEK_PROGRAM
// The program's headless commands on the sequencer: the list, and monitor + thru.
TEST_F(AlsaE2e, TheProgramListsMonitorsAndPassesOn) {
  ChildProcess list({ORNAVEK_PROGRAM, "--list-ports"});
  ASSERT_TRUE(list.Started());
  EXPECT_EQ(list.Wait(30000), 0);
  const std::string listed = list.Output();
  EXPECT_NE(listed.find(std::string("in\t") + kVirmidi1 + "\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(std::string("out\t") + kVirmidi0 + "\n"), std::string::npos) << listed;

  RawMidi raw0("hw:0,0");
  RawMidi raw1("hw:0,1");
  ASSERT_TRUE(raw0.Ok() && raw1.Ok());
  ChildProcess monitor({ORNAVEK_PROGRAM, "--monitor", kVirmidi1, "--thru", kVirmidi0});
  ASSERT_TRUE(monitor.WaitForOutput("MIDI Input Opened", 30000)) << monitor.Output();
  raw1.Write({0x90, 0x3C, 0x64}, 3, 0us);
  EXPECT_EQ(raw0.Received(3, 5000ms), (std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));

  // Stopped while a burst comes, the program's queue in the sequencer overflows: the monitor
  // says so when it goes on.
  ASSERT_EQ(kill(monitor.Pid(), SIGSTOP), 0);
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < 3000; ++i) burst.insert(burst.end(), {0x90, static_cast<std::uint8_t>(i % 128), 0x40});
  raw1.Write(burst, burst.size(), 0us);
  ASSERT_EQ(kill(monitor.Pid(), SIGCONT), 0);
  EXPECT_TRUE(monitor.WaitForOutput("Processing of incoming MIDI messages is too slow.", 10000));
  const std::string shown = monitor.Output();
  const std::size_t at = shown.find("Processing of incoming");
  std::printf("the monitor after an overrun:\n%s\n", shown.substr(at == std::string::npos ? 0 : at, 300).c_str());
  monitor.Stop();
}
#endif

}  // namespace
