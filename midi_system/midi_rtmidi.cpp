// The RtMidi backend: real ports of every RtMidi API that starts on this machine (ALSA and
// JACK on Linux).
//
// Threads. RtMidi calls OnRtMidiInput on its own thread (JACK's process thread for the JACK
// API): there the bytes are only copied and stamped, and a delivery thread of the port calls
// the program's callback with MIM_DATA, MIM_LONGDATA and the error notifications. Each
// output port has a worker thread that sends long messages and reports MOM_DONE. Open and
// close notifications, and the buffers handed back by InReset, are called on the caller's
// thread inside the call. No lock of the layer is held while a callback of the program runs,
// because the program calls back into the layer from there.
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
#include <chrono>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <set>
#include <thread>
#include <vector>

#include "midi_system/midi_backend.h"

namespace {

using namespace midisys;
using Clock = std::chrono::steady_clock;

// Our JACK and ALSA clients and ports are called so instead of RtMidi's defaults.
constexpr const char* kClientName = "ORNAVEK";

std::mutex gClientNameMutex;
std::string gClientName = kClientName;

std::string ClientName() {
  std::lock_guard<std::mutex> lock(gClientNameMutex);
  return gClientName;
}
// Sysex waiting for the program's buffer, and messages waiting for the delivery thread: past
// these bounds a message is dropped and reported (MIM_LONGERROR, MIM_MOREDATA).
constexpr std::size_t kHeldLimit = std::size_t{64} << 20;
constexpr std::size_t kQueueLimit = std::size_t{64} << 20;
// RtMidi's JACK output drops, without a word, a message that does not fit its 16 KiB ring
// buffer, and many JACK clients take events of at most 4096 bytes; a longer sysex is sent as
// several events (RtMidi waits while its ring buffer is full). ALSA takes messages whole.
constexpr std::size_t kJackEventBytes = 4096;
constexpr std::uint32_t kOpenFlags = kCallbackFunction | kMidiIoStatus;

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
    case RtMidiError::INVALID_DEVICE:
      return kBadDeviceId;
    case RtMidiError::MEMORY_ERROR:
      return kNoMemory;
    case RtMidiError::INVALID_PARAMETER:
      return kInvalidParam;
    case RtMidiError::DRIVER_ERROR:
      return kNoDriver;
    default:
      return kError;
  }
}

std::string StableName(RtMidi::Api api, const std::string& raw) {
  return api == RtMidi::LINUX_ALSA ? StripAlsaPortNumbers(raw) : raw;
}

// The stable names of the ports of one RtMidi object, in its index order. Two ports with the
// same name (two devices of one model) are told apart by " (2)", " (3)", ... in that order.
template <class Midi>
std::vector<std::string> StableNames(Midi& midi, RtMidi::Api api) {
  std::vector<std::string> names;
  unsigned int count = midi.getPortCount();
  for (unsigned int i = 0; i < count; ++i) {
    std::string name = StableName(api, midi.getPortName(i));
    int same = 1;
    for (const std::string& earlier : names) {
      if (earlier == name || earlier.rfind(name + " (", 0) == 0) ++same;
    }
    if (same > 1) name += " (" + std::to_string(same) + ")";
    names.push_back(name);
  }
  return names;
}

void QuietJack(const char*) {}

// A JACK client of our own that watches the server. RtMidi's JACK output waits for room in
// its ring for ever once the server is gone, so sends to JACK ports stop when it goes.
std::mutex gJackWatchMutex;
jack_client_t* gJackWatch = nullptr;
std::atomic<bool> gJackGone{false};

void OnJackShutdown(void*) { gJackGone = true; }

// Also tells whether a server runs at all: started without one, RtMidi's JACK client makes
// libjack and RtMidi print complaints and leaks a buffer at every listing.
bool JackServerRunning() {
  std::lock_guard<std::mutex> lock(gJackWatchMutex);
  if (gJackWatch != nullptr && !gJackGone) return true;
  if (gJackWatch != nullptr) jack_client_close(gJackWatch);
  jack_set_error_function(QuietJack);
  jack_set_info_function(QuietJack);
  jack_status_t status{};
  gJackWatch = jack_client_open((ClientName() + "-watch").c_str(), JackNoStartServer, &status);
  if (gJackWatch == nullptr) return false;
  // Never activated: it takes no part in the server's cycles, it only hears the shutdown.
  jack_on_shutdown(gJackWatch, OnJackShutdown, nullptr);
  gJackGone = false;
  return true;
}

