#include "midi_io/ports.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string_view>

#include "base/hooks.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/sysex_dumps.h"
#include "base/ui_seam.h"
#include "midi_system/code_text.h"
#include "base/state_reset.h"

namespace midiio {

std::atomic<midisys::Handle> gInputHandle{0};
std::atomic<midisys::Handle> gOutputHandle{0};
bool gBackgroundFlag = false;
ListBoxState gInputPorts;
ListBoxState gOutputPorts;
PortOptions gPortOptions;
midisys::MidiHeader gInputHeader;

namespace {

using midisys::CodeText;

constexpr std::string_view kNoMemoryText = "The system is unable to allocate or lock memory.";
constexpr std::string_view kInvalidPointerText = "The specified pointer or structure is invalid.";

constexpr CodeText kInputCapsTexts[] = {
    {midisys::kNoDriver, "The driver is not installed."},
    {midisys::kNoMemory, kNoMemoryText},
    {midisys::kInvalidParam, kInvalidPointerText},
};
static_assert(std::size(kInputCapsTexts) == 3);

constexpr CodeText kOutputCapsTexts[] = {
    {midisys::kNoDriver, "The driver is not installed."},
    {midisys::kNoMemory, "The system is unable to load mapper string description."},
    {midisys::kInvalidParam, kInvalidPointerText},
};
static_assert(std::size(kOutputCapsTexts) == 3);

constexpr CodeText kInputOpenTexts[] = {
    {midisys::kBadDeviceId, "The specified device identifier is out of range."},
    {midisys::kAllocated, "The specified resource is already allocated."},
    {midisys::kNoMemory, kNoMemoryText},
    {midisys::kInvalidFlag, "The flags specified by dwFlags are invalid."},
    {midisys::kInvalidParam, kInvalidPointerText},
};
static_assert(std::size(kInputOpenTexts) == 5);

constexpr CodeText kOutputOpenTexts[] = {
    {midisys::kBadDeviceId, "The specified device identifier is out of range."},
    {midisys::kAllocated, "The specified resource is already allocated."},
    {midisys::kNoMemory, kNoMemoryText},
    {midisys::kInvalidParam, kInvalidPointerText},
    {midisys::kNoDevice, "No MIDI port was found. This error occurs only when the mapper is opened."},
};
static_assert(std::size(kOutputOpenTexts) == 5);

constexpr CodeText kVolumeTexts[] = {
    {midisys::kInvalidHandle, "The specified device handle is invalid."},
    {midisys::kNoMemory, kNoMemoryText},
};
static_assert(std::size(kVolumeTexts) == 2);

std::string SystemText(midisys::Result code, bool input) {
  std::string text;
  midisys::Result r = input ? midisys::InGetErrorText(code, text) : midisys::OutGetErrorText(code, text);
  if (r != midisys::kNoError || text.empty()) text = "MIDI error " + std::to_string(code) + ".";
  if (text.size() >= midisys::kErrorTextLength) text.resize(midisys::kErrorTextLength - 1);
  return text;
}

// The fixed text of the table when it has one for the code, else the system's description.
std::string TextByCode(std::span<const CodeText> table, midisys::Result code, bool input) {
  std::string_view fixed = midisys::FindCodeText(table, code);
  return fixed.empty() ? SystemText(code, input) : std::string(fixed);
}

std::string CapsItemText(std::span<const CodeText> table, midisys::Result code, std::uint32_t device, bool input) {
  if (code == midisys::kBadDeviceId)
    return "The specified device identifier is out of range : " + std::to_string(device);
  return TextByCode(table, code, input);
}

void Warn(const std::string& title, const std::string& text) { ShowPortBox(title, text); }

// The input buffer: calloc, so a large configured size costs no page until the device
// writes into it.
void ReleaseInputBuffer() {
  std::free(gInputHeader.data);
  gInputHeader.data = nullptr;
}

// An open port as it was opened: its device number (the instance value of its
// notifications) and its list item text. The close lines name it so even after the lists
// were listed anew and its index changed.
struct OpenedPort {
  bool open = false;
  std::uintptr_t device = 0;
  std::string name;
};
OpenedPort gOpenedIn;
OpenedPort gOpenedOut;
// Each list's selection by port name, kept while its port is away from the list.
std::string gChosenIn;
std::string gChosenOut;
// Ports that the system took away while open: opened again by name when they are back.
std::string gLostIn;
std::string gLostOut;
bool gPortBoxOpen = false;
// The "MIDI Server Stopped" line of the current stop has been written.
bool gServerStopShown = false;
// Raised by ResetPorts: work that the system posted for an earlier state is dropped.
std::atomic<std::uint64_t> gFollowGeneration{0};

std::string OpenedName(const OpenedPort& port, const ListBoxState& list, std::uintptr_t instance) {
  return port.open && port.device == instance ? port.name : PortItemText(list, instance);
}

int IndexOf(const std::vector<std::string>& items, const std::string& name) {
  if (name.empty()) return -1;
  auto found = std::find(items.begin(), items.end(), name);
  return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

bool Listed(const ListBoxState& list, const std::string& name) { return IndexOf(list.items, name) >= 0; }

// The list takes the new items and keeps its selected port by name.
void KeepSelection(ListBoxState& list, std::vector<std::string> items, std::string& chosen) {
  if (list.selected >= 0 && list.selected < static_cast<int>(list.items.size())) chosen = list.items[list.selected];
  list.items = std::move(items);
  list.selected = IndexOf(list.items, chosen);
}

void OpenInput(int device, bool clearDumps);
midisys::MidiHeader* StartInputBuffer(midisys::Handle handle, std::int32_t bufferSize, bool clearDumps);

// A port the system took away: closed without boxes (a dead port has nothing to report)
// and without touching the captured sysex dumps, which the user has not saved yet.
void LetGoOfInput() {
  const midisys::Handle handle = gInputHandle;
  midisys::InReset(handle);
  midisys::InStop(handle);
  midisys::InUnprepareHeader(handle, &gInputHeader);
  midisys::InClose(handle);
  ReleaseInputBuffer();
  gInputHeader.bufferLength = 0;
  gInputHeader.bytesRecorded = 0;
  gInputHandle = 0;
  gOpenedIn = {};
}

void LetGoOfOutput() {
  const midisys::Handle handle = gOutputHandle;
  midisys::OutReset(handle);
  midisys::OutClose(handle);
  gOutputHandle = 0;
  gOpenedOut = {};
}

void OnSystemEvent(std::uint32_t event) {
  const std::uint64_t generation = gFollowGeneration.load();
  ui::PostToMain([event, generation] {
    if (generation == gFollowGeneration.load()) FollowMidiSystem(event);
  });
}

}  // namespace

void ResetPorts() {
  gInputPorts = {};
  gOutputPorts = {};
  gPortOptions.filter = false;
  gPortOptions.inputLock = gPortOptions.outputLock = true;
  gInputHandle = 0;
  gOutputHandle = 0;
  gBackgroundFlag = false;
  ReleaseInputBuffer();
  gInputHeader = {};
  gOpenedIn = {};
  gOpenedOut = {};
  gChosenIn.clear();
  gChosenOut.clear();
  gLostIn.clear();
  gLostOut.clear();
  gPortBoxOpen = false;
  gServerStopShown = false;
  ++gFollowGeneration;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kPorts, &ResetPorts);
}  // namespace

std::string PortItemText(const ListBoxState& list, std::uintptr_t index) {
  return index < list.items.size() ? list.items[index] : std::string();
}

std::string InputPortName(std::uintptr_t instance) { return OpenedName(gOpenedIn, gInputPorts, instance); }

std::string OutputPortName(std::uintptr_t instance) { return OpenedName(gOpenedOut, gOutputPorts, instance); }

void ShowPortBox(const std::string& title, const std::string& text) {
  // A box shown while another is open (from its own event loop) would be one of a storm.
  if (gPortBoxOpen) return;
  gPortBoxOpen = true;
  ui::MessageBox(title, text, ui::Icon::Warning);
  gPortBoxOpen = false;
}

bool PortBoxOpen() { return gPortBoxOpen; }

void ShowMidiError(const std::string& title, midisys::Result code, bool input) { Warn(title, SystemText(code, input)); }

void PostMidiError(const std::string& title, midisys::Result code, bool input) {
  std::string text = SystemText(code, input);
  ui::PostToMain([title, text] { Warn(title, text); });
}

int ListInputPorts(ListBoxState& list) {
  std::uint32_t count = midisys::InGetNumDevs();
  for (std::uint32_t device = 0; device < count; ++device) {
    std::string name;
    midisys::Result r = midisys::InGetDevCaps(device, name);
    list.items.push_back(r == midisys::kNoError ? name : CapsItemText(kInputCapsTexts, r, device, true));
  }
  return static_cast<int>(count);
}

int ListOutputPorts(ListBoxState& list) {
  std::uint32_t count = midisys::OutGetNumDevs();
  for (std::uint32_t device = 0; device < count; ++device) {
    std::string name;
    midisys::Result r = midisys::OutGetDevCaps(device, name);
    list.items.push_back(r == midisys::kNoError ? name : CapsItemText(kOutputCapsTexts, r, device, false));
  }
  return static_cast<int>(count);
}

// ---- input ----

namespace {

void OpenInput(int device, bool clearDumps) {
  if (gInputHandle != 0) {
    gInputHandle = CloseInputPort(gInputHandle);
    if (gInputHandle != 0) return;
  }
  midisys::Handle handle = 0;
  if (OpenInputDevice(&handle, gHooks.inputHandler, device) == 0) return;
  gInputHandle = handle;
  gOpenedIn = OpenedPort{true, static_cast<std::uintptr_t>(device),
                         PortItemText(gInputPorts, static_cast<std::uintptr_t>(device))};
  // A port opened by hand replaces the one the system took away.
  gLostIn.clear();
  StartInputBuffer(handle, gSettings.SysexBufferSize(), clearDumps);
}

}  // namespace

void OpenInputPort(int device) { OpenInput(device, true); }

namespace {

void LinkPorts(midisys::Handle in, midisys::Handle out) {
  if (in != 0 && out != 0) midisys::MidiConnect(in, out, gPortOptions.filter ? midisys::kConnectNoSystem : 0);
}

}  // namespace

void LinkThru() { LinkPorts(gInputHandle, gOutputHandle); }

int OpenInputDevice(midisys::Handle* handle, midisys::MidiCallback handler, int device) {
  midisys::Handle opened = 0;
  auto number = static_cast<std::uint32_t>(device);
  midisys::Result r = midisys::InOpen(&opened, number, handler, number,
                                      midisys::kCallbackFunction | midisys::kMidiIoStatus);
  if (r != midisys::kNoError || opened == 0) {
    if (r == midisys::kNoError) r = midisys::kError;
    Warn("MIDI IN ERROR", TextByCode(kInputOpenTexts, r, true));
    return 0;
  }
  LinkPorts(opened, gOutputHandle);  // before the input starts
  *handle = opened;
  return 1;
}

midisys::MidiHeader* StartInput(midisys::Handle handle, std::int32_t bufferSize) {
  return StartInputBuffer(handle, bufferSize, true);
}

namespace {

midisys::MidiHeader* StartInputBuffer(midisys::Handle handle, std::int32_t bufferSize, bool clearDumps) {
  if (clearDumps) sysexdumps::Clear();
  if (bufferSize <= 0) bufferSize = kFallbackSysexBufferSize;
  ReleaseInputBuffer();
  gInputHeader = {};
  gInputHeader.data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bufferSize), 1));
  if (gInputHeader.data == nullptr) {
    // Nothing to prepare: report it like a preparation that ran out of memory.
    ShowMidiError("MIDI INPUT PREPARE HEADER ERROR", midisys::kNoMemory, true);
    return nullptr;
  }
  gInputHeader.bufferLength = static_cast<std::uint32_t>(bufferSize);
  gInputHeader.flags = 0;

  if (midisys::Result r = midisys::InPrepareHeader(handle, &gInputHeader); r != midisys::kNoError) {
    ShowMidiError("MIDI INPUT PREPARE HEADER ERROR", r, true);
    return nullptr;
  }
  if (midisys::Result r = midisys::InAddBuffer(handle, &gInputHeader); r != midisys::kNoError) {
    ShowMidiError("MIDI ADD INPUT BUFFER ERROR", r, true);
    return nullptr;
  }
  if (midisys::Result r = midisys::InStart(handle); r != midisys::kNoError) {
    ReleaseInputBuffer();
    gInputHeader.bufferLength = 0;
    ShowMidiError("MIDI START INPUT ERROR", r, true);
    return nullptr;
  }
  return &gInputHeader;
}

}  // namespace

