// The virtual backend: in-process MIDI devices for tests. The rules and the shell of the ports
// are the port core's (port_core.h), as for the real ports; this file is only the transport: scripted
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
#include <optional>

#include "midi_system/midi_backend.h"
#include "midi_system/port_core.h"
#include "midi_system/virtual_midi.h"

namespace {

using namespace midisys;
using virtualmidi::Call;
using virtualmidi::SentMessage;

constexpr std::size_t kCallCount = static_cast<std::size_t>(Call::TimeSetEvent) + 1;

struct InPort;
struct OutPort;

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
  std::array<Forced, kCallCount> forced{};
  bool fixedTime = false;
  std::uint32_t fixedMs = 0;
  int stillPlayingCount = 0;
  bool holdLong = false;  // long messages wait as if the device were busy
  std::condition_variable holdCv;
  bool serverRunning = true;    // false: every device is gone, as with a stopped server
  std::uint32_t serverRun = 0;  // raised at every stop: the ports of a run die with it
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
Result DeviceReachable(const Port& port, const std::vector<Device>& devices) {
  if (!S().serverRunning || port.server != S().serverRun) return kServerStopped;
  if (port.device >= devices.size() || !devices[port.device].present) return kPortGone;
  return kNoError;
}

// Inputs and outputs are listed and opened alike. Lock held.
template <class Port, class Device>
Result Take(Port& port, std::vector<Device>& devices, std::uint32_t number) {
  const std::size_t index = Listed(devices, number);
  if (index == devices.size()) return kBadDeviceId;
  if (devices[index].port != nullptr) return kAllocated;
  port.device = static_cast<std::uint32_t>(index);
  port.server = S().serverRun;
  devices[index].port = std::static_pointer_cast<Port>(port.shared_from_this());
  return kNoError;
}

template <class Port, class Device>
void Release(const Port& port, std::vector<Device>& devices) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (port.device < devices.size() && devices[port.device].port.get() == &port) devices[port.device].port = nullptr;
}

struct InPort final : portcore::InPort {
  std::uint32_t device = 0;
  std::uint32_t server = 0;  // the server run it was opened in

  Result Open(std::uint32_t number) override {
    std::lock_guard<std::mutex> lock(S().mutex);
    return Take(*this, S().inputs, number);
  }
  // The test plays the part of the MIDI system's thread: held sysex goes out at once.
  void Wake() override { portcore::DeliverHeld(core); }
  std::uint32_t Stamp() override;
  void Close() override { Release(*this, S().inputs); }
  Result Status() override {
    std::lock_guard<std::mutex> lock(S().mutex);
    return DeviceReachable(*this, S().inputs);
  }
};

// Lock held.
std::uint32_t StampLocked(const InPort& port) { return S().fixedTime ? S().fixedMs : portcore::InStamp(port.core); }

std::uint32_t InPort::Stamp() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return StampLocked(*this);
}

// The transport of the output ports: a long message is recorded when the sender thread
// hands it over; while the test holds long messages it waits there, as for a busy device,
// until released or handed back by a reset. A device that went away meanwhile takes nothing.
std::uint32_t SendLong(void* context, const MidiHeader& header);
void Interrupt(void*);

struct OutPort final : portcore::OutPort {
  std::uint32_t device = 0;
  std::uint32_t server = 0;
  std::map<MidiHeader*, int> extraStillPlaying;  // guarded by the state's lock

  Result Open(std::uint32_t number) override {
    core.transport = portcore::OutTransport{SendLong, Interrupt, this};
    std::lock_guard<std::mutex> lock(S().mutex);
    return Take(*this, S().outputs, number);
  }

  // Lock held.
  void RecordShort(std::uint32_t word, int length, std::uint64_t dueUs) {
    if (device >= S().outputs.size()) return;
    SentMessage message;
    message.word = word;
    message.dueUs = dueUs;
    for (int i = 0; i < length; ++i) message.bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    S().outputs[device].sent.push_back(std::move(message));
  }

  // Untimed: recorded with due time 0.
  Result SendShort(std::uint32_t word, int length, std::optional<std::uint64_t> dueUs) override {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (Result gone = DeviceReachable(*this, S().outputs); gone != kNoError) return gone;
    RecordShort(word, length, dueUs.value_or(0));
    return kNoError;
  }

  Result Reachable() override {
    std::lock_guard<std::mutex> lock(S().mutex);
    return DeviceReachable(*this, S().outputs);
  }

