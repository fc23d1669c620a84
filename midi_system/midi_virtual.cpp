// The virtual backend: in-process MIDI devices for tests. The rules of the ports are the
// port core's (port_core.h), as for the real ports; this file is only the transport: scripted
// input delivered on the calling thread (the test plays the part of the MIDI system's thread),
// and output recorded per device, a long message at the moment the port's sender thread
// hands it over. Callbacks are never called with a lock held, because the program calls back
// into the layer from inside them (InAddBuffer inside MIM_LONGDATA, OutShortMsg for thru,
// OutSetVolume inside MOM_OPEN).

#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "midi_system/midi_backend.h"
#include "midi_system/port_core.h"
#include "midi_system/virtual_midi.h"

namespace {

using namespace midisys;
using virtualmidi::Call;
using virtualmidi::SentMessage;

constexpr std::size_t kCallCount = static_cast<std::size_t>(Call::TimeSetEvent) + 1;

struct InPort {
  std::uint32_t device = 0;
  std::uint32_t server = 0;  // the server run it was opened in
  portcore::InCore core;
};

struct OutPort {
  std::uint32_t device = 0;
  std::uint32_t server = 0;
  std::map<MidiHeader*, int> extraStillPlaying;  // guarded by the state's lock
  portcore::OutCore core;
};

struct InDevice {
  std::string name;
  std::shared_ptr<InPort> port;
  bool present = true;
};

struct OutDevice {
  std::string name;
  bool present = true;
  bool volumeSupported = true;
  std::uint32_t volume = 0xFFFFFFFF;
  std::vector<SentMessage> sent;
  std::shared_ptr<OutPort> port;
};

struct Forced {
  Result code = kNoError;
  int count = 0;  // < 0: every call
};

struct State {
  std::mutex mutex;  // never held while a lock of a port core is wanted by another thread
  std::vector<InDevice> inputs;
  std::vector<OutDevice> outputs;
  std::map<Handle, std::shared_ptr<InPort>> inPorts;
  std::map<Handle, std::shared_ptr<OutPort>> outPorts;
  Handle lastHandle = 0x7100;
  std::array<Forced, kCallCount> forced{};
  bool fixedTime = false;
  std::uint32_t fixedMs = 0;
  int stillPlayingCount = 0;
  bool holdLong = false;              // long messages wait as if the device were busy
  std::condition_variable holdCv;
  bool serverRunning = true;          // false: every device is gone, as with a stopped server
  std::uint32_t serverRun = 0;        // raised at every stop: the ports of a run die with it
};

// Never destroyed: a sender thread may still wait on it while the process exits.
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

// The port of `handle` unless the test forced `call` to fail (code set) or there is none
// (code kInvalidHandle).
template <class Port>
std::shared_ptr<Port> Find(Call call, const std::map<Handle, std::shared_ptr<Port>>& ports, Handle handle,
                           Result& code) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (ForcedFailure(call, code)) return nullptr;
  auto found = ports.find(handle);
  if (found == ports.end()) {
    code = kInvalidHandle;
    return nullptr;
  }
  return found->second;
}

std::shared_ptr<InPort> FindIn(Call call, Handle handle, Result& code) {
  return Find(call, S().inPorts, handle, code);
}

std::shared_ptr<OutPort> FindOut(Call call, Handle handle, Result& code) {
  return Find(call, S().outPorts, handle, code);
}

// Lock held.
std::uint32_t Stamp(const InPort& port) { return S().fixedTime ? S().fixedMs : portcore::InStamp(port.core); }

// Lock held. Devices are listed without the ones that are gone; the program's device
// number n is the n-th listed one. The index into `devices`, or devices.size() for none.
template <class Device>
std::size_t Listed(const std::vector<Device>& devices, std::uint32_t number) {
  if (!S().serverRunning) return devices.size();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].present && number-- == 0) return i;
  }
  return devices.size();
}

template <class Device>
std::uint32_t ListedCount(const std::vector<Device>& devices) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().serverRunning) return 0;
  std::uint32_t count = 0;
  for (const Device& device : devices) count += device.present ? 1 : 0;
  return count;
}

// Lock held. kNoError while the port's device is there; what a send to it answers otherwise.
template <class Port, class Device>
Result Reachable(const Port& port, const std::vector<Device>& devices) {
  if (!S().serverRunning || port.server != S().serverRun) return kServerStopped;
  if (port.device >= devices.size() || !devices[port.device].present) return kPortGone;
  return kNoError;
}

// Inputs and outputs are listed and opened alike.
template <class Device>
Result DevCaps(Call call, const std::vector<Device>& devices, std::uint32_t device, std::string& productName) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(call, code)) return code;
  std::size_t index = Listed(devices, device);
  if (index == devices.size()) return kBadDeviceId;
  productName = devices[index].name;
  return kNoError;
}