midisys::Handle CloseInputPort(midisys::Handle handle) {
  if (handle == 0) return 0;
  if (midisys::Result r = midisys::InReset(handle); r != midisys::kNoError) {
    ShowMidiError("MIDI RESET INPUT ERROR", r, true);
    return handle;
  }
  if (midisys::Result r = midisys::InStop(handle); r != midisys::kNoError) {
    ShowMidiError("MIDI STOP INPUT ERROR", r, true);
    return handle;
  }
  if (midisys::Result r = midisys::InUnprepareHeader(handle, &gInputHeader); r != midisys::kNoError) {
    ShowMidiError("MIDI INPUT UNPREPAREHEADER ERROR", r, true);
    return handle;
  }
  ReleaseInputBuffer();
  gInputHeader.bufferLength = 0;
  gInputHeader.bytesRecorded = 0;
  sysexdumps::Clear();
  if (midisys::Result r = midisys::InClose(handle); r != midisys::kNoError) {
    ShowMidiError("MIDI INPUT CLOSE ERROR", r, true);
    return handle;
  }
  gOpenedIn = {};
  return 0;
}

// ---- output ----

void OpenOutputPort(int device) {
  if (gOutputHandle != 0) {
    gOutputHandle = ReleaseOutputPort(gOutputHandle);
    if (gOutputHandle != 0) return;
  }
  midisys::Handle handle = 0;
  if (OpenOutputDevice(&handle, OnOutputNotify, device) == 0) return;
  gOutputHandle = handle;
  gOpenedOut = OpenedPort{true, static_cast<std::uintptr_t>(device),
                          PortItemText(gOutputPorts, static_cast<std::uintptr_t>(device))};
  gLostOut.clear();
}

