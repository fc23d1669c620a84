// The JACK backend: one JACK client of the program (ClientName(), "ORNAVEK") with the MIDI
// ports "in" and "out". The devices are the MIDI ports of the other JACK clients: opening an
// input device connects its port to "in", opening an output device connects "out" to its
// port, and closing takes away only the connection that the opening made, so connections
// made in a patchbay stay as they are when a port is closed in the background and opened
// again on return.
//
// Threads.
// - JACK's process thread (realtime priority under jackd -R): Process copies the incoming
//   messages with their time (their frame, counted from the frame of InStart) into the input
//   ring, passes short messages on to "out" at their own frame in the same cycle while a
//   MidiConnect link joins the ports (thru), and writes what the output ring holds into
//   "out", each message one period after its moment (jack_cycle.h), as much as the cycle's
//   port buffer and budget take; the rest waits for the next cycle, so nothing is dropped.
//   It never locks, waits or allocates.
// - The delivery thread of the open input port turns the input ring's records into the
//   program's notifications (MIM_DATA, MIM_LONGDATA through the port core, errors).
// - The port core's sender thread of the open output port writes long messages into the
//   output ring in events of 4096 bytes and waits until JACK has taken the last of them.
// - The watcher thread (one per process) hears JACK's shutdown notification and port
//   registrations from libjack's threads (which only set flags), lets a dead client go,
//   reaches for the server again while it is away, tells the program (kSysServerStopped,
//   kSysServerBack, kSysPortsChanged), and marks a server that runs no cycle as stalled.
// - The request thread (one per process) makes the requests that wait for the server's
//   answer (connecting, disconnecting, closing a client), one after another. The caller
//   waits for the answer a short while only: a server that is stopped (SIGSTOP) or busy
//   dying never holds up the program's main thread. What the server answers later is
//   reported then (a connection that failed makes its port gone).
// Every wait for the server ends when it goes away (its ports then answer kServerStopped at
// once) or when it has run no cycle for a second; while it is stalled no wait starts. No
// lock of this file is held while a callback of the program runs.
//
// The rules of headers, buffers, held sysex, "still playing" and reset, and the shell of the
// open ports (handles, opening, closing), are the port core's (port_core.h); this file is the
// transport.

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "midi_system/jack_cycle.h"
#include "midi_system/midi_backend.h"
#include "midi_system/port_core.h"

namespace {

using namespace midisys;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// About 170,000 short messages each way; far more than a cycle's port buffer holds.
constexpr std::size_t kInputRingBytes = std::size_t{4} << 20;
constexpr std::size_t kOutputRingBytes = std::size_t{4} << 20;
// Many JACK clients take events of at most 4096 bytes (jack_midi_dump among them): a
// longer sysex leaves as several events, the later ones continuing it.
constexpr std::uint32_t kEventBytes = 4096;
// A long message keeps at most this much of itself in the output ring ahead of JACK, so a
// reset stops it after a few cycles and short messages queued meanwhile are not held up.
constexpr std::uint64_t kLongAhead = std::uint64_t{64} << 10;
// Thru messages that wait in the process thread for room in "out", or for the end of a sysex
// being sent: ten seconds of a full port buffer in every cycle.
constexpr std::size_t kCarryEvents = std::size_t{1} << 20;
// A server that runs no cycle for this long does not answer: a send waiting for it gives up.
constexpr auto kStallLimit = 1s;
constexpr auto kWatchPeriod = 250ms;
// A client registers its ports one by one: one notification for the lot.
constexpr auto kSettleTime = 20ms;
// A server that has run no cycle for this long is stalled: no wait for it starts, and the
// calls of the program's threads do not wait for its answers.
constexpr auto kStalledAfter = 500ms;
// How long a call waits for the answer to a request before it goes on without it.
constexpr auto kAnswerWait = 700ms;
constexpr int kConnectRetries = 10;
constexpr auto kConnectRetryWait = 20ms;
// EndMidiSystem waits this long for each of the layer's threads.
constexpr auto kEndWait = std::chrono::milliseconds(300);
constexpr std::uint64_t kNever = ~std::uint64_t{0};
// PipeWire's libjack tells a client nothing when its daemon is killed: a server stalled this
// long is asked whether it is still there.
constexpr auto kAskStalledAfter = kStalledAfter;

using jackcycle::Peek;
using jackcycle::Pop;
using jackcycle::Push;
using jackcycle::RecordHead;
using jackcycle::Ring;

// An input record whose message came over the thru link, which passed it on or left it out;
// sessions count from 1 and never reach this bit.
constexpr std::uint32_t kLinked = 0x80000000;

// ---- the client ----

struct Client {
  // `jack` for calls outside the process thread, shared; closed under it held exclusively.
  // Shared, so that a request waiting for the server holds up no listing.
  std::shared_mutex jackMutex;
  jack_client_t* jack = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  std::string name;     // as the server gave it ("ORNAVEK", or "ORNAVEK-01" beside another)
  std::string inName;   // "ORNAVEK:in"
  std::string outName;  // "ORNAVEK:out"

  std::atomic<bool> alive{true};  // false once JACK has told us that it shut us down
  std::atomic<std::uint64_t> cycles{0};
  // The cycle count at which the watcher found the server stalled (kNever: it runs): stalled
  // while the count stays there.
  std::atomic<std::uint64_t> stalledAt{kNever};
  // The output ring's head when a connection of "out" was taken away (kNever: none since
  // the current long message started): a peer that leaves during a send got only that far.
  std::atomic<std::uint64_t> outCutAt{kNever};
  jack_nframes_t sampleRate = 48000;

  Ring input{kInputRingBytes};
  std::atomic<bool> inputOn{false};
  std::atomic<std::uint32_t> inputSession{0};
  std::counting_semaphore<> inputWake{0};
  std::atomic<bool> droppedShort{false};  // to be reported with MIM_MOREDATA
  std::atomic<std::uint32_t> droppedWord{0};
  std::atomic<bool> droppedLong{false};  // to be reported with MIM_LONGERROR
  // Time stamps count frames, the sample clock of the server, from the frame of InStart: they
  // keep the spacing of the events exactly, where the wall-clock time of a cycle varies with
  // the moment the server woke. InStart sets the frame, then raises the generation.
  std::atomic<jack_nframes_t> startFrame{0};
  std::atomic<std::uint32_t> startGeneration{0};
  // The process thread's own: the generation it counts from, and frames since InStart at the
  // start of the current cycle (64 bits: the frame counter itself wraps after a day).
  std::uint32_t countedGeneration = 0;
  std::int64_t cycleFrames = 0;
  jack_nframes_t lastCycleStart = 0;