// The transport of the output ports: a long message is recorded when the sender thread
// hands it over; while the test holds long messages it waits there, as for a busy device,
// until released or handed back by a reset. A device that went away meanwhile takes nothing.
std::uint32_t SendLong(void* context, const MidiHeader& header) {
  auto* port = static_cast<OutPort*>(context);
  std::unique_lock<std::mutex> lock(S().mutex);
  S().holdCv.wait(lock, [&] {
    return !S().holdLong || portcore::Aborting(port->core) || Reachable(*port, S().outputs) != kNoError;
  });
  if (portcore::Aborting(port->core) || Reachable(*port, S().outputs) != kNoError) return 0;
  SentMessage message;
  message.isLong = true;
  message.bytes.assign(header.data, header.data + header.bufferLength);
  S().outputs[port->device].sent.push_back(std::move(message));
  return header.bufferLength;
}

void Interrupt(void*) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().holdCv.notify_all();
}

// The open notification arrives inside the call, after the lock is given up.
template <class Port, class Device>
Result OpenPort(Call call, std::vector<Device>& devices, std::map<Handle, std::shared_ptr<Port>>& ports,
                Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                std::uint32_t flags, std::shared_ptr<Port>& opened) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Result code = kNoError;
  if (ForcedFailure(call, code)) return code;
  if (handle == nullptr) return kInvalidParam;
  const std::size_t index = Listed(devices, device);
  if (index == devices.size()) return kBadDeviceId;
  if (Result bad = portcore::CheckOpenArguments(handle, callback, flags); bad != kNoError) return bad;
  if (devices[index].port != nullptr) return kAllocated;
  auto port = std::make_shared<Port>();
  port->core.handle = ++S().lastHandle;
  port->device = static_cast<std::uint32_t>(index);
  port->server = S().serverRun;
  port->core.callback = (flags & kCallbackFunction) != 0 ? callback : nullptr;
  port->core.instance = instance;
  if constexpr (std::is_same_v<Port, OutPort>) {
    port->core.transport = portcore::OutTransport{SendLong, Interrupt, port.get()};
    if (Result r = portcore::OutStartSender(port->core, port); r != kNoError) return r;
  }
  devices[index].port = port;
  ports[port->core.handle] = port;
  *handle = port->core.handle;
  opened = port;
  return kNoError;
}

// ---- input ----

std::uint32_t VInGetNumDevs() { return ListedCount(S().inputs); }

Result VInGetDevCaps(std::uint32_t device, std::string& productName) {
  return DevCaps(Call::InGetDevCaps, S().inputs, device, productName);
}

Result VInOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
               std::uint32_t flags) {
  std::shared_ptr<InPort> port;
  Result r = OpenPort(Call::InOpen, S().inputs, S().inPorts, handle, device, callback, instance, flags, port);
  if (r == kNoError) portcore::Notify(port->core, kMimOpen, 0, 0);
  return r;
}

Result VInPrepareHeader(Handle handle, MidiHeader* header) {
  Result code = kNoError;
  auto port = FindIn(Call::InPrepareHeader, handle, code);
  return port == nullptr ? code : portcore::InPrepareHeader(port->core, header);
}

Result VInUnprepareHeader(Handle handle, MidiHeader* header) {
  Result code = kNoError;
  auto port = FindIn(Call::InUnprepareHeader, handle, code);
  return port == nullptr ? code : portcore::InUnprepareHeader(port->core, header);
}

Result VInAddBuffer(Handle handle, MidiHeader* header) {
  Result code = kNoError;
  auto port = FindIn(Call::InAddBuffer, handle, code);
  if (port == nullptr) return code;
  if (Result r = portcore::InAddBuffer(port->core, header); r != kNoError) return r;
  portcore::DeliverHeld(port->core);
  return kNoError;
}

Result VInStart(Handle handle) {
  Result code = kNoError;
  auto port = FindIn(Call::InStart, handle, code);
  if (port == nullptr) return code;
  portcore::InStart(port->core);
  portcore::DeliverHeld(port->core);
  return kNoError;
}

Result VInStop(Handle handle) {
  Result code = kNoError;
  auto port = FindIn(Call::InStop, handle, code);
  if (port == nullptr) return code;
  portcore::InStop(port->core);
  return kNoError;
}

Result VInReset(Handle handle) {
  Result code = kNoError;
  auto port = FindIn(Call::InReset, handle, code);
  if (port == nullptr) return code;
  std::uint32_t stamp = 0;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    stamp = Stamp(*port);
  }
  portcore::InReset(port->core, stamp);
  return kNoError;
}