int OpenOutputDevice(midisys::Handle* handle, midisys::MidiCallback handler, int device) {
  midisys::Handle opened = 0;
  auto number = static_cast<std::uint32_t>(device);
  midisys::Result r = midisys::OutOpen(&opened, number, handler, number, midisys::kCallbackFunction);
  if (r != midisys::kNoError || opened == 0) {
    if (r == midisys::kNoError) r = midisys::kError;
    Warn("MIDI OUT ERROR", TextByCode(kOutputOpenTexts, r, false));
    return 0;
  }
  LinkPorts(gInputHandle, opened);
  *handle = opened;
  return 1;
}

bool ResetOutput(midisys::Handle handle) {
  if (midisys::Result r = midisys::OutReset(handle); r != midisys::kNoError) {
    ShowMidiError("MIDI RESET OUTPUT ERROR", r, false);
    return false;
  }
  return true;
}

bool CloseOutputDevice(midisys::Handle handle) {
  if (midisys::Result r = midisys::OutClose(handle); r != midisys::kNoError) {
    ShowMidiError("MIDI CLOSE OUTPUT ERROR", r, false);
    return false;
  }
  return true;
}

// "No Out" calls this without a port too: the reset of handle 0 fails and its box says so.
midisys::Handle ReleaseOutputPort(midisys::Handle handle) {
  if (!ResetOutput(handle)) return handle;
  if (!CloseOutputDevice(handle)) return handle;
  if (handle == gOutputHandle) gOpenedOut = {};
  return 0;
}