  Ring output{kOutputRingBytes};
  std::atomic<std::uint32_t> outputSession{0};  // 0: no output port open, records are dropped
  // Thru in the process thread (MidiConnect): the input and output sessions it joins and its
  // flags, in one word the process thread reads at once; live while both sessions are.
  std::atomic<std::uint64_t> thru{0};
  // From SendLong's first part until JACK has taken its last: thru other than real-time
  // messages waits meanwhile, so that nothing lands inside the sysex on its way.
  std::atomic<bool> longSending{false};
  // The process thread's own. The carry: thru that waits, in arrival order, for room or for
  // the end of a hold, meant for the output session carryOut.
  jackcycle::Carry carry{kCarryEvents};
  std::uint32_t carryOut = 0;
  std::uint32_t cycleNumber = 0;
  // JACK's clock (jack_get_time) minus the program's (NowUs), read once at the opening: the
  // two are the same monotonic clock on Linux, but nothing promises it.
  std::int64_t jackClockOffsetUs = 0;
  // The process thread's: the cycles' start frames, and the frame line (FollowFrameLine).
  jackcycle::CycleCounter cycleCounter;
  bool lineAnchored = false;
  jack_nframes_t lineLastStart = 0;
  std::int64_t lineCycleFrame = 0;  // this cycle's first frame, 64 bits
  std::int64_t lineAnchorFrame = 0;
  std::int64_t lineAnchorUs = 0;   // program clock at lineAnchorFrame
  std::int64_t lineOffUs = 0;      // how far the cycles lie off the line, on average
  std::int64_t lineBusyUntil = 0;  // messages flow: the line stays until this frame
  // A new link takes over from the program's own thru: what the program still passes on of
  // the messages that came before it (up to input ring position handoverIn) goes out first,
  // so thru waits until the program has had them and JACK has taken what it sent
  // (up to output ring position handoverOut, once known).
  std::uint64_t lastLink = 0;
  bool handingOver = false;
  bool handoverOutKnown = false;
  std::uint64_t handoverIn = 0;
  std::uint64_t handoverOut = 0;
  std::mutex pushMutex;                      // the output ring's producers, one at a time
  std::counting_semaphore<> outputTaken{0};  // released when JACK took records and someone waits
  std::atomic<int> outputWaiters{0};

  ~Client() {
    if (jack != nullptr) jack_client_close(jack);
  }
};

void Quiet(const char*) {}

// ---- the process thread ----

// Thru over the link of MidiConnect.

constexpr std::uint64_t kThruNoSystem = std::uint64_t{1} << 63;

std::uint64_t ThruLink(std::uint32_t inSession, std::uint32_t outSession, std::uint32_t flags) {
  return (std::uint64_t{inSession} << 32) | outSession | ((flags & kConnectNoSystem) != 0 ? kThruNoSystem : 0);
}

// The link, when both of its ports are still the open ones; 0 otherwise.
std::uint64_t LiveThru(const Client& c) {
  const std::uint64_t link = c.thru.load(std::memory_order_acquire);
  const auto in = static_cast<std::uint32_t>((link & ~kThruNoSystem) >> 32);
  const auto out = static_cast<std::uint32_t>(link);
  if (link == 0 || in != c.inputSession.load(std::memory_order_acquire) ||
      out != c.outputSession.load(std::memory_order_acquire))
    return 0;
  return link;
}

// The bytes of a message's MIM_DATA word, which the program's own thru would send; 0 for a
// message that comes as anything else.
int ShortLength(const std::uint8_t* bytes, std::size_t size) {
  const int length = ShortMessageLength(bytes[0]);
  return size >= static_cast<std::size_t>(length) ? length : 0;
}

// Into the carry, which has room (TakeInput makes sure): it goes out at its own frame of
// this cycle unless something holds it (WriteCycle).
void PassOn(Client& c, const std::uint8_t* bytes, int length, jack_nframes_t frame) {
  c.carry.Add(bytes, length, frame, c.cycleNumber);
}

// At the start of a cycle: the carry belongs to the open output, and a new link waits until
// the program's own thru of the messages before it has gone out.
void UpdateThru(Client& c, std::uint64_t link) {
  const std::uint32_t outSession = c.outputSession.load(std::memory_order_acquire);
  if (outSession != c.carryOut) {
    c.carryOut = outSession;
    c.carry.Clear();
  }
  if (link != c.lastLink) {
    c.lastLink = link;
    c.handingOver = link != 0;
    c.handoverOutKnown = false;
    c.handoverIn = c.input.tail.load(std::memory_order_relaxed);  // ours: the process thread writes it
  }
  if (!c.handingOver) return;
  if (!c.handoverOutKnown && c.input.head.load(std::memory_order_acquire) >= c.handoverIn) {
    // The delivery thread takes a record off the ring after the program's callback returned.
    c.handoverOut = c.output.tail.load(std::memory_order_acquire);
    c.handoverOutKnown = true;
  }
  if (c.handoverOutKnown && c.output.head.load(std::memory_order_relaxed) >= c.handoverOut) c.handingOver = false;
}

// One message of an incoming event (SplitEvent), at frame `frame` of the cycle.
void TakeMessage(Client& c, const std::uint8_t* bytes, std::size_t size, jack_nframes_t frame, std::uint32_t session,
                 std::uint64_t link) {
  // The event's own frame, not the cycle's: two clocks 1 ms apart get stamps 1 ms apart.
  const std::int64_t frames = c.cycleFrames + frame;
  const auto at = static_cast<std::uint64_t>(frames < 0 ? 0 : frames);
  // Over a link every short message the program gets is passed on here, or left out by the
  // link's rule, as it comes in; its record is marked so that the program leaves its thru
  // alone. One that cannot wait in the carry is dropped as a whole (reported with
  // MIM_MOREDATA), as the program never passes on what it does not get.
  const int length = link != 0 ? ShortLength(bytes, size) : 0;
  const bool passOn = length > 0 && !(bytes[0] >= 0xF0 && (link & kThruNoSystem) != 0);
  if ((!passOn || !c.carry.Full()) &&
      Push(c.input, bytes, static_cast<std::uint32_t>(size), session | (length > 0 ? kLinked : 0), at)) {
    if (passOn) PassOn(c, bytes, length, frame);
    return;
  }
  const std::uint8_t first = bytes[0];
  if (first == 0xF0 || first == 0xF7 || first < 0x80) {
    c.droppedLong.store(true, std::memory_order_release);
  } else if (!c.droppedShort.load(std::memory_order_acquire)) {
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < size && b < 3; ++b) word |= std::uint32_t{bytes[b]} << (8 * b);
    c.droppedWord.store(word, std::memory_order_relaxed);
    c.droppedShort.store(true, std::memory_order_release);
  }
}