Result VInClose(Handle handle) {
  Result code = kNoError;
  auto port = FindIn(Call::InClose, handle, code);
  if (port == nullptr) return code;
  if (Result r = portcore::InClose(port->core); r != kNoError) return r;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().inPorts.erase(handle);
    if (port->device < S().inputs.size() && S().inputs[port->device].port == port) {
      S().inputs[port->device].port = nullptr;
    }
  }
  portcore::Notify(port->core, kMimClose, 0, 0);
  return kNoError;
}

template <class Port, class Device>
Result Status(const std::map<Handle, std::shared_ptr<Port>>& ports, const std::vector<Device>& devices, Handle handle) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto found = ports.find(handle);
  if (found == ports.end()) return kInvalidHandle;
  return Reachable(*found->second, devices);
}

Result VInGetStatus(Handle handle) { return Status(S().inPorts, S().inputs, handle); }

// ---- output ----

Result VOutGetStatus(Handle handle) { return Status(S().outPorts, S().outputs, handle); }

std::uint32_t VOutGetNumDevs() { return ListedCount(S().outputs); }

Result VOutGetDevCaps(std::uint32_t device, std::string& productName) {
  return DevCaps(Call::OutGetDevCaps, S().outputs, device, productName);
}

Result VOutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                std::uint32_t flags) {
  std::shared_ptr<OutPort> port;
  Result r = OpenPort(Call::OutOpen, S().outputs, S().outPorts, handle, device, callback, instance, flags, port);
  if (r == kNoError) portcore::Notify(port->core, kMomOpen, 0);
  return r;
}

// Lock held.
void RecordShort(const OutPort& port, std::uint32_t word, int length) {
  if (port.device >= S().outputs.size()) return;
  SentMessage message;
  message.word = word;
  for (int i = 0; i < length; ++i) message.bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  S().outputs[port.device].sent.push_back(std::move(message));
}

Result VOutShortMsg(Handle handle, std::uint32_t word) {
  Result code = kNoError;
  auto port = FindOut(Call::OutShortMsg, handle, code);
  if (port == nullptr) return code;
  int length = ShortMessageLength(word & 0xFF);
  if (length == 0) return kInvalidParam;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Result gone = Reachable(*port, S().outputs); gone != kNoError) return gone;
  RecordShort(*port, word, length);
  return kNoError;
}

Result VOutPrepareHeader(Handle handle, MidiHeader* header) {
  Result code = kNoError;
  auto port = FindOut(Call::OutPrepareHeader, handle, code);
  if (port == nullptr) return code;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (Result gone = Reachable(*port, S().outputs); gone != kNoError) return gone;
  }
  return portcore::OutPrepareHeader(port->core, header);
}

Result VOutLongMsg(Handle handle, MidiHeader* header) {
  Result code = kNoError;
  auto port = FindOut(Call::OutLongMsg, handle, code);
  if (port == nullptr) return code;
  {
    // Counted before the sender can finish with it.
    std::lock_guard<std::mutex> lock(S().mutex);
    if (Result gone = Reachable(*port, S().outputs); gone != kNoError) return gone;
    if (header != nullptr && !portcore::OutPending(port->core, header)) {
      port->extraStillPlaying[header] = S().stillPlayingCount;
    }
  }
  return portcore::OutLongMsg(port->core, header);
}

// Still playing until MOM_DONE has returned, and then as many times more as the test asked.
Result VOutUnprepareHeader(Handle handle, MidiHeader* header) {
  Result code = kNoError;
  auto port = FindOut(Call::OutUnprepareHeader, handle, code);
  if (port == nullptr) return code;
  if (header != nullptr && !portcore::OutPending(port->core, header)) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto extra = port->extraStillPlaying.find(header);
    if (extra != port->extraStillPlaying.end()) {
      if (extra->second > 0) {
        --extra->second;
        return kStillPlaying;
      }
      port->extraStillPlaying.erase(extra);
    }
  }
  return portcore::OutUnprepareHeader(port->core, header);
}

// Queued long messages come back first (the port core's rule); then the notes off are
// recorded as 32 short messages: sustain off (controller 64, value 0), then all notes off
// (controller 123), channel by channel from 0 to 15. A device that is gone has nothing left
// to silence.
Result VOutReset(Handle handle) {
  Result code = kNoError;
  auto port = FindOut(Call::OutReset, handle, code);
  if (port == nullptr) return code;
  portcore::OutReset(port->core);
  std::lock_guard<std::mutex> lock(S().mutex);
  if (Reachable(*port, S().outputs) != kNoError) return kNoError;
  for (std::uint32_t channel = 0; channel < 16; ++channel) {
    RecordShort(*port, 0xB0 | channel | (64u << 8), 3);
    RecordShort(*port, 0xB0 | channel | (123u << 8), 3);
  }
  return kNoError;
}

