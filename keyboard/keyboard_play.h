#pragma once
// Keyboard interaction and note playing, and key lighting for the other subsystems.
#include <atomic>
#include <cstdint>

#include "keyboard/image24.h"

constexpr int kLightToggle = 0;
constexpr int kLightMark = 1;

// 1 while a Note On of the keyboard waits for its Note Off; opening an output clears it.
extern std::atomic<int> gSoundingFlag;

// Marks or toggles one key. Any thread: requests from the MIDI and timer threads are
// painted on the main thread, whole and in order.
void LightKey(int figure, int note, int mode);

// The play button's two keyboard commands (main thread).
void PlayNotes();
void PlayNotesWithoutOutput();
// The keyboard picture as it is drawn now (525 x 42); main thread.
const Image24& KeyboardPicture();