// `cycleStart`: the frame at the start of this cycle, as JACK gives it inside the process
// callback (a frame read elsewhere would be the next cycle's when the server runs late).
void TakeInput(Client& c, jack_nframes_t frames, jack_nframes_t cycleStart, std::uint64_t link) {
  void* buffer = jack_port_get_buffer(c.in, frames);
  if (!c.inputOn.load(std::memory_order_acquire)) return;
  const std::uint32_t session = c.inputSession.load(std::memory_order_acquire);
  const std::uint32_t generation = c.startGeneration.load(std::memory_order_acquire);
  if (generation != c.countedGeneration) {
    c.countedGeneration = generation;
    c.cycleFrames = static_cast<std::int32_t>(cycleStart - c.startFrame.load(std::memory_order_relaxed));
  } else {
    c.cycleFrames += static_cast<jack_nframes_t>(cycleStart - c.lastCycleStart);
  }
  c.lastCycleStart = cycleStart;
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  bool any = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    any = true;
    // An event may hold several messages, or one cut short by the next status byte.
    jackcycle::SplitEvent(event.buffer, event.size, [&](const std::uint8_t* bytes, std::size_t size) {
      TakeMessage(c, bytes, size, event.time, session, link);
    });
  }
  if (any) c.inputWake.release();
}

// The output port's buffer and the frame clock of this cycle.
class JackBuffer final : public jackcycle::PortBuffer {
 public:
  explicit JackBuffer(void* buffer) : buffer_(buffer) {}
  std::size_t MaxEventSize() override { return jack_midi_max_event_size(buffer_); }
  bool Write(std::uint32_t offset, const std::uint8_t* data, std::size_t size) override {
    return jack_midi_event_write(buffer_, offset, data, size) == 0;
  }

 private:
  void* buffer_;
};

// The program clock's moments become frames on one line, anchored at a cycle's start (its
// first frame and JACK's time of it, jack_get_cycle_times) and kept while messages flow, so
// that messages meant to be evenly spaced are evenly spaced in frames, the clock of every
// receiver: JACK's estimate of a cycle's time wobbles by a fraction of a millisecond from
// cycle to cycle on a busy machine, and wanders further while the server runs late. The
// line follows the cycles' average: once the port has been idle for kLineIdleMs it moves as
// soon as that average lies more than kLineSlackUs off it; while messages flow only when it
// lies more than kLineBusySlackUs off (the server fell far behind, or ran ahead); a cycle
// further off than kLineJumpUs (a stall) anchors it anew at once.
constexpr std::int64_t kLineSlackUs = 200;
constexpr std::int64_t kLineBusySlackUs = 5000;
constexpr std::int64_t kLineJumpUs = 50000;
constexpr std::int64_t kLineIdleMs = 2000;

class JackCycleClock final : public jackcycle::CycleClock {
 public:
  JackCycleClock(jack_nframes_t frames, std::int64_t cycleFrame, std::int64_t anchorFrame, std::int64_t anchorUs,
                 jack_nframes_t rate)
      : frames_(frames), cycleFrame_(cycleFrame), anchorFrame_(anchorFrame), anchorUs_(anchorUs), rate_(rate) {}
  std::uint32_t Frames() override { return frames_; }
  std::int64_t OffsetOf(std::uint64_t us) override {
    // Rounded down: a message never goes before its moment.
    const std::int64_t scaled = (static_cast<std::int64_t>(us) - anchorUs_) * rate_;
    const std::int64_t since = scaled >= 0 ? scaled / 1000000 : -((-scaled + 999999) / 1000000);
    return anchorFrame_ + since - cycleFrame_;
  }

 private:
  std::int64_t frames_;
  std::int64_t cycleFrame_;
  std::int64_t anchorFrame_;
  std::int64_t anchorUs_;
  std::int64_t rate_;
};

// The cycle's first frame (counted in 64 bits from the first cycle) and the frame line, moved
// when the cycle lies off it. `startUs` is on the program clock.
void FollowFrameLine(Client& c, jack_nframes_t cycleStart, std::int64_t startUs) {
  if (!c.lineAnchored) {
    c.lineAnchored = true;
    c.lineCycleFrame = 0;
  } else {
    c.lineCycleFrame += static_cast<jack_nframes_t>(cycleStart - c.lineLastStart);
  }
  c.lineLastStart = cycleStart;
  const std::int64_t onLineUs = c.lineAnchorUs + (c.lineCycleFrame - c.lineAnchorFrame) * 1000000 / c.sampleRate;
  const std::int64_t off = startUs - onLineUs;
  if (c.lineAnchorUs == 0 || off > kLineJumpUs || off < -kLineJumpUs) {
    c.lineAnchorFrame = c.lineCycleFrame;
    c.lineAnchorUs = startUs;
    c.lineOffUs = 0;
    return;
  }
  c.lineOffUs += (off - c.lineOffUs) / 16;
  const std::int64_t slack = c.lineCycleFrame < c.lineBusyUntil ? kLineBusySlackUs : kLineSlackUs;
  if (c.lineOffUs > slack || c.lineOffUs < -slack) {
    c.lineAnchorUs += c.lineOffUs;
    c.lineOffUs = 0;
  }
}

int Process(jack_nframes_t frames, void* arg) {
  auto& c = *static_cast<Client*>(arg);
  c.cycles.fetch_add(1, std::memory_order_relaxed);
  ++c.cycleNumber;
  jack_nframes_t cycleStart = 0;
  jack_time_t startUs = 0;
  jack_time_t nextUs = 0;
  float periodUs = 0;
  if (jack_get_cycle_times(c.jack, &cycleStart, &startUs, &nextUs, &periodUs) != 0) {
    cycleStart = jack_last_frame_time(c.jack);
    startUs = jack_get_time();
  }
  const jack_nframes_t jackStart = cycleStart;
  cycleStart = c.cycleCounter.Next(jackStart, frames);
  // JACK's time of the cycle it gave, moved to the one counted.
  startUs += static_cast<jack_time_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(cycleStart - jackStart)) *
                                      1000000 / c.sampleRate);
  FollowFrameLine(c, cycleStart, static_cast<std::int64_t>(startUs) - c.jackClockOffsetUs);
  void* out = jack_port_get_buffer(c.out, frames);
  jack_midi_clear_buffer(out);
  const std::uint64_t link = LiveThru(c);
  UpdateThru(c, link);
  TakeInput(c, frames, cycleStart, link);
  JackBuffer buffer(out);
  JackCycleClock clock(frames, c.lineCycleFrame, c.lineAnchorFrame, c.lineAnchorUs, c.sampleRate);
  jackcycle::CycleRules rules;
  rules.session = c.outputSession.load(std::memory_order_acquire);
  rules.cycle = c.cycleNumber;
  rules.holdThru = c.handingOver;
  rules.longSending = c.longSending.load(std::memory_order_acquire);
  const bool taken = jackcycle::WriteCycle(buffer, clock, c.carry, c.output, rules);
  if (taken) c.lineBusyUntil = c.lineCycleFrame + std::int64_t{c.sampleRate} * kLineIdleMs / 1000;
  if (taken && c.outputWaiters.load(std::memory_order_acquire) > 0) c.outputTaken.release();
  return 0;
}

