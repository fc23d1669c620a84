#pragma once
// How the current selection is read, and its MIDI values.
#include <atomic>
#include <cstdint>

// 1..4 voices, 10 controller, 20 RPN, 30 NRPN, 40 NRPN note variable, 50 system exclusive,
// 150 output port opened, 200 input port opened, 300 sysex file loaded, 0 none,
// -1 after a port step was recorded.
extern std::atomic<int> gSelectionKind;
// Bank MSB, LSB and program for voices; three controller numbers and three values for
// messages. Byte 1 is also the note pressed on the on-screen keyboard.
extern std::atomic<std::uint8_t> gSelectionBytes[6];
void ClearSelectionBytes();
