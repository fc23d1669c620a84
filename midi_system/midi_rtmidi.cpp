// The RtMidi backend: real ports of every RtMidi API that starts on this machine (ALSA and
// JACK on Linux).
//
// Threads. RtMidi calls OnRtMidiInput on its own thread (JACK's process thread for the JACK
// API): there the bytes are only copied and stamped, and a delivery thread of the port calls
// the program's callback with MIM_DATA, MIM_LONGDATA and the error notifications. Each
// output port has the port core's sender thread, which sends long messages and reports
// MOM_DONE. Open and close notifications, and the buffers handed back by InReset, are called
// on the caller's thread inside the call. No lock of the layer is held while a callback of the
// program runs, because the program calls back into the layer from there. A watcher thread
// (WatchLoop) tells the program when the JACK server goes or comes back and when ALSA's ports
// change.
//
// The rules of headers, buffers, held sysex, "still playing" and reset, and the shell of the
// open ports (handles, opening, closing), are the port core's (port_core.h); this file is the
// transport. RtMidi lists the ALSA ports, but they are opened, sent to and read through the
// sequencer itself (alsa_seq.h): RtMidi hands a sysex over whole, which the sequencer cuts or
// drops past about 4 KiB, and keeps an input overrun to itself.
//
// RtMidi reports errors after construction through the error callback set on each object
// (it would print them and throw otherwise); constructors throw RtMidiError when an API
// cannot start. Both end up as result codes here.

#include <RtMidi.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "midi_system/alsa_seq.h"
#include "midi_system/midi_backend.h"
#include "midi_system/port_core.h"