// ---- module state ----

struct State {
  // The members below; taken before a client's jackMutex and the lock of the open ports'
  // shell, never after.
  std::mutex mutex;
  std::shared_ptr<Client> client;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool inputsListed = false;
  bool outputsListed = false;
  std::uint32_t lastSession = 0;
  bool wanted = false;      // this backend is in use: reach the server again whenever it is away
  bool everOpened = false;  // a client was opened in this run: a later one means the server is back
  SteadyClock::time_point lastTry{};

  LayerThread watcher;
  std::counting_semaphore<> watchWake{0};

  // The request thread's queue.
  LayerThread requester;
  std::mutex requestMutex;
  std::condition_variable requestWake;
  std::deque<std::function<void()>> requests;
  std::atomic<int> requestsOpen{0};  // posted and not yet answered
  std::atomic<bool> clientDied{false};
  std::atomic<bool> portsChanged{false};
};

// Never destroyed: delivery, sender and watcher threads may outlive the program's last call.
State& S() {
  static State* state = new State;
  return *state;
}

// libjack's notifications are written as signal handlers would be: flags and a wake-up.
void OnShutdown(jack_status_t, const char*, void* arg) {
  auto& c = *static_cast<Client*>(arg);
  c.alive.store(false, std::memory_order_release);
  c.inputOn.store(false, std::memory_order_release);
  c.inputWake.release();
  c.outputTaken.release();
  S().clientDied.store(true, std::memory_order_release);
  S().watchWake.release();
}

void OnPortRegistration(jack_port_id_t, int, void*) {
  S().portsChanged.store(true, std::memory_order_release);
  S().watchWake.release();
}

void OnPortRename(jack_port_id_t, const char*, const char*, void*) { OnPortRegistration(0, 0, nullptr); }

// A connection of "out" taken away: what JACK had taken until now is what reached it.
void OnPortConnect(jack_port_id_t a, jack_port_id_t b, int connected, void* arg) {
  auto& c = *static_cast<Client*>(arg);
  if (connected != 0 || c.jack == nullptr) return;
  if (jack_port_by_id(c.jack, a) != c.out && jack_port_by_id(c.jack, b) != c.out) return;
  std::uint64_t never = kNever;
  c.outCutAt.compare_exchange_strong(never, c.output.head.load(std::memory_order_acquire));
}

bool Stalled(const Client& c) {
  return c.stalledAt.load(std::memory_order_acquire) == c.cycles.load(std::memory_order_acquire);
}

std::shared_ptr<Client> OpenClient() {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  jack_status_t status{};
  jack_client_t* jack = jack_client_open(ClientName().c_str(), JackNoStartServer, &status);
  if (jack == nullptr) return nullptr;
  std::shared_ptr<Client> c;
  try {
    c = std::make_shared<Client>();
  } catch (const std::bad_alloc&) {
    jack_client_close(jack);
    return nullptr;
  }
  c->jack = jack;
  c->name = jack_get_client_name(jack);
  c->in = jack_port_register(jack, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  c->out = jack_port_register(jack, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (c->in == nullptr || c->out == nullptr) return nullptr;
  c->inName = jack_port_name(c->in);
  c->outName = jack_port_name(c->out);
  c->sampleRate = jack_get_sample_rate(jack);
  c->jackClockOffsetUs = static_cast<std::int64_t>(jack_get_time()) - static_cast<std::int64_t>(NowUs());
  if (c->sampleRate == 0) return nullptr;
  if (jack_set_process_callback(jack, Process, c.get()) != 0) return nullptr;
  jack_on_info_shutdown(jack, OnShutdown, c.get());
  jack_set_port_registration_callback(jack, OnPortRegistration, nullptr);
  jack_set_port_rename_callback(jack, OnPortRename, nullptr);
  jack_set_port_connect_callback(jack, OnPortConnect, c.get());
  if (jack_activate(jack) != 0) return nullptr;
  return c;
}

void CloseJack(Client& c) {
  std::unique_lock<std::shared_mutex> lock(c.jackMutex);
  if (c.jack != nullptr) jack_client_close(c.jack);
  c.jack = nullptr;
}

void WatchLoop(const std::atomic<bool>& quit);

// The live client, opened now when there is none. Mutex held.
std::shared_ptr<Client> ClientLocked(State& s, bool wanted) {
  s.watcher.Start(WatchLoop);
  if (wanted) s.wanted = true;
  if (s.client != nullptr) return s.client->alive.load() ? s.client : nullptr;
  s.lastTry = SteadyClock::now();
  s.client = OpenClient();
  if (s.client != nullptr) s.everOpened = true;
  return s.client;
}

// The server has shut the client down: its ports stay with the program until it closes them
// (they answer kServerStopped), the connection to the server goes now. Once the server has
// gone, libjack deletes every client of the process that is still open when another one is
// opened; so the dead client is closed before the lock that any opening takes is given up.
void LetDeadClientGo() {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.client == nullptr || s.client->alive.load()) return;
    CloseJack(*s.client);
    s.client = nullptr;
    s.inputs.clear();
    s.outputs.clear();
  }
  NotifySystem(kJackBackend, kSysServerStopped);
}

void TryReconnect() {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.wanted || s.client != nullptr || SteadyClock::now() - s.lastTry < kWatchPeriod) return;
    s.lastTry = SteadyClock::now();
  }
  std::shared_ptr<Client> fresh = OpenClient();
  if (fresh == nullptr) return;
  bool back = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.client != nullptr || !s.wanted) return;  // someone else was quicker, or we are not wanted
    s.client = std::move(fresh);
    back = s.everOpened;
    s.everOpened = true;
  }
  NotifySystem(kJackBackend, back ? kSysServerBack : kSysServerStarted);
}

// Whether this process's libjack is PipeWire's (pw-jack puts it first).
bool PipeWireJack() {
  static const bool pipewire = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&jack_client_open), &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "pipewire") != nullptr;
  }();
  return pipewire;
}

