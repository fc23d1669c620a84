// The virtual backend: in-process MIDI devices for tests. Incoming data is scripted through
// virtual_midi.h and delivered on the calling thread; outgoing messages are recorded per
// device. Callbacks are never called with the backend's lock held, because the program calls
// back into the layer from inside them (InAddBuffer inside MIM_LONGDATA, OutShortMsg for thru,
// OutSetVolume inside MOM_OPEN).

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "midi_system/midi_backend.h"
#include "midi_system/virtual_midi.h"

namespace {

using namespace midisys;
using virtualmidi::Call;
using virtualmidi::SentMessage;
using Clock = std::chrono::steady_clock;

// Sysex bytes held for a port whose buffer is out; a message that would pass this bound is
// dropped and reported with MIM_LONGERROR.
constexpr std::size_t kHeldLimit = std::size_t{64} << 20;
constexpr std::size_t kCallCount = static_cast<std::size_t>(Call::TimeSetEvent) + 1;
constexpr std::uint32_t kOpenFlags = kCallbackFunction | kMidiIoStatus;

struct InPort {
  Handle handle = 0;
  std::uint32_t device = 0;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  bool open = true;
  bool started = false;
  Clock::time_point startTime;
  std::deque<MidiHeader*> queue;                 // buffers added and not yet handed back
  std::deque<std::vector<std::uint8_t>> held;    // sysex waiting for a buffer, whole messages
  std::size_t heldOffset = 0;                    // bytes of held.front() already delivered
  std::size_t heldBytes = 0;
  bool delivering = false;                       // a thread is inside DeliverHeld for this port
};

struct OutPort {
  Handle handle = 0;
  std::uint32_t device = 0;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  std::set<MidiHeader*> inFlight;              // long messages whose MOM_DONE has not returned
  std::map<MidiHeader*, int> extraStillPlaying;
};

struct InDevice {
  std::string name;
  std::shared_ptr<InPort> port;
};

struct OutDevice {
  std::string name;
  bool volumeSupported = true;
  std::uint32_t volume = 0xFFFFFFFF;
  std::vector<SentMessage> sent;
  std::shared_ptr<OutPort> port;
};

struct Forced {
  Result code = kNoError;
  int count = 0;  // < 0: every call
};

struct DoneJob {
  std::shared_ptr<OutPort> port;
  MidiHeader* header = nullptr;
};

struct State {
  std::mutex mutex;
  std::vector<InDevice> inputs;
  std::vector<OutDevice> outputs;
  std::map<Handle, std::shared_ptr<InPort>> inPorts;
  std::map<Handle, std::shared_ptr<OutPort>> outPorts;
  Handle lastHandle = 0x7100;
  std::array<Forced, kCallCount> forced{};
  bool fixedTime = false;
  std::uint32_t fixedMs = 0;
  int stillPlayingCount = 0;
  // The done worker: sends MOM_DONE for long messages from a thread of the layer.
  std::condition_variable workCv;
  std::condition_variable idleCv;
  std::deque<DoneJob> jobs;
  bool workerBusy = false;
  bool workerStarted = false;
};

// Never destroyed: the done worker may still wait on it while the process exits.
State& S() {
  static State* state = new State;
  return *state;
}

// True (and `code` set) when a test forced this call to fail. Lock held.
bool ForcedFailure(Call call, Result& code) {
  Forced& forced = S().forced[static_cast<std::size_t>(call)];
  if (forced.count == 0) return false;
  if (forced.count > 0) --forced.count;
  code = forced.code;
  return true;
}

bool ForcedFailureLocked(Call call, Result& code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return ForcedFailure(call, code);
}

std::shared_ptr<InPort> FindIn(Handle handle) {
  auto found = S().inPorts.find(handle);
  return found == S().inPorts.end() ? nullptr : found->second;
}

std::shared_ptr<OutPort> FindOut(Handle handle) {
  auto found = S().outPorts.find(handle);
  return found == S().outPorts.end() ? nullptr : found->second;
}

std::uint32_t Stamp(const InPort& port) {
  if (S().fixedTime) return S().fixedMs;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - port.startTime);
  return static_cast<std::uint32_t>(elapsed.count());
}