namespace {

using namespace midisys;

// Our JACK and ALSA ports are called so instead of RtMidi's default (the clients take
// ClientName()).
constexpr const char* kPortName = "ORNAVEK";
// Messages waiting for the delivery thread: past this bound a message is dropped and reported
// (MIM_LONGERROR, MIM_MOREDATA). Held sysex has the port core's bound.
constexpr std::size_t kQueueLimit = std::size_t{64} << 20;
// RtMidi's JACK output drops, without a word, a message that does not fit its 16 KiB ring
// buffer, and many JACK clients take events of at most 4096 bytes; a longer sysex is sent as
// several events (RtMidi waits while its ring buffer is full).
constexpr std::size_t kJackEventBytes = 4096;

struct PortRef {
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  std::string name;  // stable name, as listed
};

// The last error RtMidi reported on one object.
struct LastError {
  bool set = false;
  RtMidiError::Type type = RtMidiError::UNSPECIFIED;
};

void RecordError(RtMidiError::Type type, const std::string&, void* user) {
  auto* last = static_cast<LastError*>(user);
  if (type == RtMidiError::DEBUG_WARNING) return;
  last->set = true;
  last->type = type;
}

Result CodeOf(RtMidiError::Type type) {
  switch (type) {
    case RtMidiError::NO_DEVICES_FOUND:
    case RtMidiError::INVALID_DEVICE: return kBadDeviceId;
    case RtMidiError::MEMORY_ERROR: return kNoMemory;
    case RtMidiError::INVALID_PARAMETER: return kInvalidParam;
    case RtMidiError::DRIVER_ERROR: return kNoDriver;
    default: return kError;
  }
}

// The stable names of the ports of one RtMidi object, in its index order (StablePortNames).
template <class Midi>
std::vector<std::string> StableNames(Midi& midi, RtMidi::Api api) {
  std::vector<std::string> raw;
  unsigned int count = midi.getPortCount();
  for (unsigned int i = 0; i < count; ++i) raw.push_back(midi.getPortName(i));
  return StablePortNames(raw, api == RtMidi::LINUX_ALSA);
}

// The sequencer address of a listed ALSA port: RtMidi's own names end with it. Ports come
// and go, so it is looked up at every open.
template <class Midi>
Result AlsaAddress(const std::string& stable, alsaseq::Address& address) {
  Midi midi(RtMidi::LINUX_ALSA, ClientName());
  LastError ignored;
  midi.setErrorCallback(RecordError, &ignored);
  std::vector<std::string> raw;
  unsigned int count = midi.getPortCount();
  for (unsigned int i = 0; i < count; ++i) raw.push_back(midi.getPortName(i));
  std::vector<std::string> names = StablePortNames(raw, true);
  auto found = std::find(names.begin(), names.end(), stable);
  if (found == names.end()) return kBadDeviceId;
  return alsaseq::ParseAddress(raw[static_cast<std::size_t>(found - names.begin())], address) ? kNoError : kBadDeviceId;
}

void QuietJack(const char*) {}

// A JACK client of our own that watches the server. RtMidi's JACK output waits for room in
// its ring for ever once the server is gone, so sends to JACK ports stop when it goes; a
// port opened on an earlier server (generation) stays stopped when a new one comes. It
// takes part in the server's cycles only to count them (long messages are paced by them)
// and hears the server's port registrations.
std::mutex gJackWatchMutex;
jack_client_t* gJackWatch = nullptr;
std::atomic<bool> gJackGone{false};
std::atomic<std::uint32_t> gJackGeneration{0};
std::atomic<std::uint64_t> gJackCycles{0};
std::atomic<bool> gJackPortsChanged{false};

int CountJackCycle(jack_nframes_t, void*) {
  gJackCycles.fetch_add(1, std::memory_order_release);
  return 0;
}

void OnJackPortRegistration(jack_port_id_t, int, void*) { gJackPortsChanged = true; }

// Open ports with a JACK client of RtMidi's. Once the server has gone, libjack deletes every
// client of the process that is still open when another client is opened, and the port's own
// close later crashes on it; so no client is opened while one of these is left.
std::atomic<int> gOpenJackPorts{0};

// Written as a signal handler would be (libjack's rule): one atomic store.
void OnJackShutdown(void*) { gJackGone = true; }

// Also tells whether a server runs at all: started without one, RtMidi's JACK client makes
// libjack and RtMidi print complaints and leaks a buffer at every listing.
bool JackServerRunning() {
  std::lock_guard<std::mutex> lock(gJackWatchMutex);
  if (gJackWatch != nullptr && !gJackGone) return true;
  if (gJackWatch != nullptr && gOpenJackPorts.load() > 0) return false;  // see gOpenJackPorts
  if (gJackWatch != nullptr) jack_client_close(gJackWatch);
  jack_set_error_function(QuietJack);
  jack_set_info_function(QuietJack);
  jack_status_t status{};
  gJackWatch = jack_client_open((ClientName() + "-watch").c_str(), JackNoStartServer, &status);
  if (gJackWatch == nullptr) return false;
  jack_on_shutdown(gJackWatch, OnJackShutdown, nullptr);
  jack_set_process_callback(gJackWatch, CountJackCycle, nullptr);
  jack_set_port_registration_callback(gJackWatch, OnJackPortRegistration, nullptr);
  jack_activate(gJackWatch);
  gJackGeneration.fetch_add(1);
  gJackGone = false;
  return true;
}

// The APIs whose ports are listed. Without an ALSA sequencer device, RtMidi and alsa-lib would
// both print complaints while the constructor throws; such a machine simply has no ALSA ports.
bool Listed(RtMidi::Api api) {
  if (api == RtMidi::LINUX_ALSA) return AlsaSequencerExists();
  return api == RtMidi::UNIX_JACK && JackServerRunning();
}

template <class Midi>
std::vector<PortRef> ListPorts(bool alsaOnly = false) {
  std::vector<PortRef> ports;
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (RtMidi::Api api : apis) {
    if (alsaOnly && api != RtMidi::LINUX_ALSA) continue;
    if (!Listed(api)) continue;
    try {
      Midi midi(api, ClientName());
      LastError ignored;
      midi.setErrorCallback(RecordError, &ignored);
      for (std::string& name : StableNames(midi, api)) {
        if (!name.empty()) ports.push_back(PortRef{api, std::move(name)});
      }
    } catch (const RtMidiError&) {
      // This API does not start here (no ALSA sequencer, say): it simply has no ports.
    }
  }
  return ports;
}

// ---- input ----

// One message in the ring below. Short messages travel inside their slot, so the common case
// allocates nothing on RtMidi's thread; longer ones (sysex) in a block of their own.
struct Slot {
  std::uint32_t stamp = 0;
  std::uint32_t size = 0;
  std::uint8_t bytes[3] = {};
  std::vector<std::uint8_t>* longBytes = nullptr;  // size > 3
};

// From RtMidi's thread (one producer) to the delivery thread (one consumer) without a lock:
// for the JACK API RtMidi's thread is JACK's process thread, often of realtime priority, and
// it must never wait for a thread that may have been preempted while holding a lock (the
// server would count an xrun and drop the cycle's MIDI).
struct IncomingRing {
  static constexpr std::size_t kSlots = 8192;  // a power of two
  std::array<Slot, kSlots> slots{};
  std::atomic<std::size_t> head{0};  // next to pop; written by the consumer
  std::atomic<std::size_t> tail{0};  // next to push; written by the producer
};

bool Push(IncomingRing& ring, const Slot& slot) {
  std::size_t tail = ring.tail.load(std::memory_order_relaxed);
  if (tail - ring.head.load(std::memory_order_acquire) == IncomingRing::kSlots) return false;
  ring.slots[tail & (IncomingRing::kSlots - 1)] = slot;
  ring.tail.store(tail + 1, std::memory_order_release);
  return true;
}

bool Pop(IncomingRing& ring, Slot& slot) {
  std::size_t head = ring.head.load(std::memory_order_relaxed);
  if (head == ring.tail.load(std::memory_order_acquire)) return false;
  slot = ring.slots[head & (IncomingRing::kSlots - 1)];
  ring.head.store(head + 1, std::memory_order_release);
  return true;
}

struct InPort final : portcore::InPort {
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  std::string name;                  // as listed
  std::uint32_t jackGeneration = 0;  // the JACK server it was opened on
  LastError lastError;