// A stalled PipeWire server that no new client reaches has gone: the client is marked dead,
// as JACK's shutdown notification would. (With jackd2 the notification comes, and a client
// opened once the server has gone would take ours along.)
void AskStalledServer(Client& c) {
  if (!PipeWireJack()) return;
  jack_status_t status{};
  jack_client_t* probe = jack_client_open((ClientName() + "-probe").c_str(), JackNoStartServer, &status);
  if (probe != nullptr) {
    jack_client_close(probe);
    return;
  }
  OnShutdown(JackFailure, "", &c);
}

// Marks the client's server stalled once it has run no cycle for kStalledAfter.
void CheckStall(Client& c, std::uint64_t& lastCycles, SteadyClock::time_point& since, bool& asked) {
  const std::uint64_t now = c.cycles.load(std::memory_order_acquire);
  if (now != lastCycles) {
    lastCycles = now;
    since = SteadyClock::now();
    asked = false;
  } else if (SteadyClock::now() - since >= kStalledAfter) {
    c.stalledAt.store(now, std::memory_order_release);
    if (!asked && SteadyClock::now() - since >= kAskStalledAfter && c.alive.load()) {
      asked = true;
      AskStalledServer(c);
    }
  }
}

void WatchLoop(const std::atomic<bool>& quit) {
  State& s = S();
  std::shared_ptr<Client> watched;
  std::uint64_t lastCycles = 0;
  SteadyClock::time_point since = SteadyClock::now();
  bool asked = false;
  while (!quit.load()) {
    (void)s.watchWake.try_acquire_for(kWatchPeriod / 2);
    if (quit.load()) return;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.client != watched) {
        watched = s.client;
        lastCycles = watched != nullptr ? watched->cycles.load() : 0;
        since = SteadyClock::now();
        asked = false;
      }
    }
    if (watched != nullptr) CheckStall(*watched, lastCycles, since, asked);
    if (s.clientDied.exchange(false, std::memory_order_acq_rel)) LetDeadClientGo();
    if (s.portsChanged.exchange(false, std::memory_order_acq_rel)) {
      std::this_thread::sleep_for(kSettleTime);
      s.portsChanged.store(false, std::memory_order_release);
      NotifySystem(kJackBackend, kSysPortsChanged);
    }
    TryReconnect();
  }
}

// ---- requests that wait for the server's answer ----

void RequestLoop(const std::atomic<bool>& quit) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.requestMutex);
  for (;;) {
    s.requestWake.wait(lock, [&] { return quit.load() || !s.requests.empty(); });
    if (s.requests.empty()) return;  // quit, with every request made
    std::function<void()> request = std::move(s.requests.front());
    s.requests.pop_front();
    lock.unlock();
    request();
    s.requestsOpen.fetch_sub(1);
    lock.lock();
  }
}

// Runs `request` on the request thread; true when it was done within kAnswerWait. A stalled
// server, or one that still owes an answer, is not waited for at all.
bool Request(const Client& c, std::function<void()> request) {
  State& s = S();
  const bool wait = !Stalled(c) && s.requestsOpen.load() == 0;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> answered = done->get_future();
  {
    std::lock_guard<std::mutex> lock(s.requestMutex);
    s.requests.emplace_back([request = std::move(request), done] {
      request();
      done->set_value();
    });
    s.requestsOpen.fetch_add(1);
  }
  s.requester.Start(RequestLoop);
  s.requestWake.notify_one();
  return wait && answered.wait_for(kAnswerWait) == std::future_status::ready;
}

// ---- ports ----

// What the opening of a port asked of the server: set by the request thread.
struct Link {
  std::atomic<bool> made{false};    // the opening made the connection (closing takes it away)
  std::atomic<bool> failed{false};  // the server refused it, after the opening went on
};

// One "in" port and one "out" port: the program opens one device of each at a time.
struct InPort final : portcore::InPort {
  std::shared_ptr<Client> client;
  std::string peer;  // the device's port
  std::shared_ptr<Link> link = std::make_shared<Link>();
  std::uint32_t session = 0;
  std::atomic<bool> quit{false};
  std::thread delivery;
  // The delivery thread's own: a sysex that arrives in several events.
  std::vector<std::uint8_t> sysex;
  std::uint32_t sysexStamp = 0;
  bool inSysex = false;
  bool discarding = false;  // the rest of a sysex that passed kHeldLimit

  Result Open(std::uint32_t device) override;
  Result Run() override;
  // The delivery loop fills an added buffer once the callback has returned.
  void Wake() override { client->inputWake.release(); }
  Result Starting() override;
  void Started() override {
    client->inputOn.store(true, std::memory_order_release);
    client->inputWake.release();
  }
  void Stopping() override { client->inputOn.store(false, std::memory_order_release); }
  // What is still in the ring is dropped by the delivery thread, which finds the port stopped.
  void ResetDone() override {
    client->droppedShort.store(false);
    client->droppedLong.store(false);
  }
  void Close() override;
  Result Status() override;
};

// JACK ports have no volume control: OutSetVolume answers kNotSupported.
struct OutPort final : portcore::OutPort {
  std::shared_ptr<Client> client;
  std::string peer;
  std::shared_ptr<Link> link = std::make_shared<Link>();
  std::uint32_t session = 0;

  Result Open(std::uint32_t device) override;
  Result SendShort(std::uint32_t word, int length, std::optional<std::uint64_t> dueUs) override;
  Result Reachable() override { return client->alive.load() ? kNoError : kServerStopped; }
  Result NotesOff() override;
  void Close() override;
  Result Status() override;
};

portcore::Ports& Ports();

// The MIDI ports of the other clients that send (input = true) or take MIDI; none when the
// client is dead.
std::optional<std::vector<std::string>> PeerPorts(Client& c, bool input) {
  std::vector<std::string> names;
  std::shared_lock<std::shared_mutex> lock(c.jackMutex);
  if (c.jack == nullptr || !c.alive.load()) return std::nullopt;
  const char** ports = jack_get_ports(c.jack, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      input ? JackPortIsOutput : JackPortIsInput);
  if (ports == nullptr) return names;
  const std::string ours = c.name + ":";
  for (const char** port = ports; *port != nullptr; ++port) {
    if (std::strncmp(*port, ours.c_str(), ours.size()) != 0) names.emplace_back(*port);
  }
  jack_free(ports);
  return StablePortNames(names, false);
}