// Hands held sysex to queued buffers, one MIM_LONGDATA per buffer, until one of them runs
// out. The program adds the buffer back from inside the callback; that InAddBuffer only
// queues it and this loop, after the callback has returned, fills it again, so a long dump
// never recurses.
void DeliverHeld(std::unique_lock<std::mutex>& lock, const std::shared_ptr<InPort>& port) {
  if (port->delivering) return;
  port->delivering = true;
  while (port->open && port->started && port->callback != nullptr && !port->held.empty() && !port->queue.empty()) {
    MidiHeader* header = port->queue.front();
    port->queue.pop_front();
    std::vector<std::uint8_t>& message = port->held.front();
    std::size_t count = std::min<std::size_t>(message.size() - port->heldOffset, header->bufferLength);
    std::memcpy(header->data, message.data() + port->heldOffset, count);
    port->heldOffset += count;
    port->heldBytes -= count;
    if (port->heldOffset == message.size()) {
      port->held.pop_front();
      port->heldOffset = 0;
    }
    header->bytesRecorded = static_cast<std::uint32_t>(count);
    header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone;
    std::uint32_t stamp = Stamp(*port);
    lock.unlock();
    port->callback(port->handle, kMimLongData, port->instance, reinterpret_cast<std::uintptr_t>(header), stamp);
    lock.lock();
  }
  port->delivering = false;
}

void DoneWorker() {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.workCv.wait(lock, [&] { return !s.jobs.empty(); });
    DoneJob job = s.jobs.front();
    s.jobs.pop_front();
    s.workerBusy = true;
    job.header->flags = (job.header->flags & ~kHeaderInQueue) | kHeaderDone;
    lock.unlock();
    if (job.port->callback != nullptr) {
      job.port->callback(job.port->handle, kMomDone, job.port->instance,
                         reinterpret_cast<std::uintptr_t>(job.header), 0);
    }
    lock.lock();
    job.port->inFlight.erase(job.header);
    s.workerBusy = false;
    if (s.jobs.empty()) s.idleCv.notify_all();
  }
}

// Inputs and outputs are listed and opened alike.
template <class Device>
Result DevCaps(Call call, const std::vector<Device>& devices, std::uint32_t device, std::string& productName) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(call, code)) return code;
  if (device >= devices.size()) return kBadDeviceId;
  productName = devices[device].name;
  return kNoError;
}

// The open notification arrives inside the call, after the lock is given up.
template <class Port, class Device>
Result OpenPort(Call call, std::uint32_t openMsg, std::vector<Device>& devices,
                std::map<Handle, std::shared_ptr<Port>>& ports, Handle* handle, std::uint32_t device,
                MidiCallback callback, std::uintptr_t instance, std::uint32_t flags) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(call, code)) return code;
  if (handle == nullptr) return kInvalidParam;
  if (device >= devices.size()) return kBadDeviceId;
  if ((flags & ~kOpenFlags) != 0) return kInvalidFlag;
  if ((flags & kCallbackFunction) != 0 && callback == nullptr) return kInvalidParam;
  if (devices[device].port != nullptr) return kAllocated;
  auto port = std::make_shared<Port>();
  port->handle = ++S().lastHandle;
  port->device = device;
  port->callback = (flags & kCallbackFunction) != 0 ? callback : nullptr;
  port->instance = instance;
  devices[device].port = port;
  ports[port->handle] = port;
  *handle = port->handle;
  lock.unlock();
  if (port->callback != nullptr) port->callback(port->handle, openMsg, port->instance, 0, 0);
  return kNoError;
}

// ---- input ----

std::uint32_t VInGetNumDevs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return static_cast<std::uint32_t>(S().inputs.size());
}

Result VInGetDevCaps(std::uint32_t device, std::string& productName) {
  return DevCaps(Call::InGetDevCaps, S().inputs, device, productName);
}

Result VInOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
               std::uint32_t flags) {
  return OpenPort(Call::InOpen, kMimOpen, S().inputs, S().inPorts, handle, device, callback, instance, flags);
}

Result VInPrepareHeader(Handle handle, MidiHeader* header) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::InPrepareHeader, code)) return code;
  if (FindIn(handle) == nullptr) return kInvalidHandle;
  if (header == nullptr || header->data == nullptr || header->bufferLength == 0) return kInvalidParam;
  header->flags |= kHeaderPrepared;
  return kNoError;
}