Result VOutClose(Handle handle) {
  Result code = kNoError;
  auto port = FindOut(Call::OutClose, handle, code);
  if (port == nullptr) return code;
  if (Result r = portcore::OutClose(port->core); r != kNoError) return r;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().outPorts.erase(handle);
    if (port->device < S().outputs.size() && S().outputs[port->device].port == port) {
      S().outputs[port->device].port = nullptr;
    }
  }
  portcore::Notify(port->core, kMomClose, 0);
  return kNoError;
}

Result VOutSetVolume(Handle handle, std::uint32_t volume) {
  Result code = kNoError;
  auto port = FindOut(Call::OutSetVolume, handle, code);
  if (port == nullptr) return code;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (port->device >= S().outputs.size()) return kInvalidHandle;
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
    .inGetStatus = VInGetStatus,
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
    .outGetStatus = VOutGetStatus,
    .timeGetDevCaps = VTimeGetDevCaps,
    .timeBeginPeriod = VTimeBeginPeriod,
    .timeSetEvent = VTimeSetEvent,
    .timeKillEvent = TimerKillEvent,
    .connect = nullptr,
    .deselected = nullptr,
    .ended = nullptr,
    .serverAnswers = [] {
      std::lock_guard<std::mutex> lock(S().mutex);
      return S().serverRunning;
    },
};

}  // namespace midisys

namespace virtualmidi {

void Reset() {
  State& s = S();
  std::vector<std::shared_ptr<InPort>> inPorts;
  std::vector<std::shared_ptr<OutPort>> outPorts;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& entry : s.inPorts) inPorts.push_back(entry.second);
    for (auto& entry : s.outPorts) outPorts.push_back(entry.second);
    s.holdLong = false;
    s.holdCv.notify_all();
  }
  for (auto& port : inPorts) portcore::InStop(port->core);
  // Pending MOM_DONE notifications point at the test's headers: let them finish first.
  for (auto& port : outPorts) portcore::OutShutdown(port->core);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.inputs.clear();
    s.outputs.clear();
    s.inPorts.clear();
    s.outPorts.clear();
    s.forced = {};
    s.fixedTime = false;
    s.fixedMs = 0;
    s.stillPlayingCount = 0;
    s.serverRunning = true;
  }
  midisys::SelectBackend("virtual");
}

void SetDevicePresent(bool input, std::uint32_t device, bool present) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (input && device < S().inputs.size()) S().inputs[device].present = present;
    if (!input && device < S().outputs.size()) S().outputs[device].present = present;
    S().holdCv.notify_all();
  }
  midisys::NotifySystem(midisys::kVirtualBackend, midisys::kSysPortsChanged);
}

void SetServerRunning(bool running) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!running && S().serverRunning) ++S().serverRun;
    S().serverRunning = running;
    S().holdCv.notify_all();
  }
  midisys::NotifySystem(midisys::kVirtualBackend, running ? midisys::kSysServerBack : midisys::kSysServerStopped);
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
// The open port of an input device that is there, or none.
std::shared_ptr<InPort> InputPort(std::uint32_t device) {
  if (device >= S().inputs.size() || S().inputs[device].port == nullptr) return nullptr;
  if (Reachable(*S().inputs[device].port, S().inputs) != kNoError) return nullptr;
  return S().inputs[device].port;
}
}  // namespace

void SendShort(std::uint32_t device, std::uint32_t word) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr) return;
  std::uint32_t stamp = Stamp(*port);
  lock.unlock();
  portcore::NotifyData(port->core, kMimData, word, stamp);
}

void SendSysex(std::uint32_t device, const std::vector<std::uint8_t>& bytes) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr || port->core.callback == nullptr) return;
  std::uint32_t stamp = Stamp(*port);
  lock.unlock();
  portcore::HoldSysex(port->core, bytes.data(), bytes.size(), stamp);
  portcore::DeliverHeld(port->core);
}

void SendNotification(std::uint32_t device, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr) return;
  lock.unlock();
  portcore::Notify(port->core, msg, p1, p2);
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

void HoldLongMessages(bool hold) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().holdLong = hold;
  S().holdCv.notify_all();
}

std::size_t HeldInputBytes(std::uint32_t device) {
  std::shared_ptr<InPort> port;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    port = InputPort(device);
  }
  return port == nullptr ? 0 : portcore::HeldBytes(port->core);
}

}  // namespace virtualmidi