// Between JACK's shutdown notification and the watcher letting the dead client go (which
// tells the program kSysServerStopped), a listing keeps what was listed: the ports are not
// gone one by one, the server is, and the program hears so next.
std::uint32_t Relist(bool input) {
  State& s = S();
  std::shared_ptr<Client> c;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    c = ClientLocked(s, true);
    if (c == nullptr && s.client != nullptr && (input ? s.inputsListed : s.outputsListed)) {
      return static_cast<std::uint32_t>((input ? s.inputs : s.outputs).size());
    }
  }
  std::optional<std::vector<std::string>> names;
  if (c != nullptr) names = PeerPorts(*c, input);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (c == nullptr) names.emplace();
  if (names) (input ? s.inputs : s.outputs) = std::move(*names);
  (input ? s.inputsListed : s.outputsListed) = true;
  return static_cast<std::uint32_t>((input ? s.inputs : s.outputs).size());
}

bool ListedName(bool input, std::uint32_t device, std::string& name) {
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    listed = input ? S().inputsListed : S().outputsListed;
  }
  if (!listed) Relist(input);  // opened or asked for before the program listed
  std::lock_guard<std::mutex> lock(S().mutex);
  const std::vector<std::string>& names = input ? S().inputs : S().outputs;
  if (device >= names.size()) return false;
  name = names[device];
  return true;
}

Result DevCaps(bool input, std::uint32_t device, std::string& productName) {
  std::string name;
  if (!ListedName(input, device, name)) return kBadDeviceId;
  productName = name;
  return kNoError;
}

// Connects `from` to `to` on the request thread; `link.made` tells whether this made the
// connection (it may have been there already, made in a patchbay). When the server does not
// answer in time the opening goes on: a refusal that comes later marks the link failed,
// and the program hears of it as of a port that has gone.
Result Connect(const std::shared_ptr<Client>& c, const std::string& from, const std::string& to,
               const std::shared_ptr<Link>& link) {
  {
    std::shared_lock<std::shared_mutex> lock(c->jackMutex);
    if (c->jack == nullptr || !c->alive.load()) return kServerStopped;
    const std::string& peer = from == c->outName ? to : from;
    if (jack_port_by_name(c->jack, peer.c_str()) == nullptr) return kPortGone;
  }
  auto result = std::make_shared<std::atomic<Result>>(kNoError);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const bool inTime = Request(*c, [c, from, to, link, result, answered] {
    Result r = kServerStopped;
    {
      std::shared_lock<std::shared_mutex> lock(c->jackMutex);
      if (c->jack != nullptr && c->alive.load()) {
        const std::string& peer = from == c->outName ? to : from;
        // A client that has registered its port but not yet activated cannot be connected
        // for a moment.
        int code = jack_connect(c->jack, from.c_str(), to.c_str());
        for (int retry = 0; retry < kConnectRetries && code != 0 && code != EEXIST && c->alive.load() &&
                            jack_port_by_name(c->jack, peer.c_str()) != nullptr;
             ++retry) {
          std::this_thread::sleep_for(kConnectRetryWait);
          code = jack_connect(c->jack, from.c_str(), to.c_str());
        }
        link->made.store(code == 0);
        r = code == 0 || code == EEXIST                           ? kNoError
            : jack_port_by_name(c->jack, peer.c_str()) == nullptr ? kPortGone
                                                                  : kError;
      }
    }
    result->store(r);
    if (!answered->exchange(true) || r == kNoError) return;
    // The opening went on without this answer.
    link->failed.store(true);
    NotifySystem(kJackBackend, kSysPortsChanged);
  });
  // Answered in time, or just now: its result; otherwise the request thread reports it.
  if (inTime || answered->exchange(true)) return result->load();
  return kNoError;
}

// Takes away the connection the opening made, after the opening's own request. A peer that
// has left took its connections along.
void Disconnect(const std::shared_ptr<Client>& c, const std::string& from, const std::string& to,
                const std::shared_ptr<Link>& link) {
  Request(*c, [c, from, to, link] {
    std::shared_lock<std::shared_mutex> lock(c->jackMutex);
    if (!link->made.load() || c->jack == nullptr || !c->alive.load()) return;
    const std::string& peer = from == c->outName ? to : from;
    if (jack_port_by_name(c->jack, peer.c_str()) != nullptr) jack_disconnect(c->jack, from.c_str(), to.c_str());
  });
}

// ---- input: the delivery thread ----

// Milliseconds since InStart of an event `frames` after it.
std::uint32_t StampOf(const InPort& port, std::uint64_t frames) {
  return static_cast<std::uint32_t>(frames * 1000 / port.client->sampleRate);
}

// For notices that come with no event of their own.
std::uint32_t NowStamp(const InPort& port) { return portcore::InStamp(port.core); }

std::uint32_t PackWord(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < size && i < 3; ++i) word |= std::uint32_t{bytes[i]} << (8 * i);
  return word;
}

void EndSysex(InPort& port) {
  if (port.inSysex) portcore::HoldSysex(port.core, port.sysex.data(), port.sysex.size(), port.sysexStamp);
  port.sysex.clear();
  port.inSysex = false;
}

void AppendSysex(InPort& port, const std::uint8_t* data, std::size_t size) {
  if (port.sysex.size() + size > portcore::kHeldLimit) {
    port.sysex.clear();
    port.inSysex = false;
    port.discarding = true;
    portcore::NotifyData(port.core, kMimLongError, 0, port.sysexStamp);
    return;
  }
  port.sysex.insert(port.sysex.end(), data, data + size);
}

// One incoming event. A sysex may come in several events, the later ones continuing it with
// data bytes; real-time messages may come between them. Any other status ends it.
void Dispatch(InPort& port, const std::uint8_t* data, std::size_t size, std::uint32_t stamp) {
  portcore::InCore& core = port.core;
  if (!core.started.load(std::memory_order_acquire)) {
    port.sysex.clear();
    port.inSysex = port.discarding = false;
    return;
  }
  const std::uint8_t first = data[0];
  const bool ends = data[size - 1] == 0xF7;
  if (first >= 0xF8) {
    portcore::NotifyData(core, kMimData, first, stamp);
    return;
  }
  if (first == 0xF0) {
    EndSysex(port);
    port.discarding = false;
    port.inSysex = true;
    port.sysexStamp = stamp;
    AppendSysex(port, data, size);
    if (ends) EndSysex(port);
    return;
  }
  if (first < 0x80 || first == 0xF7) {
    if (port.discarding) {
      port.discarding = !ends;
      return;
    }
    if (port.inSysex) {
      AppendSysex(port, data, size);
      if (ends) EndSysex(port);
      return;
    }
    portcore::NotifyData(core, kMimError, PackWord(data, size), stamp);
    return;
  }
  EndSysex(port);
  port.discarding = false;
  const int length = ShortMessageLength(first);
  const bool valid = length > 0 && size >= static_cast<std::size_t>(length);
  portcore::NotifyData(core, valid ? kMimData : kMimError, PackWord(data, size), stamp);
}