// The APIs whose ports are listed. Without an ALSA sequencer device, RtMidi and alsa-lib would
// both print complaints while the constructor throws; such a machine simply has no ALSA ports.
bool Listed(RtMidi::Api api) {
  if (api == RtMidi::LINUX_ALSA) return access("/dev/snd/seq", R_OK | W_OK) == 0;
  return api == RtMidi::UNIX_JACK && JackServerRunning();
}

template <class Midi>
std::vector<PortRef> ListPorts() {
  std::vector<PortRef> ports;
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (RtMidi::Api api : apis) {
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

struct Incoming {
  std::vector<std::uint8_t> bytes;
  std::uint32_t stamp = 0;
};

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

struct InPort {
  Handle handle = 0;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  LastError lastError;
  std::atomic<bool> started{false};
  std::atomic<std::int64_t> startNs{0};

  IncomingRing incoming;
  std::atomic<std::size_t> incomingBytes{0};
  std::atomic<bool> droppedShort{false};  // to be reported with MIM_MOREDATA
  std::atomic<std::uint32_t> droppedWord{0};
  std::atomic<bool> droppedLong{false};   // to be reported with MIM_LONGERROR
  // Released after every change the delivery thread must look at; counting, so no wake-up
  // is lost, and releasing never blocks.
  std::counting_semaphore<> wake{0};

  std::mutex mutex;  // the members below; never taken by RtMidi's thread
  std::condition_variable idle;
  std::deque<MidiHeader*> buffers;
  std::deque<Incoming> held;      // whole sysex messages waiting for a buffer
  std::size_t heldOffset = 0;
  std::size_t heldBytes = 0;
  bool quit = false;
  bool busy = false;              // the delivery thread is inside a callback
  std::thread delivery;
  // Last, so that it goes first: RtMidi's thread calls into the members above.
  std::unique_ptr<RtMidiIn> midi;

  ~InPort() {
    midi.reset();
    Slot slot;
    while (Pop(incoming, slot)) delete slot.longBytes;
  }
};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::uint32_t StampOf(const InPort& port) {
  return static_cast<std::uint32_t>((NowNs() - port.startNs.load(std::memory_order_acquire)) / 1000000);
}

// RtMidi's thread: copy, stamp, queue. Nothing else happens here, and no lock is taken.
void OnRtMidiInput(double, std::vector<unsigned char>* message, void* user) {
  auto* port = static_cast<InPort*>(user);
  if (message == nullptr || message->empty() || !port->started.load(std::memory_order_acquire)) return;
  std::uint32_t stamp = StampOf(*port);
  bool queued = false;
  if (port->incomingBytes.load(std::memory_order_relaxed) + message->size() <= kQueueLimit) {
    Slot slot;
    slot.stamp = stamp;
    slot.size = static_cast<std::uint32_t>(message->size());
    if (message->size() <= 3) {
      std::copy(message->begin(), message->end(), slot.bytes);
    } else {
      try {
        slot.longBytes = new std::vector<std::uint8_t>(message->begin(), message->end());
      } catch (const std::bad_alloc&) {
        slot.longBytes = nullptr;  // reported below like a full queue
      }
    }
    if (message->size() <= 3 || slot.longBytes != nullptr) {
      port->incomingBytes.fetch_add(message->size(), std::memory_order_relaxed);
      queued = Push(port->incoming, slot);
      if (!queued) {
        port->incomingBytes.fetch_sub(message->size(), std::memory_order_relaxed);
        delete slot.longBytes;
      }
    }
  }
  if (!queued) {
    if ((*message)[0] == 0xF0) {
      port->droppedLong.store(true, std::memory_order_release);
    } else if (!port->droppedShort.load(std::memory_order_acquire)) {
      std::uint32_t word = 0;
      for (std::size_t i = 0; i < message->size() && i < 3; ++i) word |= std::uint32_t{(*message)[i]} << (8 * i);
      port->droppedWord.store(word, std::memory_order_relaxed);
      port->droppedShort.store(true, std::memory_order_release);
    }
  }
  port->wake.release();
}

// Calls the program with the port's lock released. Lock held on entry and on return.
void Notify(std::unique_lock<std::mutex>& lock, InPort& port, std::uint32_t msg, std::uintptr_t p1,
            std::uintptr_t p2) {
  port.busy = true;
  lock.unlock();
  port.callback(port.handle, msg, port.instance, p1, p2);
  lock.lock();
  port.busy = false;
  port.idle.notify_all();
}

bool CanFill(const InPort& port) {
  return port.started.load(std::memory_order_acquire) && !port.held.empty() && !port.buffers.empty();
}

// Fills the first queued buffer from the held sysex and hands it back. A buffer ends where
// its message ends, so one buffer never holds parts of two messages.
void FillOne(std::unique_lock<std::mutex>& lock, InPort& port) {
  MidiHeader* header = port.buffers.front();
  port.buffers.pop_front();
  Incoming& message = port.held.front();
  std::size_t count = std::min<std::size_t>(message.bytes.size() - port.heldOffset, header->bufferLength);
  std::memcpy(header->data, message.bytes.data() + port.heldOffset, count);
  std::uint32_t stamp = message.stamp;
  port.heldOffset += count;
  port.heldBytes -= count;
  if (port.heldOffset == message.bytes.size()) {
    port.held.pop_front();
    port.heldOffset = 0;
  }
  header->bytesRecorded = static_cast<std::uint32_t>(count);
  header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone;
  Notify(lock, port, kMimLongData, reinterpret_cast<std::uintptr_t>(header), stamp);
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
  std::unique_lock<std::mutex> lock(port->mutex);
  for (;;) {
    if (port->quit) return;
    if (CanFill(*port)) {
      FillOne(lock, *port);
      continue;
    }
    bool started = port->started.load(std::memory_order_acquire);
    if (port->droppedShort.exchange(false, std::memory_order_acq_rel) && started) {
      Notify(lock, *port, kMimMoreData, port->droppedWord.load(std::memory_order_relaxed), StampOf(*port));
      continue;
    }
    if (port->droppedLong.exchange(false, std::memory_order_acq_rel) && started) {
      Notify(lock, *port, kMimLongError, 0, StampOf(*port));
      continue;
    }
    Slot slot;
    if (!Pop(port->incoming, slot)) {
      lock.unlock();
      port->wake.acquire();
      lock.lock();
      continue;
    }
    port->incomingBytes.fetch_sub(slot.size, std::memory_order_relaxed);
    std::unique_ptr<std::vector<std::uint8_t>> longBytes(slot.longBytes);
    // Stopped or reset since it arrived: no longer wanted.
    if (!started) continue;
    const std::uint8_t* bytes = longBytes != nullptr ? longBytes->data() : slot.bytes;
    if (bytes[0] == 0xF0) {
      if (port->heldBytes + slot.size > kHeldLimit) {
        Notify(lock, *port, kMimLongError, 0, slot.stamp);
      } else {
        port->heldBytes += slot.size;
        port->held.push_back(Incoming{std::vector<std::uint8_t>(bytes, bytes + slot.size), slot.stamp});
      }
      continue;
    }
    std::uint32_t word = 0;
    bool valid = ShortWord(bytes, slot.size, word);
    Notify(lock, *port, valid ? kMimData : kMimError, word, slot.stamp);
  }
}

// Waits until the delivery thread is outside the program's callback, unless this is that thread.
void WaitDeliveryIdle(std::unique_lock<std::mutex>& lock, InPort& port) {
  if (std::this_thread::get_id() == port.delivery.get_id()) return;
  port.idle.wait(lock, [&] { return !port.busy; });
}

// ---- output ----

struct OutPort {
  Handle handle = 0;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  std::unique_ptr<RtMidiOut> midi;
  std::mutex sendMutex;  // RtMidiOut takes one sender at a time; guards lastError too
  LastError lastError;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<MidiHeader*> jobs;
  std::set<MidiHeader*> inFlight;  // long messages whose MOM_DONE has not returned
  bool abort = false;              // OutReset: finish the queued long messages unsent
  bool quit = false;
  bool busy = false;
  std::thread worker;
};

// Sends with the send lock held; the result code of what RtMidi reported.
Result SendLocked(OutPort& port, const std::uint8_t* bytes, std::size_t size) {
  if (port.api == RtMidi::UNIX_JACK && gJackGone) return kNotReady;
  port.lastError.set = false;
  try {
    port.midi->sendMessage(bytes, size);
  } catch (const RtMidiError& error) {
    return CodeOf(error.getType());
  }
  return port.lastError.set ? CodeOf(port.lastError.type) : kNoError;
}

// One long message. The send lock is held throughout, so that no short message from another
// thread lands in the middle of a sysex sent in parts.
void SendLong(OutPort& port, const MidiHeader& header) {
  if (header.data == nullptr || header.bufferLength == 0) return;
  std::lock_guard<std::mutex> send(port.sendMutex);
  std::size_t part = port.api == RtMidi::UNIX_JACK ? kJackEventBytes : header.bufferLength;
  for (std::size_t at = 0; at < header.bufferLength; at += part) {
    {
      std::lock_guard<std::mutex> lock(port.mutex);
      if (port.abort) return;
    }
    SendLocked(port, header.data + at, std::min<std::size_t>(part, header.bufferLength - at));
  }
}

void WorkerLoop(std::shared_ptr<OutPort> port) {
  std::unique_lock<std::mutex> lock(port->mutex);
  for (;;) {
    port->wake.wait(lock, [&] { return port->quit || !port->jobs.empty(); });
    if (port->jobs.empty()) return;  // quit
    MidiHeader* header = port->jobs.front();
    port->jobs.pop_front();
    port->busy = true;
    bool skip = port->abort;
    lock.unlock();
    if (!skip) SendLong(*port, *header);
    lock.lock();
    header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone;
    lock.unlock();
    if (port->callback != nullptr) {
      port->callback(port->handle, kMomDone, port->instance, reinterpret_cast<std::uintptr_t>(header), 0);
    }
    lock.lock();
    port->inFlight.erase(header);
    port->busy = false;
    port->idle.notify_all();
  }
}

// ---- module state ----

struct State {
  std::mutex mutex;
  std::vector<PortRef> inputs;
  std::vector<PortRef> outputs;
  bool inputsListed = false;
  bool outputsListed = false;
  std::map<Handle, std::shared_ptr<InPort>> inPorts;
  std::map<Handle, std::shared_ptr<OutPort>> outPorts;
  Handle lastHandle = 0x5200;
};

// Never destroyed: delivery and worker threads may outlive the program's last call.
State& S() {
  static State* state = new State;
  return *state;
}

std::shared_ptr<InPort> FindIn(Handle handle) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto found = S().inPorts.find(handle);
  return found == S().inPorts.end() ? nullptr : found->second;
}

std::shared_ptr<OutPort> FindOut(Handle handle) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto found = S().outPorts.find(handle);
  return found == S().outPorts.end() ? nullptr : found->second;
}