int SetOutputVolume(midisys::Handle handle, std::uint32_t volume) {
  midisys::Result r = midisys::OutSetVolume(handle, volume);
  if (r == midisys::kNoError) return 1;
  if (r == midisys::kNotSupported) return 0;
  Warn("MIDI VOLUME OUT ERROR", TextByCode(kVolumeTexts, r, false));
  return 0;
}

void OnOutputNotify(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                    std::uintptr_t) {
  switch (msg) {
    case midisys::kMomOpen: {
      // Arrives inside OutOpen, on the main thread.
      std::string name = PortItemText(gOutputPorts, instance);
      monitor::Append("MIDI Output Opened\t" + name);
      if (gHooks.portOpened) gHooks.portOpened(selection::kOutputPortOpened, name, instance);
      // Low word left at full level, high word right at 0.
      SetOutputVolume(handle, 0xFFFF);
      break;
    }
    case midisys::kMomClose: monitor::Append("MIDI Output Closed\t" + OutputPortName(instance)); break;
    case midisys::kMomDone: {
      // A thread of the MIDI layer: nothing of the main thread's but the header handed back.
      // "Finished" only for a message that went out whole (not one cut short by a reset, or
      // by its port or server going away).
      const auto* header = reinterpret_cast<const midisys::MidiHeader*>(p1);
      if (header == nullptr || header->bytesRecorded >= header->bufferLength) {
        monitor::Append("Sending MIDI Output Data Finished");
      } else {
        monitor::Append("Sending MIDI Output Data Not Finished\t" + std::to_string(header->bytesRecorded) + " of " +
                        std::to_string(header->bufferLength) + " bytes sent");
      }
      break;
    }
    default: return;
  }
  monitor::SelectLast();
}