// Thru is sent from this thread: a wake-up later than the rest of a JACK period costs a
// period of latency. Where the system allows it (a realtime limit, as audio users have) the
// thread takes the lowest realtime priority, above every ordinary thread and below JACK's.
void RaiseDeliveryPriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void DeliveryLoop(std::shared_ptr<InPort> port) {
  RaiseDeliveryPriority();
  Client& c = *port->client;
  portcore::InCore& core = port->core;
  for (;;) {
    if (port->quit.load(std::memory_order_acquire)) return;
    portcore::DeliverHeld(core);
    // Reported only while the input runs (NotifyData); a drop before a stop is forgotten.
    if (c.droppedShort.exchange(false, std::memory_order_acq_rel) &&
        portcore::NotifyData(core, kMimMoreData, c.droppedWord.load(std::memory_order_relaxed), NowStamp(*port))) {
      continue;
    }
    if (c.droppedLong.exchange(false, std::memory_order_acq_rel) &&
        portcore::NotifyData(core, kMimLongError, 0, NowStamp(*port))) {
      continue;
    }
    RecordHead record;
    const std::uint8_t* data = nullptr;
    if (!Peek(c.input, record, data)) {
      c.inputWake.acquire();
      continue;
    }
    if ((record.session & ~kLinked) == port->session && record.size > 0) {
      const LinkedScope linked((record.session & kLinked) != 0);
      Dispatch(*port, data, record.size, StampOf(*port, record.time));
    }
    Pop(c.input, record);
  }
}

// ---- output: waiting for JACK ----

// Waits until `ready()`; false when the server went, the port is being reset (`core`, may
// be null) or the server has run no cycle for kStallLimit.
template <class Ready>
bool WaitForJack(Client& c, const portcore::OutCore* core, Ready ready) {
  std::uint64_t cycles = c.cycles.load(std::memory_order_relaxed);
  SteadyClock::time_point since = SteadyClock::now();
  c.outputWaiters.fetch_add(1, std::memory_order_acq_rel);
  bool done = false;
  for (;;) {
    if (ready()) {
      done = true;
      break;
    }
    if (!c.alive.load(std::memory_order_acquire) || (core != nullptr && portcore::Aborting(*core)) || Stalled(c)) break;
    const std::uint64_t now = c.cycles.load(std::memory_order_relaxed);
    if (now != cycles) {
      cycles = now;
      since = SteadyClock::now();
    } else if (SteadyClock::now() - since > kStallLimit) {
      break;
    }
    (void)c.outputTaken.try_acquire_for(5ms);
  }
  c.outputWaiters.fetch_sub(1, std::memory_order_acq_rel);
  return done;
}

// Whether "out" is still connected to the device's port `peer` (a local look-up).
bool PeerConnected(Client& c, const std::string& peer) {
  std::shared_lock<std::shared_mutex> lock(c.jackMutex);
  return c.jack != nullptr && c.alive.load() && jack_port_connected_to(c.out, peer.c_str()) != 0;
}

// Push lock held. `dueUs`: the moment on the program clock the message is due at; the process
// thread writes it one period later.
Result PushShort(OutPort& port, const std::uint8_t* bytes, std::uint32_t size, std::uint64_t dueUs) {
  Client& c = *port.client;
  if (!c.alive.load(std::memory_order_acquire)) return kServerStopped;
  if (WaitForJack(c, nullptr, [&] { return Push(c.output, bytes, size, port.session, dueUs); })) return kNoError;
  return c.alive.load() ? kNotReady : kServerStopped;
}

// Waits until JACK has taken everything queued so far.
void WaitUntilTaken(Client& c) {
  const std::uint64_t end = c.output.tail.load(std::memory_order_acquire);
  WaitForJack(c, nullptr, [&] { return c.output.head.load(std::memory_order_acquire) >= end; });
}

// One long message, on the port core's sender thread: its parts are queued while the ring
// has room for them and JACK is not too far behind, and the send ends when JACK has taken
// the last one queued. The push lock is held while parts are queued, so that no other
// message lands between two parts of a sysex. What went out is what JACK took while the
// device's port was connected to "out": a peer that leaves during the send got only what
// JACK had taken when the connection went.
std::uint32_t SendLong(void* context, const MidiHeader& header) {
  auto& port = *static_cast<OutPort*>(context);
  Client& c = *port.client;
  if (header.data == nullptr || header.bufferLength == 0) return 0;
  // Every part carries the message's moment: the first goes out one period after it, the
  // others as soon as JACK takes them.
  const std::uint64_t dueUs = port.core.sendingDueUs;
  struct Part {
    std::uint64_t end;       // ring position after it
    std::uint32_t sentThen;  // bytes of the message out once JACK has taken it
  };
  std::vector<Part> parts;
  // Raised once the push lock is ours (no other sender's message lies between the parts),
  // lowered when the send returns.
  struct Holding {
    Client& c;
    ~Holding() { c.longSending.store(false, std::memory_order_release); }
  } holding{c};
  {
    std::lock_guard<std::mutex> push(c.pushMutex);
    c.longSending.store(true, std::memory_order_release);
    c.outCutAt.store(kNever, std::memory_order_release);
    for (std::uint32_t at = 0; at < header.bufferLength;) {
      const std::uint32_t size = std::min(kEventBytes, header.bufferLength - at);
      const bool queued = WaitForJack(c, &port.core, [&] {
        const std::uint64_t ahead = c.output.tail.load(std::memory_order_relaxed) -
                                    c.output.head.load(std::memory_order_acquire);
        return ahead <= kLongAhead && Push(c.output, header.data + at, size, port.session, dueUs);
      });
      if (!queued) break;
      at += size;
      parts.push_back(Part{c.output.tail.load(std::memory_order_relaxed), at});
    }
  }
  if (parts.empty()) return 0;
  WaitForJack(c, nullptr, [&] { return c.output.head.load(std::memory_order_acquire) >= parts.back().end; });
  std::uint64_t head = c.output.head.load(std::memory_order_acquire);
  if (!PeerConnected(c, port.peer)) head = std::min(head, c.outCutAt.load(std::memory_order_acquire));
  std::uint32_t sent = 0;
  for (const Part& part : parts) {
    if (part.end <= head) sent = part.sentThen;
  }
  return sent;
}

void Interrupt(void* context) { static_cast<OutPort*>(context)->client->outputTaken.release(); }

// ---- opening and closing ----