// Lists the ports of one direction anew; the number listed.
std::uint32_t Relist(bool input) {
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

Result CheckOpenArguments(Handle* handle, MidiCallback callback, std::uint32_t flags) {
  if (handle == nullptr) return kInvalidParam;
  if ((flags & ~kOpenFlags) != 0) return kInvalidFlag;
  if ((flags & kCallbackFunction) != 0 && callback == nullptr) return kInvalidParam;
  return kNoError;
}

// ---- input calls ----

std::uint32_t RInGetNumDevs() { return Relist(true); }

Result RInGetDevCaps(std::uint32_t device, std::string& productName) { return DevCaps(true, device, productName); }

Result RInOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
               std::uint32_t flags) {
  if (Result bad = CheckOpenArguments(handle, callback, flags); bad != kNoError) return bad;
  PortRef ref;
  if (!ListedRef(true, device, ref)) return kBadDeviceId;
  auto port = std::make_shared<InPort>();
  port->callback = (flags & kCallbackFunction) != 0 ? callback : nullptr;
  port->instance = instance;
  try {
    port->midi = std::make_unique<RtMidiIn>(ref.api, ClientName());
    port->midi->setErrorCallback(RecordError, &port->lastError);
    // Ports come and go: the listed name is looked up again, its index may have changed.
    std::vector<std::string> names = StableNames(*port->midi, ref.api);
    auto found = std::find(names.begin(), names.end(), ref.name);
    if (found == names.end()) return kBadDeviceId;
    // Sysex, clock and active sensing are ignored unless asked for.
    port->midi->ignoreTypes(false, false, false);
    port->midi->setCallback(OnRtMidiInput, port.get());
    port->midi->openPort(static_cast<unsigned int>(found - names.begin()), kClientName);
    if (!port->midi->isPortOpen()) return port->lastError.set ? CodeOf(port->lastError.type) : kError;
  } catch (const RtMidiError& error) {
    return CodeOf(error.getType());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    port->handle = ++S().lastHandle;
  }
  port->delivery = std::thread(DeliveryLoop, port);
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().inPorts[port->handle] = port;
  }
  *handle = port->handle;
  if (port->callback != nullptr) port->callback(port->handle, kMimOpen, port->instance, 0, 0);
  return kNoError;
}

