#include "midi_io/ports.h"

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

std::atomic<midisys::Handle> gInputHandle{0};
std::atomic<midisys::Handle> gOutputHandle{0};
bool gBackgroundFlag = false;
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

void Warn(const std::string& title, const std::string& text) { ui::MessageBox(title, text, ui::Icon::Warning); }

// The input buffer: calloc, so a large configured size costs no page until the device
// writes into it.
void ReleaseInputBuffer() {
  std::free(gInputHeader.data);
  gInputHeader.data = nullptr;
}

}  // namespace

void ResetPorts() {
  gInputHandle = 0;
  gOutputHandle = 0;
  gBackgroundFlag = false;
  ReleaseInputBuffer();
  gInputHeader = {};
}

std::string PortItemText(const ListBoxState& list, std::uintptr_t index) {
  return index < list.items.size() ? list.items[index] : std::string();
}

void ShowMidiError(const std::string& title, midisys::Result code, bool input) {
  Warn(title, SystemText(code, input));
}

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

void OpenInputPort(int device) {
  if (gInputHandle != 0) {
    gInputHandle = CloseInputPort(gInputHandle);
    if (gInputHandle != 0) return;
  }
  midisys::Handle handle = 0;
  if (OpenInputDevice(&handle, gHooks.inputHandler, device) == 0) return;
  gInputHandle = handle;
  StartInput(handle, gSettings.SysexBufferSize());
}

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
  *handle = opened;
  return 1;
}

midisys::MidiHeader* StartInput(midisys::Handle handle, std::int32_t bufferSize) {
  sysexdumps::Clear();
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
  return 0;
}

int SetOutputVolume(midisys::Handle handle, std::uint32_t volume) {
  midisys::Result r = midisys::OutSetVolume(handle, volume);
  if (r == midisys::kNoError) return 1;
  if (r == midisys::kNotSupported) return 0;
  Warn("MIDI VOLUME OUT ERROR", TextByCode(kVolumeTexts, r, false));
  return 0;
}

void OnOutputNotify(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t,
                    std::uintptr_t) {
  switch (msg) {
    case midisys::kMomOpen: {
      // Arrives inside OutOpen, on the main thread.
      std::string name = PortItemText(gMain.midiOut, instance);
      monitor::Append("MIDI Output Opened\t" + name);
      if (gHooks.portOpened) gHooks.portOpened(selection::kOutputPortOpened, name, instance);
      // Low word left at full level, high word right at 0.
      SetOutputVolume(handle, 0xFFFF);
      break;
    }
    case midisys::kMomClose:
      monitor::Append("MIDI Output Closed\t" + PortItemText(gMain.midiOut, instance));
      break;
    case midisys::kMomDone:
      // A thread of the MIDI layer: a constant line only, nothing of the main thread's.
      monitor::Append("Sending MIDI Output Data Finished");
      break;
    default:
      return;
  }
  monitor::SelectLast();
}

void ReleasePortsInBackground(bool returned) {
  gBackgroundFlag = !returned;
  if (!returned) {
    if (!gMain.inputLock && gInputHandle != 0) gInputHandle = CloseInputPort(gInputHandle);
    if (!gMain.outputLock && gOutputHandle != 0) gOutputHandle = ReleaseOutputPort(gOutputHandle);
    return;
  }
  if (!gMain.inputLock && gMain.midiIn.selected >= 0) OpenInputPort(gMain.midiIn.selected);
  if (!gMain.outputLock && gMain.midiOut.selected >= 0) OpenOutputPort(gMain.midiOut.selected);
}
