#pragma once
// How the current selection and every record line are read, and the selection's MIDI values.
// Kept in the kernel: the voice-list sender, the records, the port hooks and the on-screen
// keyboard (whose pressed note is byte 1) all read and write them.
#include <atomic>
#include <cstdint>

namespace selection {
// The codes are stored in record files; never renumber them.
constexpr int kNone = 0;                // nothing decided yet (after loading a file)
constexpr int kPrgVoice = 1;            // "[PRG VOICES]"
constexpr int kMsbPrgVoice = 2;         // "[MSB PRG VOICES]"
constexpr int kLsbPrgVoice = 3;         // "[LSB PRG VOICES]"
constexpr int kMsbLsbPrgVoice = 4;      // "[MSB LSB PRG VOICES]"; drum kits too
constexpr int kController = 10;         // "[CONTROLLERS]"
constexpr int kRpn = 20;                // "[RPN MESSAGE]"
constexpr int kNrpn = 30;               // "[NRPN MESSAGE]"
constexpr int kNrpnNoteVariable = 40;   // "[NRPN NOTE VARIABLE MESSAGE]"
constexpr int kSysex = 50;              // "[SYSEX DEFAULT NAME]"
constexpr int kOutputPortOpened = 150;  // record steps only
constexpr int kInputPortOpened = 200;   // record steps only
constexpr int kSysexFileLoaded = 300;   // record steps only
constexpr int kPortStepRecorded = -1;   // set after a port step has been recorded

constexpr bool IsMessageKind(int kind) {
  return kind == kController || kind == kRpn || kind == kNrpn || kind == kNrpnNoteVariable || kind == kSysex;
}
}  // namespace selection

// One of the codes above.
extern std::atomic<int> gSelectionKind;
// Bank MSB, LSB and program for voices; three controller numbers and three values for
// messages. Byte 1 is also the note pressed on the on-screen keyboard.
extern std::atomic<std::uint8_t> gSelectionBytes[6];
void ClearSelectionBytes();
// Kind none, bytes zero.
void ResetSelection();
