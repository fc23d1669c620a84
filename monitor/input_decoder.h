#pragma once
// The MIDI monitor: the handler of every notification of the open input port.

#include <atomic>
#include <cstdint>

#include "midi_io/midi_system.h"

// Time stamp of the first sysex dump since the last reset; 0 when none arrived.
extern std::atomic<std::int32_t> gFirstDumpTime;

void OnInputNotify(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                   std::uintptr_t p2);
int CaptureInputBuffer(midisys::Handle handle, midisys::MidiHeader* header);
