#pragma once
// The way up: what a lower floor needs done by a higher one. app/ fills this record in at
// start-up (InstallProgramHooks); a hook left empty does nothing. Set before any port opens
// and not changed while one is open, so the MIDI threads read it without a lock.
#include <cstdint>
#include <string>

#include "midi_system/midi_system.h"

// What happened to the captured sysex dumps; app/ sets the Syx buttons from it.
enum class SysexEvent {
  Captured,            // the first dump since the last show came in, no output port open
  CapturedWithOutput,  // the same with an output port open
  Loaded,              // a .syx file's dumps were loaded
  Shown,               // the dumps were listed
  Cleared,             // the dumps were let go
};

struct ProgramHooks {
  // The notification handler the input port is opened with (the decoder). Runs on a
  // thread of the MIDI layer.
  midisys::MidiCallback inputHandler = nullptr;
  // A port was opened (selection::kOutputPortOpened or kInputPortOpened), inside the open
  // call on the main thread, after its monitor line.
  void (*portOpened)(int kind, const std::string& portName, std::uintptr_t device) = nullptr;
  // A .syx file was loaded by Syx Load (main thread).
  void (*sysexFileLoaded)(const std::string& path) = nullptr;
  // A selection was sent (voice sender, main thread): the recorder appends its step for the
  // current selection kind (mode 0 adds a line; the sender's other modes as the recorder
  // defines them).
  void (*recordStep)(const std::string& text, const std::string& extra, int mode) = nullptr;
  // The sysex dumps changed (main thread).
  void (*sysexDumps)(SysexEvent event) = nullptr;
  // A file's playback came to the end of its events (main thread).
  void (*fileRunEnded)() = nullptr;
};

extern ProgramHooks gHooks;