  IncomingRing incoming;
  std::atomic<std::size_t> incomingBytes{0};
  std::atomic<bool> droppedShort{false};  // to be reported with MIM_MOREDATA
  std::atomic<std::uint32_t> droppedWord{0};
  std::atomic<bool> droppedLong{false};  // to be reported with MIM_LONGERROR
  // Released after every change the delivery thread must look at; counting, so no wake-up
  // is lost, and releasing never blocks.
  std::counting_semaphore<> wake{0};

  std::atomic<bool> quit{false};
  std::thread delivery;
  // Last, so that they go first: their threads call into the members above. One of them is
  // open: the sequencer's for ALSA ports, RtMidi's for the others.
  std::unique_ptr<RtMidiIn> midi;
  std::unique_ptr<alsaseq::Input> alsa;

  ~InPort() override {
    alsa.reset();
    midi.reset();
    Slot slot;
    while (Pop(incoming, slot)) delete slot.longBytes;
  }

  Result Open(std::uint32_t device) override;
  Result Run() override;
  void Wake() override { wake.release(); }
  // What is still in the ring is dropped by the delivery thread, which finds the port stopped.
  void ResetDone() override {
    droppedShort.store(false);
    droppedLong.store(false);
  }
  void Close() override;
  Result Status() override;
};

// The transport's thread (RtMidi's, or the sequencer input's): copy, stamp, queue. Nothing
// else happens here, and no lock is taken.
void QueueIncoming(void* user, const std::uint8_t* bytes, std::size_t size) {
  auto* port = static_cast<InPort*>(user);
  if (size == 0 || !port->core.started.load(std::memory_order_acquire)) return;
  std::uint32_t stamp = portcore::InStamp(port->core);
  bool queued = false;
  if (port->incomingBytes.load(std::memory_order_relaxed) + size <= kQueueLimit) {
    Slot slot;
    slot.stamp = stamp;
    slot.size = static_cast<std::uint32_t>(size);
    if (size <= 3) {
      std::copy(bytes, bytes + size, slot.bytes);
    } else {
      try {
        slot.longBytes = new std::vector<std::uint8_t>(bytes, bytes + size);
      } catch (const std::bad_alloc&) {
        slot.longBytes = nullptr;  // reported below like a full queue
      }
    }
    if (size <= 3 || slot.longBytes != nullptr) {
      port->incomingBytes.fetch_add(size, std::memory_order_relaxed);
      queued = Push(port->incoming, slot);
      if (!queued) {
        port->incomingBytes.fetch_sub(size, std::memory_order_relaxed);
        delete slot.longBytes;
      }
    }
  }
  if (!queued) {
    if (bytes[0] == 0xF0) {
      port->droppedLong.store(true, std::memory_order_release);
    } else if (!port->droppedShort.load(std::memory_order_acquire)) {
      std::uint32_t word = 0;
      for (std::size_t i = 0; i < size && i < 3; ++i) word |= std::uint32_t{bytes[i]} << (8 * i);
      port->droppedWord.store(word, std::memory_order_relaxed);
      port->droppedShort.store(true, std::memory_order_release);
    }
  }
  port->wake.release();
}

void OnRtMidiInput(double, std::vector<unsigned char>* message, void* user) {
  if (message != nullptr) QueueIncoming(user, message->data(), message->size());
}

// The sequencer dropped input that came faster than it was read: told like a full queue.
void OnAlsaInputLost(void* user) {
  auto* port = static_cast<InPort*>(user);
  if (!port->core.started.load(std::memory_order_acquire)) return;
  if (!port->droppedShort.load(std::memory_order_acquire)) {
    port->droppedWord.store(0, std::memory_order_relaxed);
    port->droppedShort.store(true, std::memory_order_release);
  }
  port->wake.release();
}

// A short message as the program sees it: status + d1 * 256 + d2 * 65536. False (and the
// bytes packed all the same) for a stray data byte, a lone 0xF7 or a message cut short.
bool ShortWord(const std::uint8_t* bytes, std::size_t size, std::uint32_t& word) {
  word = 0;
  for (std::size_t i = 0; i < size && i < 3; ++i) word |= std::uint32_t{bytes[i]} << (8 * i);
  int length = ShortMessageLength(bytes[0]);
  return length > 0 && size >= static_cast<std::size_t>(length);
}

// Thru is sent from the delivery thread: a wake-up late by more than the rest of a JACK period
// costs a period of latency. Where the system allows it (a realtime limit, as audio users
// have) the thread takes the lowest realtime priority, above every ordinary thread and below
// JACK's own; elsewhere it stays as it is.
void RaiseDeliveryPriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void DeliveryLoop(std::shared_ptr<InPort> port) {
  RaiseDeliveryPriority();
  portcore::InCore& core = port->core;
  for (;;) {
    if (port->quit.load(std::memory_order_acquire)) return;
    portcore::DeliverHeld(core);
    // Reported only while the input runs (NotifyData); a drop before a stop is forgotten.
    if (port->droppedShort.exchange(false, std::memory_order_acq_rel) &&
        portcore::NotifyData(core, kMimMoreData, port->droppedWord.load(std::memory_order_relaxed),
                             portcore::InStamp(core))) {
      continue;
    }
    if (port->droppedLong.exchange(false, std::memory_order_acq_rel) &&
        portcore::NotifyData(core, kMimLongError, 0, portcore::InStamp(core))) {
      continue;
    }
    Slot slot;
    if (!Pop(port->incoming, slot)) {
      port->wake.acquire();
      continue;
    }
    port->incomingBytes.fetch_sub(slot.size, std::memory_order_relaxed);
    std::unique_ptr<std::vector<std::uint8_t>> longBytes(slot.longBytes);
    // A message that arrived before a stop or reset is dropped by the core.
    const std::uint8_t* bytes = longBytes != nullptr ? longBytes->data() : slot.bytes;
    if (bytes[0] == 0xF0) {
      portcore::HoldSysex(core, bytes, slot.size, slot.stamp);
      continue;
    }
    std::uint32_t word = 0;
    bool valid = ShortWord(bytes, slot.size, word);
    portcore::NotifyData(core, valid ? kMimData : kMimError, word, slot.stamp);
  }
}

// ---- output ----

// No RtMidi port has a volume control: OutSetVolume answers kNotSupported.
struct OutPort final : portcore::OutPort {
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  std::string name;                       // as listed
  std::uint32_t jackGeneration = 0;       // the JACK server it was opened on
  std::unique_ptr<RtMidiOut> midi;        // JACK ports
  std::unique_ptr<alsaseq::Output> alsa;  // ALSA ports
  std::mutex sendMutex;                   // one sender at a time; guards lastError too
  LastError lastError;