// Either direction: the device's port connected to ours ("in" takes from it, "out" sends to
// it) and a session of the port's own, which the process thread follows.
template <class Port>
Result OpenPeer(Port& port, bool input, std::uint32_t device) {
  if (!ListedName(input, device, port.peer)) return kBadDeviceId;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::shared_ptr<Client> c = ClientLocked(s, true);
  if (c == nullptr) return kServerStopped;
  if (Ports().AnyOpen(input)) return kAllocated;
  port.client = c;
  const Result r = input ? Connect(c, port.peer, c->inName, port.link) : Connect(c, c->outName, port.peer, port.link);
  if (r != kNoError) return r;
  port.session = ++s.lastSession;
  (input ? c->inputSession : c->outputSession).store(port.session, std::memory_order_release);
  return kNoError;
}

Result InPort::Open(std::uint32_t device) { return OpenPeer(*this, true, device); }

Result InPort::Run() {
  try {
    delivery = std::thread(DeliveryLoop, std::static_pointer_cast<InPort>(shared_from_this()));
  } catch (const std::system_error&) {
    return kNoMemory;
  }
  return kNoError;
}

Result InPort::Starting() {
  Client& c = *client;
  {
    std::shared_lock<std::shared_mutex> lock(c.jackMutex);
    if (c.jack == nullptr || !c.alive.load()) return kServerStopped;
    c.startFrame.store(jack_frame_time(c.jack), std::memory_order_relaxed);
  }
  c.startGeneration.fetch_add(1, std::memory_order_release);
  return kNoError;
}

void InPort::Close() {
  Client& c = *client;
  c.inputOn.store(false, std::memory_order_release);
  quit.store(true, std::memory_order_release);
  c.inputWake.release();
  if (std::this_thread::get_id() == delivery.get_id()) {
    delivery.detach();
  } else if (delivery.joinable()) {
    delivery.join();
  }
  Disconnect(client, peer, c.inName, link);
}

Result OutPort::Open(std::uint32_t device) {
  core.transport = portcore::OutTransport{SendLong, Interrupt, this};
  return OpenPeer(*this, false, device);
}

// Untimed: due now.
Result OutPort::SendShort(std::uint32_t word, int length, std::optional<std::uint64_t> dueUs) {
  const std::uint64_t due = dueUs ? *dueUs : NowUs();
  const std::array<std::uint8_t, 3> bytes = portcore::WordBytes(word);
  std::lock_guard<std::mutex> push(client->pushMutex);
  return PushShort(*this, bytes.data(), static_cast<std::uint32_t>(length), due);
}

// Sustain off (controller 64, value 0) and all notes off (controller 123) go out on all 16
// channels, and the reset returns once JACK has taken them. A port of a server that has gone
// has nothing to silence.
Result OutPort::NotesOff() {
  Client& c = *client;
  if (!c.alive.load()) return kNoError;
  Result result = kNoError;
  {
    std::lock_guard<std::mutex> push(c.pushMutex);
    const std::uint64_t now = NowUs();
    for (std::uint8_t channel = 0; channel < 16 && result == kNoError; ++channel) {
      const std::uint8_t sustainOff[3] = {static_cast<std::uint8_t>(0xB0 | channel), 64, 0};
      const std::uint8_t allNotesOff[3] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
      result = PushShort(*this, sustainOff, 3, now);
      if (result == kNoError) result = PushShort(*this, allNotesOff, 3, now);
    }
  }
  WaitUntilTaken(c);
  return result == kServerStopped ? kNoError : result;
}

// What was sent before the close still goes out; what comes after is dropped by the process
// thread, which no longer finds the port's session.
void OutPort::Close() {
  Client& c = *client;
  WaitUntilTaken(c);
  std::uint32_t open = session;
  c.outputSession.compare_exchange_strong(open, 0, std::memory_order_acq_rel);
  Disconnect(client, c.outName, peer, link);
}

// A port's device is there while the server runs, the peer's port exists and the server
// did not refuse the connection.
Result PeerStatus(Client& c, const std::string& peer, const Link& link) {
  std::shared_lock<std::shared_mutex> lock(c.jackMutex);
  if (c.jack == nullptr || !c.alive.load()) return kServerStopped;
  return jack_port_by_name(c.jack, peer.c_str()) != nullptr && !link.failed.load() ? kNoError : kPortGone;
}

Result InPort::Status() { return PeerStatus(*client, peer, *link); }
Result OutPort::Status() { return PeerStatus(*client, peer, *link); }

portcore::Ports& Ports() {
  static auto* ports = new portcore::Ports({Relist, DevCaps, portcore::NewIn<InPort>, portcore::NewOut<OutPort>},
                                           0x4A00);
  return *ports;
}

// Thru in the process thread. Ports of a client from before the server's return and of one
// from after it cannot be joined.
Result JConnect(Handle in, Handle out, std::uint32_t flags) {
  if ((flags & ~kConnectNoSystem) != 0) return kInvalidFlag;
  auto inPort = std::static_pointer_cast<InPort>(Ports().FindIn(in));
  auto outPort = std::static_pointer_cast<OutPort>(Ports().FindOut(out));
  if (inPort == nullptr || outPort == nullptr) return kInvalidHandle;
  Client& c = *inPort->client;
  if (!c.alive.load() || outPort->client.get() != &c) return kServerStopped;
  c.thru.store(ThruLink(inPort->session, outPort->session, flags), std::memory_order_release);
  return kNoError;
}

// Another backend was chosen: no more reaching for the server; the client goes once no port
// of it is open (a port left open keeps it).
void JDeselected() {
  std::shared_ptr<Client> released;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().wanted = false;
    S().inputsListed = S().outputsListed = false;
    if (!Ports().AnyOpen(true) && !Ports().AnyOpen(false)) released = std::move(S().client);
  }
  if (released != nullptr) Request(*released, [released] { CloseJack(*released); });
}

// The program ends: the watcher first (it may post requests), then the request thread once
// it has made what is queued.
void JEnded() {
  State& s = S();
  s.watcher.Stop(kEndWait, [&] { s.watchWake.release(); });
  s.requester.Stop(kEndWait, [&] {
    std::lock_guard<std::mutex> lock(s.requestMutex);
    s.requestWake.notify_all();
  });
}

}  // namespace

namespace midisys {

bool JackServerAnswers() {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (ClientLocked(S(), false) == nullptr) return false;
  S().wanted = true;
  return true;
}

const Backend kJackBackend = {
    .name = "jack",
    .ports = Ports,
    .connect = JConnect,
    .deselected = JDeselected,
    .ended = JEnded,
    .serverAnswers =
        [] {
          std::lock_guard<std::mutex> lock(S().mutex);
          return ClientLocked(S(), true) != nullptr;
        },
};

}  // namespace midisys
