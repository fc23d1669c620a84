#include "keyboard/keyboard_play.h"

// Placeholder until the keyboard lands.
std::atomic<int> gSoundingFlag{0};
namespace {
Image24 gPicture(525, 42, 0xFFFFFF);
}
void LightKey(int, int, int) {}
void PlayNotes() {}
void PlayNotesWithoutOutput() {}
const Image24& KeyboardPicture() { return gPicture; }