  Result Open(std::uint32_t device) override;
  Result SendShort(std::uint32_t word, int length, std::optional<std::uint64_t>) override;
  Result NotesOff() override;
  void Close() override;
  Result Status() override;
};

bool ServerGone(const OutPort& port) {
  return port.api == RtMidi::UNIX_JACK && (gJackGone || port.jackGeneration != gJackGeneration.load());
}

// Sends with the send lock held; the result code of what RtMidi reported.
Result SendLocked(OutPort& port, const std::uint8_t* bytes, std::size_t size) {
  if (ServerGone(port)) return kServerStopped;
  if (port.alsa != nullptr) return port.alsa->SendShort(bytes, size);
  port.lastError.set = false;
  try {
    port.midi->sendMessage(bytes, size);
  } catch (const RtMidiError& error) {
    return CodeOf(error.getType());
  }
  return port.lastError.set ? CodeOf(port.lastError.type) : kNoError;
}

// RtMidi's JACK output spins until its 16 KiB ring has room, for ever once the server has
// gone; its process callback empties the ring every cycle. So at most this many parts are
// handed over in one go, and the next go waits until the server has run kJackPaceCycles
// cycles (then RtMidi's cycle has certainly emptied the ring), or gives up with the server.
constexpr std::size_t kJackPartsAtOnce = 3;
constexpr std::uint64_t kJackPaceCycles = 3;
constexpr auto kJackStallLimit = std::chrono::seconds(1);

// False when the server went or ran no cycle for kJackStallLimit.
bool WaitForJackCycles(const OutPort& port, std::uint64_t from) {
  const auto until = std::chrono::steady_clock::now() + kJackStallLimit;
  while (gJackCycles.load(std::memory_order_acquire) < from + kJackPaceCycles) {
    if (ServerGone(port) || portcore::Aborting(port.core) || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One long message, on the port core's sender thread. The send lock is held throughout, so
// that no short message from another thread lands in the middle of a sysex sent in parts; a
// reset stops it between two parts. Parts RtMidi took count as sent: what it does with them
// after that is not known here. The sequencer's parts go out once their receivers have room.
std::uint32_t SendLong(void* context, const MidiHeader& header) {
  auto& port = *static_cast<OutPort*>(context);
  if (header.data == nullptr || header.bufferLength == 0) return 0;
  std::lock_guard<std::mutex> send(port.sendMutex);
  if (port.alsa != nullptr) {
    Result ignored = kNoError;
    auto aborting = [](const void* core) { return portcore::Aborting(*static_cast<const portcore::OutCore*>(core)); };
    return static_cast<std::uint32_t>(
        port.alsa->SendLong(header.data, header.bufferLength, aborting, &port.core, ignored));
  }
  const bool jack = port.api == RtMidi::UNIX_JACK;
  std::size_t part = jack ? kJackEventBytes : header.bufferLength;
  std::uint32_t sent = 0;
  std::uint64_t goStart = gJackCycles.load(std::memory_order_acquire);
  std::size_t inGo = 0;
  for (std::size_t at = 0; at < header.bufferLength; at += part) {
    if (portcore::Aborting(port.core)) break;
    if (jack && inGo == kJackPartsAtOnce) {
      if (!WaitForJackCycles(port, goStart)) break;
      goStart = gJackCycles.load(std::memory_order_acquire);
      inGo = 0;
    }
    ++inGo;
    const std::size_t size = std::min<std::size_t>(part, header.bufferLength - at);
    if (SendLocked(port, header.data + at, size) != kNoError) break;
    sent += static_cast<std::uint32_t>(size);
  }
  return sent;
}

// ---- module state ----

struct State {
  std::mutex mutex;
  std::vector<PortRef> inputs;
  std::vector<PortRef> outputs;
  bool inputsListed = false;
  bool outputsListed = false;
};

// Never destroyed: delivery and worker threads may outlive the program's last call.
State& S() {
  static State* state = new State;
  return *state;
}

// Watches what the program cannot hear from RtMidi: the JACK server going and coming back
// (through the watch client), and ALSA ports coming and going (a listing every two seconds;
// RtMidi offers no announcements). Only while this backend is the current one.
// Never destroyed, like the state: the watcher may still run at the program's exit.
LayerThread& Watcher() {
  static auto* watcher = new LayerThread;
  return *watcher;
}
// Never destroyed either: a watcher still waiting at the exit would hold up the destruction
// of its condition variable for good.
struct WatchWake {
  std::mutex mutex;
  std::condition_variable cv;
};
WatchWake& Wake() {
  static auto* wake = new WatchWake;
  return *wake;
}

void WatchLoop(const std::atomic<bool>& quit) {
  constexpr auto kRound = std::chrono::milliseconds(250);
  constexpr int kAlsaRounds = 8;
  bool jackWas = JackServerRunning();
  bool jackSeen = jackWas || gJackGeneration.load() > 0;
  std::vector<std::string> alsaWas;
  bool alsaListed = false;
  for (int round = 0;; ++round) {
    {
      std::unique_lock<std::mutex> lock(Wake().mutex);
      if (Wake().cv.wait_for(lock, kRound, [&] { return quit.load(); })) return;
    }
    if (!IsCurrentBackend(kRtMidiBackend)) {
      alsaListed = false;
      continue;
    }
    const bool jackNow = JackServerRunning();
    if (jackWas != jackNow) {
      // Back only when it was here before in this run.
      NotifySystem(kRtMidiBackend, !jackNow ? kSysServerStopped : jackSeen ? kSysServerBack : kSysServerStarted);
    }
    jackSeen = jackSeen || jackNow;
    jackWas = jackNow;
    if (gJackPortsChanged.exchange(false)) NotifySystem(kRtMidiBackend, kSysPortsChanged);
    if (round % kAlsaRounds != 0 || !Listed(RtMidi::LINUX_ALSA)) continue;
    std::vector<std::string> alsaNow;
    for (const PortRef& ref : ListPorts<RtMidiIn>(true)) alsaNow.push_back("in " + ref.name);
    for (const PortRef& ref : ListPorts<RtMidiOut>(true)) alsaNow.push_back("out " + ref.name);
    if (alsaListed && alsaNow != alsaWas) NotifySystem(kRtMidiBackend, kSysPortsChanged);
    alsaWas = std::move(alsaNow);
    alsaListed = true;
  }
}

void StartWatching() { Watcher().Start(WatchLoop); }

void REnded() {
  Watcher().Stop(std::chrono::milliseconds(300), [] {
    std::lock_guard<std::mutex> lock(Wake().mutex);
    Wake().cv.notify_all();
  });
}

// Lists the ports of one direction anew; the number listed.
std::uint32_t Relist(bool input) {
  StartWatching();
  State& s = S();
  std::vector<PortRef> ports = input ? ListPorts<RtMidiIn>() : ListPorts<RtMidiOut>();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<PortRef>& listed = input ? s.inputs : s.outputs;
  listed = std::move(ports);
  (input ? s.inputsListed : s.outputsListed) = true;
  return static_cast<std::uint32_t>(listed.size());
}

bool ListedRef(bool input, std::uint32_t device, PortRef& ref) {
  State& s = S();
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    listed = input ? s.inputsListed : s.outputsListed;
  }
  // Opened or asked for before the program listed: list now.
  if (!listed) Relist(input);
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::vector<PortRef>& ports = input ? s.inputs : s.outputs;
  if (device >= ports.size()) return false;
  ref = ports[device];
  return true;
}

Result DevCaps(bool input, std::uint32_t device, std::string& productName) {
  PortRef ref;
  if (!ListedRef(input, device, ref)) return kBadDeviceId;
  productName = ref.name;
  return kNoError;
}

// ---- opening and closing ----

// Opens the RtMidi port listed as `ref`; `prepare` readies it just before.
template <class Midi, class Prepare>
Result OpenMidi(const PortRef& ref, std::unique_ptr<Midi>& midi, LastError& lastError, Prepare prepare) {
  midi = std::make_unique<Midi>(ref.api, ClientName());
  midi->setErrorCallback(RecordError, &lastError);
  // Ports come and go: the listed name is looked up again, its index may have changed.
  std::vector<std::string> names = StableNames(*midi, ref.api);
  auto found = std::find(names.begin(), names.end(), ref.name);
  if (found == names.end()) return kBadDeviceId;
  prepare(*midi);
  midi->openPort(static_cast<unsigned int>(found - names.begin()), kPortName);
  if (!midi->isPortOpen()) return lastError.set ? CodeOf(lastError.type) : kError;
  return kNoError;
}

Result InPort::Open(std::uint32_t device) {
  PortRef ref;
  if (!ListedRef(true, device, ref)) return kBadDeviceId;
  try {
    if (ref.api == RtMidi::LINUX_ALSA) {
      alsaseq::Address address;
      if (Result r = AlsaAddress<RtMidiIn>(ref.name, address); r != kNoError) return r;
      Result opened = kNoError;
      alsa = alsaseq::Input::Open(ClientName(), kPortName, address, QueueIncoming, OnAlsaInputLost, this, opened);
      if (alsa == nullptr) return opened;
    } else if (Result r = OpenMidi(ref, midi, lastError,
                                   [this](RtMidiIn& in) {
                                     // Sysex, clock and active sensing are ignored unless asked for.
                                     in.ignoreTypes(false, false, false);
                                     in.setCallback(OnRtMidiInput, this);
                                   });
               r != kNoError) {
      return r;
    }
  } catch (const RtMidiError& error) {
    return CodeOf(error.getType());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  api = ref.api;
  name = ref.name;
  jackGeneration = gJackGeneration.load();
  if (ref.api == RtMidi::UNIX_JACK) ++gOpenJackPorts;
  return kNoError;
}

Result InPort::Run() {
  delivery = std::thread(DeliveryLoop, std::static_pointer_cast<InPort>(shared_from_this()));
  return kNoError;
}

void InPort::Close() {
  // Closing waits for the transport's thread, which may wait for the port's lock: not held here.
  alsa.reset();
  try {
    if (midi != nullptr) midi->closePort();
    midi.reset();
  } catch (const RtMidiError&) {
    midi.reset();
  }
  if (api == RtMidi::UNIX_JACK) --gOpenJackPorts;
  quit.store(true, std::memory_order_release);
  wake.release();
  if (std::this_thread::get_id() == delivery.get_id()) {
    delivery.detach();
  } else if (delivery.joinable()) {
    delivery.join();
  }
}

Result OutPort::Open(std::uint32_t device) {
  PortRef ref;
  if (!ListedRef(false, device, ref)) return kBadDeviceId;
  // The port of a server that has gone away since the listing.
  if (ref.api == RtMidi::UNIX_JACK && !JackServerRunning()) return kServerStopped;
  core.transport = portcore::OutTransport{SendLong, nullptr, this};
  api = ref.api;
  name = ref.name;
  jackGeneration = gJackGeneration.load();
  try {
    if (ref.api == RtMidi::LINUX_ALSA) {
      alsaseq::Address address;
      if (Result r = AlsaAddress<RtMidiOut>(ref.name, address); r != kNoError) return r;
      Result opened = kNoError;
      alsa = alsaseq::Output::Open(ClientName(), kPortName, address, opened);
      if (alsa == nullptr) return opened;
    } else if (Result r = OpenMidi(ref, midi, lastError, [](RtMidiOut&) {}); r != kNoError) {
      return r;
    }
  } catch (const RtMidiError& error) {
    return CodeOf(error.getType());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  if (ref.api == RtMidi::UNIX_JACK) ++gOpenJackPorts;
  return kNoError;
}

Result OutPort::SendShort(std::uint32_t word, int length, std::optional<std::uint64_t>) {
  const std::array<std::uint8_t, 3> bytes = portcore::WordBytes(word);
  std::lock_guard<std::mutex> send(sendMutex);
  return SendLocked(*this, bytes.data(), static_cast<std::size_t>(length));
}

// Sustain off (controller 64, value 0) and all notes off (controller 123) on all 16
// channels. The port of a JACK server that has gone has nothing left to silence.
Result OutPort::NotesOff() {
  std::lock_guard<std::mutex> send(sendMutex);
  if (ServerGone(*this)) return kNoError;
  Result result = kNoError;
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    const std::uint8_t sustainOff[3] = {static_cast<std::uint8_t>(0xB0 | channel), 64, 0};
    const std::uint8_t allNotesOff[3] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
    Result sent = SendLocked(*this, sustainOff, 3);
    if (sent == kNoError) sent = SendLocked(*this, allNotesOff, 3);
    if (sent != kNoError) result = sent;
  }
  return result;
}

void OutPort::Close() {
  {
    std::lock_guard<std::mutex> send(sendMutex);
    alsa.reset();
    try {
      if (midi != nullptr) midi->closePort();
    } catch (const RtMidiError&) {
    }
    midi.reset();
  }
  if (api == RtMidi::UNIX_JACK) --gOpenJackPorts;
}

// A JACK port of a server that has gone, or whose device's port has left; ALSA ports are
// found gone by their listing.
Result JackPortStatus(RtMidi::Api api, std::uint32_t generation, const std::string& name) {
  if (api != RtMidi::UNIX_JACK) return kNoError;
  std::lock_guard<std::mutex> lock(gJackWatchMutex);
  if (gJackGone || generation != gJackGeneration.load() || gJackWatch == nullptr) return kServerStopped;
  return jack_port_by_name(gJackWatch, name.c_str()) != nullptr ? kNoError : kPortGone;
}

Result InPort::Status() { return JackPortStatus(api, jackGeneration, name); }
Result OutPort::Status() { return JackPortStatus(api, jackGeneration, name); }

portcore::Ports& Ports() {
  static auto* ports = new portcore::Ports({Relist, DevCaps, portcore::NewIn<InPort>, portcore::NewOut<OutPort>},
                                           0x5200);
  return *ports;
}

}  // namespace

namespace midisys {

bool AlsaSequencerExists() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

const Backend kRtMidiBackend = {
    .name = "rtmidi",
    .ports = Ports,
    .ended = REnded,
    .serverAnswers = [] { return AlsaSequencerExists() || JackServerRunning(); },
};

}  // namespace midisys