Result RInPrepareHeader(Handle handle, MidiHeader* header) {
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr || header->data == nullptr || header->bufferLength == 0) return kInvalidParam;
  std::lock_guard<std::mutex> lock(port->mutex);
  header->flags |= kHeaderPrepared;
  return kNoError;
}

Result RInUnprepareHeader(Handle handle, MidiHeader* header) {
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  std::lock_guard<std::mutex> lock(port->mutex);
  if ((header->flags & kHeaderInQueue) != 0) return kStillPlaying;
  header->flags &= ~kHeaderPrepared;
  return kNoError;
}

Result RInAddBuffer(Handle handle, MidiHeader* header) {
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr || header->data == nullptr || header->bufferLength == 0) return kInvalidParam;
  std::lock_guard<std::mutex> lock(port->mutex);
  if ((header->flags & kHeaderPrepared) == 0) return kUnprepared;
  if ((header->flags & kHeaderInQueue) != 0) return kStillPlaying;
  header->flags = (header->flags & ~kHeaderDone) | kHeaderInQueue;
  header->bytesRecorded = 0;
  port->buffers.push_back(header);
  // Inside MIM_LONGDATA this only queues the buffer: the delivery loop fills it once the
  // callback has returned.
  port->wake.release();
  return kNoError;
}

