#include "keyboard/keyboard_play.h"

std::atomic<int> gSoundingFlag{0};

// The keyboard drawing comes with the figure engine; until then nothing lights.
void LightKey(int, int, int) {}