Result VInUnprepareHeader(Handle handle, MidiHeader* header) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::InUnprepareHeader, code)) return code;
  if (FindIn(handle) == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  if ((header->flags & kHeaderInQueue) != 0) return kStillPlaying;
  header->flags &= ~kHeaderPrepared;
  return kNoError;
}

Result VInAddBuffer(Handle handle, MidiHeader* header) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::InAddBuffer, code)) return code;
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr || header->data == nullptr || header->bufferLength == 0) return kInvalidParam;
  if ((header->flags & kHeaderPrepared) == 0) return kUnprepared;
  if ((header->flags & kHeaderInQueue) != 0) return kStillPlaying;
  header->flags = (header->flags & ~kHeaderDone) | kHeaderInQueue;
  header->bytesRecorded = 0;
  port->queue.push_back(header);
  DeliverHeld(lock, port);
  return kNoError;
}

Result VInStart(Handle handle) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::InStart, code)) return code;
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  if (!port->started) {
    port->started = true;
    port->startTime = Clock::now();
  }
  DeliverHeld(lock, port);
  return kNoError;
}

Result VInStop(Handle handle) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::InStop, code)) return code;
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  port->started = false;
  return kNoError;
}

// Stops the input, drops held sysex and hands every queued buffer back with 0 bytes.
Result VInReset(Handle handle) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::InReset, code)) return code;
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  port->started = false;
  port->held.clear();
  port->heldOffset = 0;
  port->heldBytes = 0;
  while (!port->queue.empty()) {
    MidiHeader* header = port->queue.front();
    port->queue.pop_front();
    header->bytesRecorded = 0;
    header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone;
    std::uint32_t stamp = Stamp(*port);
    lock.unlock();
    if (port->callback != nullptr) {
      port->callback(port->handle, kMimLongData, port->instance, reinterpret_cast<std::uintptr_t>(header), stamp);
    }
    lock.lock();
  }
  return kNoError;
}

Result VInClose(Handle handle) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::InClose, code)) return code;
  auto port = FindIn(handle);
  if (port == nullptr) return kInvalidHandle;
  if (!port->queue.empty()) return kStillPlaying;
  port->open = false;
  S().inPorts.erase(handle);
  if (port->device < S().inputs.size() && S().inputs[port->device].port == port) {
    S().inputs[port->device].port = nullptr;
  }
  lock.unlock();
  if (port->callback != nullptr) port->callback(port->handle, kMimClose, port->instance, 0, 0);
  return kNoError;
}

// ---- output ----

std::uint32_t VOutGetNumDevs() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return static_cast<std::uint32_t>(S().outputs.size());
}

Result VOutGetDevCaps(std::uint32_t device, std::string& productName) {
  return DevCaps(Call::OutGetDevCaps, S().outputs, device, productName);
}

Result VOutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                std::uint32_t flags) {
  return OpenPort(Call::OutOpen, kMomOpen, S().outputs, S().outPorts, handle, device, callback, instance, flags);
}

void RecordShort(OutPort& port, std::uint32_t word, int length) {
  SentMessage message;
  message.word = word;
  for (int i = 0; i < length; ++i) message.bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  S().outputs[port.device].sent.push_back(std::move(message));
}

Result VOutShortMsg(Handle handle, std::uint32_t word) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::OutShortMsg, code)) return code;
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  int length = ShortMessageLength(word & 0xFF);
  if (length == 0) return kInvalidParam;
  RecordShort(*port, word, length);
  return kNoError;
}

Result VOutPrepareHeader(Handle handle, MidiHeader* header) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::OutPrepareHeader, code)) return code;
  if (FindOut(handle) == nullptr) return kInvalidHandle;
  if (header == nullptr || (header->data == nullptr && header->bufferLength != 0)) return kInvalidParam;
  header->flags |= kHeaderPrepared;
  return kNoError;
}