  // Counted before the sender can finish with it.
  Result TakesLong(MidiHeader* header) override {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (Result gone = DeviceReachable(*this, S().outputs); gone != kNoError) return gone;
    if (header != nullptr && !portcore::OutPending(core, header)) extraStillPlaying[header] = S().stillPlayingCount;
    return kNoError;
  }

  // Still playing until MOM_DONE has returned, and then as many times more as the test asked.
  bool HeldBack(MidiHeader* header) override {
    if (header == nullptr || portcore::OutPending(core, header)) return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    auto extra = extraStillPlaying.find(header);
    if (extra == extraStillPlaying.end()) return false;
    if (extra->second > 0) {
      --extra->second;
      return true;
    }
    extraStillPlaying.erase(extra);
    return false;
  }

  // The notes off are recorded as 32 short messages: sustain off (controller 64, value 0),
  // then all notes off (controller 123), channel by channel from 0 to 15. A device that is
  // gone has nothing left to silence.
  Result NotesOff() override {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (DeviceReachable(*this, S().outputs) != kNoError) return kNoError;
    for (std::uint32_t channel = 0; channel < 16; ++channel) {
      RecordShort(0xB0 | channel | (64u << 8), 3, 0);
      RecordShort(0xB0 | channel | (123u << 8), 3, 0);
    }
    return kNoError;
  }

  void Close() override { Release(*this, S().outputs); }

  Result Status() override { return Reachable(); }

  Result SetVolume(std::uint32_t volume) override {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (device >= S().outputs.size()) return kInvalidHandle;
    OutDevice& output = S().outputs[device];
    if (!output.volumeSupported) return kNotSupported;
    output.volume = volume;
    return kNoError;
  }
};

std::uint32_t SendLong(void* context, const MidiHeader& header) {
  auto* port = static_cast<OutPort*>(context);
  std::unique_lock<std::mutex> lock(S().mutex);
  S().holdCv.wait(lock, [&] {
    return !S().holdLong || portcore::Aborting(port->core) || DeviceReachable(*port, S().outputs) != kNoError;
  });
  if (portcore::Aborting(port->core) || DeviceReachable(*port, S().outputs) != kNoError) return 0;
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

std::uint32_t Count(bool input) { return input ? ListedCount(S().inputs) : ListedCount(S().outputs); }

template <class Device>
Result NameOf(const std::vector<Device>& devices, std::uint32_t device, std::string& name) {
  std::size_t index = Listed(devices, device);
  if (index == devices.size()) return kBadDeviceId;
  name = devices[index].name;
  return kNoError;
}

Result Name(bool input, std::uint32_t device, std::string& name) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return input ? NameOf(S().inputs, device, name) : NameOf(S().outputs, device, name);
}

portcore::Ports& Ports() {
  static auto* ports = new portcore::Ports(
      {Count, Name, portcore::NewIn<InPort>, portcore::NewOut<OutPort>, ForcedFailureLocked}, 0x7100);
  return *ports;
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
    .ports = Ports,
    .timeGetDevCaps = VTimeGetDevCaps,
    .timeBeginPeriod = VTimeBeginPeriod,
    .timeSetEvent = VTimeSetEvent,
    .serverAnswers =
        [] {
          std::lock_guard<std::mutex> lock(S().mutex);
          return S().serverRunning;
        },
};

}  // namespace midisys

namespace virtualmidi {

void Reset() {
  State& s = S();
  std::vector<std::shared_ptr<portcore::InPort>> inPorts;
  std::vector<std::shared_ptr<portcore::OutPort>> outPorts;
  Ports().Opened(inPorts, outPorts);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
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
    s.forced = {};
    s.fixedTime = false;
    s.fixedMs = 0;
    s.stillPlayingCount = 0;
    s.serverRunning = true;
  }
  Ports().Forget();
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
  if (DeviceReachable(*S().inputs[device].port, S().inputs) != kNoError) return nullptr;
  return S().inputs[device].port;
}
}  // namespace

void SendShort(std::uint32_t device, std::uint32_t word) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr) return;
  std::uint32_t stamp = StampLocked(*port);
  lock.unlock();
  portcore::NotifyData(port->core, kMimData, word, stamp);
}

void SendSysex(std::uint32_t device, const std::vector<std::uint8_t>& bytes) {
  std::unique_lock<std::mutex> lock(S().mutex);
  auto port = InputPort(device);
  if (port == nullptr || port->core.callback == nullptr) return;
  std::uint32_t stamp = StampLocked(*port);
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
