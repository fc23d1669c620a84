#pragma once
// The MIDI monitor: the handler of every notification of the open input port.
//
// Threads: OnInputNotify runs on the MIDI layer's thread for data, long data and errors,
// and on the main thread inside InOpen/InClose for the open and close notifications. On
// the layer's thread it touches only atomics, the monitor inbox, the sysex dump list and
// the output port; button states and error boxes are posted to the main thread.

#include <atomic>
#include <cstdint>

#include "midi_system/midi_system.h"

// Time stamp of the first sysex dump since the last reset; 0 when none arrived.
extern std::atomic<std::int32_t> gFirstDumpTime;
// The main window's "C-Link" box: incoming channel messages set the sending channel.
extern std::atomic<bool> gChannelLink;

// No dump time noted.
void ResetInputDecoder();

void OnInputNotify(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                   std::uintptr_t p2);
// Copies the filled buffer into a new dump and hands the header back to the device.
// The number of dumps afterwards; 0 when the header held no bytes or handing it back
// failed (the dump then stays in the list).
int CaptureInputBuffer(midisys::Handle handle, midisys::MidiHeader* header);