Result VOutLongMsg(Handle handle, MidiHeader* header) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::OutLongMsg, code)) return code;
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  if ((header->flags & kHeaderPrepared) == 0) return kUnprepared;
  if (port->inFlight.count(header) != 0) return kStillPlaying;
  SentMessage message;
  message.isLong = true;
  message.bytes.assign(header->data, header->data + header->bufferLength);
  S().outputs[port->device].sent.push_back(std::move(message));
  header->flags = (header->flags & ~kHeaderDone) | kHeaderInQueue;
  port->inFlight.insert(header);
  port->extraStillPlaying[header] = S().stillPlayingCount;
  if (!S().workerStarted) {
    std::thread(DoneWorker).detach();
    S().workerStarted = true;
  }
  S().jobs.push_back(DoneJob{port, header});
  S().workCv.notify_one();
  return kNoError;
}

// Still playing until MOM_DONE has been delivered, and then as many times more as the test asked.
Result VOutUnprepareHeader(Handle handle, MidiHeader* header) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::OutUnprepareHeader, code)) return code;
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  if (header == nullptr) return kInvalidParam;
  if (port->inFlight.count(header) != 0) return kStillPlaying;
  auto extra = port->extraStillPlaying.find(header);
  if (extra != port->extraStillPlaying.end()) {
    if (extra->second > 0) {
      --extra->second;
      return kStillPlaying;
    }
    port->extraStillPlaying.erase(extra);
  }
  header->flags &= ~kHeaderPrepared;
  return kNoError;
}

// Recorded as 32 short messages: sustain off (controller 64, value 0), then all notes off
// (controller 123), channel by channel from 0 to 15.
Result VOutReset(Handle handle) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::OutReset, code)) return code;
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  for (std::uint32_t channel = 0; channel < 16; ++channel) {
    RecordShort(*port, 0xB0 | channel | (64u << 8), 3);
    RecordShort(*port, 0xB0 | channel | (123u << 8), 3);
  }
  return kNoError;
}

Result VOutClose(Handle handle) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::OutClose, code)) return code;
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  if (!port->inFlight.empty()) return kStillPlaying;
  S().outPorts.erase(handle);
  if (port->device < S().outputs.size() && S().outputs[port->device].port == port) {
    S().outputs[port->device].port = nullptr;
  }
  lock.unlock();
  if (port->callback != nullptr) port->callback(port->handle, kMomClose, port->instance, 0, 0);
  return kNoError;
}

Result VOutSetVolume(Handle handle, std::uint32_t volume) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(Call::OutSetVolume, code)) return code;
  auto port = FindOut(handle);
  if (port == nullptr) return kInvalidHandle;
  OutDevice& device = S().outputs[port->device];
  if (!device.volumeSupported) return kNotSupported;
  device.volume = volume;
  return kNoError;
}

// ---- timer: the shared timer, with forced failures ----

Result VTimeGetDevCaps(TimeCaps* caps) {
  Result code = kNoError;
  if (ForcedFailureLocked(Call::TimeGetDevCaps, code)) return code;
  return TimerGetDevCaps(caps);
}

Result VTimeBeginPeriod(std::uint32_t period) {
  Result code = kNoError;
  if (ForcedFailureLocked(Call::TimeBeginPeriod, code)) return code;
  return TimerBeginPeriod(period);
}

// A forced failure of TimeSetEvent makes it create no timer (id 0); the code is not used.
std::uint32_t VTimeSetEvent(std::uint32_t delayMs, std::uint32_t resolutionMs, TimerCallback callback,
                            std::uintptr_t user, std::uint32_t flags) {
  Result code = kNoError;
  if (ForcedFailureLocked(Call::TimeSetEvent, code)) return 0;
  return TimerSetEvent(delayMs, resolutionMs, callback, user, flags);
}

}  // namespace

namespace midisys {

const Backend kVirtualBackend = {
    .name = "virtual",
    .inGetNumDevs = VInGetNumDevs,
    .inGetDevCaps = VInGetDevCaps,
    .inOpen = VInOpen,
    .inPrepareHeader = VInPrepareHeader,
    .inUnprepareHeader = VInUnprepareHeader,
    .inAddBuffer = VInAddBuffer,
    .inStart = VInStart,
    .inStop = VInStop,
    .inReset = VInReset,
    .inClose = VInClose,
    .inGetErrorText = ErrorText,
    .outGetNumDevs = VOutGetNumDevs,
    .outGetDevCaps = VOutGetDevCaps,
    .outOpen = VOutOpen,
    .outShortMsg = VOutShortMsg,
    .outPrepareHeader = VOutPrepareHeader,
    .outLongMsg = VOutLongMsg,
    .outUnprepareHeader = VOutUnprepareHeader,
    .outReset = VOutReset,
    .outClose = VOutClose,
    .outSetVolume = VOutSetVolume,
    .outGetErrorText = ErrorText,
    .timeGetDevCaps = VTimeGetDevCaps,
    .timeBeginPeriod = VTimeBeginPeriod,
    .timeSetEvent = VTimeSetEvent,
    .timeKillEvent = TimerKillEvent,
};

}  // namespace midisys

