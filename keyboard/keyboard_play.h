#pragma once
// Keyboard interaction and note playing, and key lighting for the other subsystems (which
// ask for it through gHooks.lightKey). The keyboard sends nothing itself: its notes leave
// through gHooks.sendNote and sendNoteAt, which app/ points at the output port.
//
// Threads: LightKey may be called from any thread; everything else runs on the main thread
// (the thread that created the keyboard).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/hooks.h"
#include "base/image24.h"

namespace keyboard {

struct FigureCanvas;

// 1 while a Note On of the keyboard waits for its Note Off; opening an output clears it.
extern std::atomic<int> gSoundingFlag;

// What the main window shows of the keyboard: the note label beside it, and whether a
// Play Notes run blocks the windows' input (main thread).
struct KeyboardShown {
  std::string noteLabel = "0 = C-2";
  bool inputBlocked = false;
};
extern KeyboardShown gKeyboardShown;

// Marks or toggles one key (kLightToggle, kLightMark). Any thread: requests from the MIDI
// and timer threads are painted on the main thread, whole and in order (see
// DrainLightRequests).
void LightKey(int figure, int note, int mode);
// Paints the light requests that are waiting, in arrival order. Main thread; LightKey posts
// it through ui::PostToMain, and the pointer handler runs it before each event.
void DrainLightRequests();

enum class CanvasEventType { Enter, Move, LeftPress, LeftRelease, Leave, Other };

// Every event of the keyboard canvas, with the pointer position in canvas coordinates
// (outside the canvas while the left button is held) and whether the left button is down.
void HandleKeyboardCanvasEvent(CanvasEventType type, int x, int y, bool leftHeld);
void HandleFigurePointer(FigureCanvas* canvas, CanvasEventType type, bool leftHeld);
// Sounds `note`, or ends the sounding note, through gHooks.sendNote (or logs it without an
// output port).
void ToggleKeyboardNote(std::uint8_t note);

// The play button's two keyboard commands. A run lasts 128 note durations; it is driven by
// the note run timer, so the call returns at once and the windows keep painting while
// gKeyboardShown.inputBlocked tells them to drop user input.
void PlayNotes();
void PlayNotesWithoutOutput();
bool PlayNotesRunning();
// One tick of the run's timer (main thread).
void PlayNotesTick();

// The periodic main-thread timer of a Play Notes run: the GUI installs one that calls
// PlayNotesTick every `periodMs`; without one, tests call PlayNotesTick themselves.
struct NoteRunTimer {
  std::function<void(int periodMs)> start;
  std::function<void()> stop;
};
void SetNoteRunTimer(NoteRunTimer timer);

// The keyboard picture as it is drawn now (525 x 42); main thread.
const Image24& KeyboardPicture();
// Called on the main thread whenever the keyboard canvas should be repainted.
void SetKeyboardCanvasListener(std::function<void()> changed);
// For the progress strip's owner: asks the canvas to repaint (main thread).
void NotifyKeyboardCanvasChanged();

// Sends the current selection when it is of kind 40 (a note-variable NRPN) before the
// pressed note sounds; the voice-list sender installs it.
void SetSelectionResender(std::function<void()> resend);

// "60 = C3": the note label's text for a note.
std::string NoteLabelText(int note);

// Back to the start-up state: no note sounding, no run, no waiting light requests (tests).
void ResetKeyboardPlay();

}  // namespace keyboard
