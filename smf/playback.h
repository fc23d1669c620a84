#pragma once
// Playback of the file event list on timer slot 0.
#include <cstddef>

#include "keyboard/image24.h"

float MsPerTick();
// The tick routine of timer slot 0 (timer thread).
void PlaybackTick();
// Selects the monitor line of the current playback position (main thread).
void SelectLineAtPlayPosition();
void DrawPlaybackProgress(std::size_t eventCount, std::size_t currentIndex, bool clear);
// The progress strip under the keyboard (525 x 3); main thread.
const Image24& ProgressStrip();