namespace virtualmidi {

void Reset() {
  State& s = S();
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    // Pending MOM_DONE notifications point at the test's headers: let them finish first.
    s.idleCv.wait(lock, [&] { return s.jobs.empty() && !s.workerBusy; });
    for (auto& entry : s.inPorts) entry.second->open = false;
    s.inputs.clear();
    s.outputs.clear();
    s.inPorts.clear();
    s.outPorts.clear();
    s.forced = {};
    s.fixedTime = false;
    s.fixedMs = 0;
    s.stillPlayingCount = 0;
  }
  midisys::SelectBackend("virtual");
}

std::uint32_t AddInputDevice(const std::string& name) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().inputs.push_back(InDevice{name, nullptr});
  return static_cast<std::uint32_t>(S().inputs.size() - 1);
}

std::uint32_t AddOutputDevice(const std::string& name) {
  std::lock_guard<std::mutex> lock(S().mutex);
  OutDevice device;
  device.name = name;
  S().outputs.push_back(std::move(device));
  return static_cast<std::uint32_t>(S().outputs.size() - 1);
}

void FailCall(Call call, midisys::Result code, int count) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().forced[static_cast<std::size_t>(call)] = Forced{code, count};
}

void SetTimeStamp(std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().fixedTime = true;
  S().fixedMs = ms;
}

void UseRealTime() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().fixedTime = false;
}

namespace {
// The open port of an input device, or none.
std::shared_ptr<InPort> InputPort(std::uint32_t device) {
  if (device >= S().inputs.size()) return nullptr;
  return S().inputs[device].port;
}
}  // namespace

void SendShort(std::uint32_t device, std::uint32_t word) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr || !port->started || port->callback == nullptr) return;
  std::uint32_t stamp = Stamp(*port);
  lock.unlock();
  port->callback(port->handle, kMimData, port->instance, word, stamp);
}

void SendSysex(std::uint32_t device, const std::vector<std::uint8_t>& bytes) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr || !port->started || port->callback == nullptr || bytes.empty()) return;
  if (port->heldBytes + bytes.size() > kHeldLimit) {
    std::uint32_t stamp = Stamp(*port);
    lock.unlock();
    port->callback(port->handle, kMimLongError, port->instance, 0, stamp);
    return;
  }
  port->held.push_back(bytes);
  port->heldBytes += bytes.size();
  DeliverHeld(lock, port);
}

void SendNotification(std::uint32_t device, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr || port->callback == nullptr) return;
  lock.unlock();
  port->callback(port->handle, msg, port->instance, p1, p2);
}

std::vector<SentMessage> Sent(std::uint32_t device) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (device >= S().outputs.size()) return {};
  return S().outputs[device].sent;
}

std::vector<std::uint8_t> SentBytes(std::uint32_t device) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::vector<std::uint8_t> bytes;
  if (device >= S().outputs.size()) return bytes;
  for (const SentMessage& message : S().outputs[device].sent) {
    bytes.insert(bytes.end(), message.bytes.begin(), message.bytes.end());
  }
  return bytes;
}

void ClearSent() {
  std::lock_guard<std::mutex> lock(S().mutex);
  for (OutDevice& device : S().outputs) device.sent.clear();
}

void SetStillPlayingCount(int count) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().stillPlayingCount = count < 0 ? 0 : count;
}

void SetVolumeSupported(std::uint32_t device, bool supported) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (device < S().outputs.size()) S().outputs[device].volumeSupported = supported;
}

std::size_t HeldInputBytes(std::uint32_t device) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  return port == nullptr ? 0 : port->heldBytes;
}

}  // namespace virtualmidi