Result RInStart(Handle handle) {
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  std::lock_guard<std::mutex> lock(port->mutex);
  if (!port->started.load()) {
    port->startNs.store(NowNs(), std::memory_order_release);
    port->started.store(true, std::memory_order_release);
  }
  port->wake.release();
  return kNoError;
}

Result RInStop(Handle handle) {
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  port->started.store(false, std::memory_order_release);
  return kNoError;
}

// Stops the input, drops what has not been delivered and hands every queued buffer back
// with 0 bytes, on the caller's thread before returning.
Result RInReset(Handle handle) {
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  std::unique_lock<std::mutex> lock(port->mutex);
  port->started.store(false, std::memory_order_release);
  WaitDeliveryIdle(lock, *port);
  // What is still in the ring is dropped by the delivery thread, which finds the port stopped.
  port->droppedShort.store(false);
  port->droppedLong.store(false);
  port->held.clear();
  port->heldOffset = 0;
  port->heldBytes = 0;
  std::deque<MidiHeader*> returned;
  returned.swap(port->buffers);
  for (MidiHeader* header : returned) {
    header->bytesRecorded = 0;
    header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone;
  }
  std::uint32_t stamp = StampOf(*port);
  lock.unlock();
  if (port->callback != nullptr) {
    for (MidiHeader* header : returned) {
      port->callback(port->handle, kMimLongData, port->instance, reinterpret_cast<std::uintptr_t>(header), stamp);
    }
  }
  return kNoError;
}

