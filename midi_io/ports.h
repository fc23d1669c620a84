#pragma once
// The one input port and the one output port: listing, opening, starting, closing,
// releasing, volume, the output notifications and the background release.
// All operations run on the main thread except OnOutputNotify.

#include <atomic>
#include <cstdint>
#include <string>

#include "app/shell_state.h"
#include "midi_io/midi_system.h"

extern std::atomic<midisys::Handle> gInputHandle;   // 0 when no input port is open
extern std::atomic<midisys::Handle> gOutputHandle;  // 0 when no output port is open
extern bool gBackgroundFlag;
// The input port's one sysex buffer header (its buffer is owned by the port layer).
extern midisys::MidiHeader gInputHeader;

int ListInputPorts(ListBoxState& list);
int ListOutputPorts(ListBoxState& list);
void OpenInputPort(int device);
int OpenInputDevice(midisys::Handle* handle, midisys::MidiCallback handler, int device);
midisys::MidiHeader* StartInput(midisys::Handle handle, std::int32_t bufferSize);
midisys::Handle CloseInputPort(midisys::Handle handle);
void OpenOutputPort(int device);
int OpenOutputDevice(midisys::Handle* handle, midisys::MidiCallback handler, int device);
bool ResetOutput(midisys::Handle handle);
bool CloseOutputDevice(midisys::Handle handle);
midisys::Handle ReleaseOutputPort(midisys::Handle handle);
int SetOutputVolume(midisys::Handle handle, std::uint32_t volume);
void OnOutputNotify(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                    std::uintptr_t p2);
void ReleasePortsInBackground(bool returned);
// Warning box with a fixed title and the system's description of `code`.
void ShowMidiError(const std::string& title, midisys::Result code, bool input);
