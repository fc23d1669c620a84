#pragma once
// The way up: what a lower floor needs done by a higher one. app/ fills this record in at
// start-up (InstallProgramHooks); a hook left empty does nothing. Set before any port opens
// and not changed while one is open, so the MIDI threads read it without a lock.
#include <cstdint>
#include <string>

#include "base/midi_message.h"
#include "midi_system/midi_system.h"

// The modes of a key light (lightKey): a toggle inverts the key as it stands, a mark
// restores the picture and lights only that key.
constexpr int kLightToggle = 0;
constexpr int kLightMark = 1;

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
  // A replayed record set the channel (main thread): the channel box shows it.
  void (*channelShown)(int channel) = nullptr;
  // Marks or toggles key `note` of figure `figure` of the on-screen keyboard (kLightToggle,
  // kLightMark). Any thread: the playback's timer thread, the decoder's MIDI thread, the
  // voice sender on the main thread; the keyboard paints the requests on the main thread,
  // whole and in order.
  void (*lightKey)(int figure, int note, int mode) = nullptr;
  // The progress strip under the keyboard was redrawn (main thread): its canvas repaints.
  void (*progressStripChanged)() = nullptr;
  // The keyboard's notes (main thread). Whether an output port is open; the sends hand a
  // message to it, at once or due at `dueUs` on the program clock (a Play Notes step), and
  // answer false, sending nothing, when no output port is open.
  bool (*outputOpen)() = nullptr;
  bool (*sendNote)(const midi::Message& message) = nullptr;
  bool (*sendNoteAt)(const midi::Message& message, std::uint64_t dueUs) = nullptr;
};

extern ProgramHooks gHooks;