Result RInClose(Handle handle) {
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  {
    std::lock_guard<std::mutex> lock(port->mutex);
    if (!port->buffers.empty()) return kStillPlaying;
  }
  port->started.store(false, std::memory_order_release);
  try {
    // Closing waits for RtMidi's thread, which may wait for the port's lock: not held here.
    port->midi->closePort();
    port->midi.reset();
  } catch (const RtMidiError&) {
    port->midi.reset();
  }
  {
    std::lock_guard<std::mutex> lock(port->mutex);
    port->quit = true;
  }
  port->wake.release();
  if (std::this_thread::get_id() == port->delivery.get_id()) {
    port->delivery.detach();
  } else {
    port->delivery.join();
  }
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().inPorts.erase(handle);
  }
  if (port->callback != nullptr) port->callback(port->handle, kMimClose, port->instance, 0, 0);
  return kNoError;
}

// ---- output calls ----

std::uint32_t ROutGetNumDevs() { return Relist(false); }

Result ROutGetDevCaps(std::uint32_t device, std::string& productName) { return DevCaps(false, device, productName); }

Result ROutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                std::uint32_t flags) {
  if (Result bad = CheckOpenArguments(handle, callback, flags); bad != kNoError) return bad;
  PortRef ref;
  if (!ListedRef(false, device, ref)) return kBadDeviceId;
  // The port of a server that has gone away (or come back) since the listing.
  if (ref.api == RtMidi::UNIX_JACK && !JackServerRunning()) return kBadDeviceId;
  auto port = std::make_shared<OutPort>();
  port->callback = (flags & kCallbackFunction) != 0 ? callback : nullptr;
  port->instance = instance;
  port->api = ref.api;
  try {
    port->midi = std::make_unique<RtMidiOut>(ref.api, ClientName());
    port->midi->setErrorCallback(RecordError, &port->lastError);
    std::vector<std::string> names = StableNames(*port->midi, ref.api);
    auto found = std::find(names.begin(), names.end(), ref.name);
    if (found == names.end()) return kBadDeviceId;
    port->midi->openPort(static_cast<unsigned int>(found - names.begin()), kClientName);
    if (!port->midi->isPortOpen()) return port->lastError.set ? CodeOf(port->lastError.type) : kError;
  } catch (const RtMidiError& error) {
    return CodeOf(error.getType());
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    port->handle = ++S().lastHandle;
  }
  port->worker = std::thread(WorkerLoop, port);
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().outPorts[port->handle] = port;
  }
  *handle = port->handle;
  if (port->callback != nullptr) port->callback(port->handle, kMomOpen, port->instance, 0, 0);
  return kNoError;
}

Result ROutShortMsg(Handle handle, std::uint32_t word) {
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  int length = ShortMessageLength(word & 0xFF);
  if (length == 0) return kInvalidParam;
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16)};
  std::lock_guard<std::mutex> send(port->sendMutex);
  return SendLocked(*port, bytes, static_cast<std::size_t>(length));
}

Result ROutPrepareHeader(Handle handle, MidiHeader* header) {
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr || (header->data == nullptr && header->bufferLength != 0)) return kInvalidParam;
  std::lock_guard<std::mutex> lock(port->mutex);
  header->flags |= kHeaderPrepared;
  return kNoError;
}

Result ROutLongMsg(Handle handle, MidiHeader* header) {
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  std::lock_guard<std::mutex> lock(port->mutex);
  if ((header->flags & kHeaderPrepared) == 0) return kUnprepared;
  if (port->inFlight.count(header) != 0) return kStillPlaying;
  header->flags = (header->flags & ~kHeaderDone) | kHeaderInQueue;
  port->inFlight.insert(header);
  port->jobs.push_back(header);
  port->wake.notify_one();
  return kNoError;
}

// Still playing until the worker has sent the message and MOM_DONE has returned.
Result ROutUnprepareHeader(Handle handle, MidiHeader* header) {
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  std::lock_guard<std::mutex> lock(port->mutex);
  if (port->inFlight.count(header) != 0) return kStillPlaying;
  header->flags &= ~kHeaderPrepared;
  return kNoError;
}