void ReleasePortsInBackground(bool returned) {
  gBackgroundFlag = !returned;
  if (!returned) {
    if (!gPortOptions.inputLock && gInputHandle != 0) gInputHandle = CloseInputPort(gInputHandle);
    if (!gPortOptions.outputLock && gOutputHandle != 0) gOutputHandle = ReleaseOutputPort(gOutputHandle);
    return;
  }
  if (!gPortOptions.inputLock && gInputPorts.selected >= 0) OpenInputPort(gInputPorts.selected);
  if (!gPortOptions.outputLock && gOutputPorts.selected >= 0) OpenOutputPort(gOutputPorts.selected);
}

// ---- following the system ----

void WatchMidiSystem() { midisys::SetSystemCallback(OnSystemEvent); }

void FollowMidiSystem(std::uint32_t event) {
  ListBoxState inputs;
  ListBoxState outputs;
  ListInputPorts(inputs);
  ListOutputPorts(outputs);
  // A port is gone when its device is not listed any more, or when the layer says so: a
  // server that stopped and is back already lists the names again, but the ports opened on
  // it are dead.
  const midisys::Result inputStatus = gInputHandle != 0 ? midisys::InGetStatus(gInputHandle) : midisys::kNoError;
  const midisys::Result outputStatus = gOutputHandle != 0 ? midisys::OutGetStatus(gOutputHandle) : midisys::kNoError;
  const bool inputGone = gInputHandle != 0 && gOpenedIn.open &&
                         ((inputStatus != midisys::kNoError && inputStatus != midisys::kInvalidHandle) ||
                          !Listed(inputs, gOpenedIn.name));
  const bool outputGone = gOutputHandle != 0 && gOpenedOut.open &&
                          ((outputStatus != midisys::kNoError && outputStatus != midisys::kInvalidHandle) ||
                           !Listed(outputs, gOpenedOut.name));
  // Told once per stop, whichever notification finds it first (one posted before the stop
  // may run after it).
  const bool serverStopped = event == midisys::kSysServerStopped || inputStatus == midisys::kServerStopped ||
                             outputStatus == midisys::kServerStopped;
  const bool stopLine = serverStopped && !gServerStopShown;
  if (stopLine) {
    std::string line = "MIDI Server Stopped";
    if (inputGone) line += "\tInput lost: " + gOpenedIn.name;
    if (outputGone) line += "\tOutput lost: " + gOpenedOut.name;
    if (!inputGone && !outputGone) line += "\tNo open port was lost";
    monitor::Append(line);
    gServerStopShown = true;
  }
  if (event == midisys::kSysServerBack) {
    monitor::Append("MIDI Server Running Again");
    gServerStopShown = false;
  }
  if (event == midisys::kSysServerStarted) {
    monitor::Append("MIDI Server Started\tJACK: the ports are listed");
    gServerStopShown = false;
  }
  // Each let go with its close line, named as it was opened.
  if (inputGone) {
    if (!stopLine) monitor::Append("MIDI Input Port Gone\t" + gOpenedIn.name);
    gLostIn = gOpenedIn.name;
    LetGoOfInput();
  }
  if (outputGone) {
    if (!stopLine) monitor::Append("MIDI Output Port Gone\t" + gOpenedOut.name);
    gLostOut = gOpenedOut.name;
    LetGoOfOutput();
  }
  KeepSelection(gInputPorts, std::move(inputs.items), gChosenIn);
  KeepSelection(gOutputPorts, std::move(outputs.items), gChosenOut);
  // Back by name; in the background without its lock a port stays closed until the return.
  if (gInputHandle == 0 && (!gBackgroundFlag || gPortOptions.inputLock)) {
    const int index = IndexOf(gInputPorts.items, gLostIn);
    if (index >= 0) OpenInput(index, false);
  }
  if (gOutputHandle == 0 && (!gBackgroundFlag || gPortOptions.outputLock)) {
    const int index = IndexOf(gOutputPorts.items, gLostOut);
    if (index >= 0) OpenOutputPort(index);
  }
  monitor::SelectLast();
  ui::StateChanged();
}

}  // namespace midiio
