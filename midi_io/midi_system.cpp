/*
 * Answers the MIDI calls with fixed results: no devices, failed opens, refused handles and no
 * timers. Nothing is stored between calls, so their order does not matter. Output parameters stay
 * untouched, except the text of the two error lookups.
 */
#include "midi_io/midi_system.h"

// Placeholder until the backends land: no devices, no timer.
namespace midisys {
std::uint32_t InGetNumDevs() { return 0; }
Result InGetDevCaps(std::uint32_t, std::string&) { return kBadDeviceId; }
Result InOpen(Handle*, std::uint32_t, MidiCallback, std::uintptr_t, std::uint32_t) { return kBadDeviceId; }
Result InPrepareHeader(Handle, MidiHeader*) { return kInvalidHandle; }
Result InUnprepareHeader(Handle, MidiHeader*) { return kInvalidHandle; }
Result InAddBuffer(Handle, MidiHeader*) { return kInvalidHandle; }
Result InStart(Handle) { return kInvalidHandle; }
Result InStop(Handle) { return kInvalidHandle; }
Result InReset(Handle) { return kInvalidHandle; }
Result InClose(Handle) { return kInvalidHandle; }
// Succeeds with a non-empty text, so SystemText in ports.cpp keeps it instead of building "MIDI
// error N." from the code.
Result InGetErrorText(Result, std::string& text) { text = "Unknown error."; return kNoError; }
std::uint32_t OutGetNumDevs() { return 0; }
Result OutGetDevCaps(std::uint32_t, std::string&) { return kBadDeviceId; }
// This code has an entry in kOutputOpenTexts, so OpenOutputDevice warns with that fixed text and
// returns 0.
Result OutOpen(Handle*, std::uint32_t, MidiCallback, std::uintptr_t, std::uint32_t) { return kBadDeviceId; }
Result OutShortMsg(Handle, std::uint32_t) { return kInvalidHandle; }
Result OutPrepareHeader(Handle, MidiHeader*) { return kInvalidHandle; }
Result OutLongMsg(Handle, MidiHeader*) { return kInvalidHandle; }
Result OutUnprepareHeader(Handle, MidiHeader*) { return kInvalidHandle; }
// ReleaseOutputPort stops at this failure and hands back the handle it was given, 0 included.
Result OutReset(Handle) { return kInvalidHandle; }
Result OutClose(Handle) { return kInvalidHandle; }
// SetOutputVolume stays quiet only for kNotSupported; this result brings up its warning box.
Result OutSetVolume(Handle, std::uint32_t) { return kInvalidHandle; }
Result OutGetErrorText(Result, std::string& text) { text = "Unknown error."; return kNoError; }
Result TimeGetDevCaps(TimeCaps*) { return kError; }
Result TimeBeginPeriod(std::uint32_t) { return kError; }
// The callback is dropped and never runs.
std::uint32_t TimeSetEvent(std::uint32_t, std::uint32_t, TimerCallback, std::uintptr_t, std::uint32_t) { return 0; }
Result TimeKillEvent(std::uint32_t) { return kError; }
// Refuses every name, even the "none" that CurrentBackend reports.
bool SelectBackend(const std::string&) { return false; }
const char* CurrentBackend() { return "none"; }
}  // namespace midisys