// Queued long messages are handed back unsent (the one being sent stops after its current
// part); then sustain off (controller 64, value 0) and all notes off (controller 123) go out
// on all 16 channels.
Result ROutReset(Handle handle) {
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  {
    std::unique_lock<std::mutex> lock(port->mutex);
    if (std::this_thread::get_id() != port->worker.get_id()) {
      port->abort = true;
      port->idle.wait(lock, [&] { return port->jobs.empty() && !port->busy; });
      port->abort = false;
    }
  }
  std::lock_guard<std::mutex> send(port->sendMutex);
  Result result = kNoError;
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    const std::uint8_t sustainOff[3] = {static_cast<std::uint8_t>(0xB0 | channel), 64, 0};
    const std::uint8_t allNotesOff[3] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
    Result sent = SendLocked(*port, sustainOff, 3);
    if (sent == kNoError) sent = SendLocked(*port, allNotesOff, 3);
    if (sent != kNoError) result = sent;
  }
  return result;
}

Result ROutClose(Handle handle) {
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  {
    std::lock_guard<std::mutex> lock(port->mutex);
    if (!port->inFlight.empty()) return kStillPlaying;
    port->quit = true;
    port->wake.notify_one();
  }
  if (std::this_thread::get_id() == port->worker.get_id()) {
    port->worker.detach();
  } else {
    port->worker.join();
  }
  {
    std::lock_guard<std::mutex> send(port->sendMutex);
    try {
      port->midi->closePort();
    } catch (const RtMidiError&) {
    }
    port->midi.reset();
  }
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().outPorts.erase(handle);
  }
  if (port->callback != nullptr) port->callback(port->handle, kMomClose, port->instance, 0, 0);
  return kNoError;
}

// No RtMidi port has a volume control.
Result ROutSetVolume(Handle handle, std::uint32_t) {
  if (FindOut(handle) == nullptr) return kInvalidHandle;
  return kNotSupported;
}

}  // namespace

namespace midisys {

void SetClientName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gClientNameMutex);
  gClientName = name.empty() ? kClientName : name;
}

// ALSA appends "client:port" numbers ("Synth:Synth MIDI 1 20:0") that change between
// sessions; without them the name can be looked up again next time.
std::string StripAlsaPortNumbers(const std::string& raw) {
  std::size_t space = raw.find_last_of(' ');
  if (space == std::string::npos) return raw;
  std::string tail = raw.substr(space + 1);
  std::size_t colon = tail.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == tail.size()) return raw;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (i != colon && (tail[i] < '0' || tail[i] > '9')) return raw;
  }
  return raw.substr(0, space);
}

const Backend kRtMidiBackend = {
    .name = "rtmidi",
    .inGetNumDevs = RInGetNumDevs,
    .inGetDevCaps = RInGetDevCaps,
    .inOpen = RInOpen,
    .inPrepareHeader = RInPrepareHeader,
    .inUnprepareHeader = RInUnprepareHeader,
    .inAddBuffer = RInAddBuffer,
    .inStart = RInStart,
    .inStop = RInStop,
    .inReset = RInReset,
    .inClose = RInClose,
    .inGetErrorText = ErrorText,
    .outGetNumDevs = ROutGetNumDevs,
    .outGetDevCaps = ROutGetDevCaps,
    .outOpen = ROutOpen,
    .outShortMsg = ROutShortMsg,
    .outPrepareHeader = ROutPrepareHeader,
    .outLongMsg = ROutLongMsg,
    .outUnprepareHeader = ROutUnprepareHeader,
    .outReset = ROutReset,
    .outClose = ROutClose,
    .outSetVolume = ROutSetVolume,
    .outGetErrorText = ErrorText,
    .timeGetDevCaps = TimerGetDevCaps,
    .timeBeginPeriod = TimerBeginPeriod,
    .timeSetEvent = TimerSetEvent,
    .timeKillEvent = TimerKillEvent,
};

}  // namespace midisys
