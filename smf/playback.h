#pragma once
// Playback of the file event list on timer slot 0, every millisecond.
//
// Threads: PlaybackTick runs on the timer thread. It sends straight to the output port and
// lights keys through gHooks.lightKey; the play button, the panel colour and the progress
// strip are changed on the main thread through ui::PostToMain. Everything else here runs on
// the main thread.
#include <atomic>
#include <cstddef>

#include "base/image24.h"
#include "smf/midi_file_reader.h"

namespace smf {

// Milliseconds per tick of the list that plays (file playback and audition share it);
// whoever starts a list stores that list's MsPerTick here.
extern std::atomic<float> gMsPerTick;

// The milliseconds per tick of a file read with `timing` (its division and current tempo).
// 1.0 without a header or with a division that would divide by zero.
float MsPerTick(const MidiFileTiming& timing);
// The tick routine of timer slot 0 (timer thread).
void PlaybackTick();
// Selects the first monitor line whose value is at or after the playback position.
void SelectLineAtPlayPosition();
// Draws the progress strip: cleared to the window colour, or black with a red bar for the
// share `currentIndex` / `eventCount` of the list. Main thread.
void DrawPlaybackProgress(std::size_t eventCount, std::size_t currentIndex, bool clear);
// The strip as the file's playback left it: cleared at the start of the list, else the bar
// up to the next event to play. Main thread.
void DrawPlayPosition(std::size_t eventCount);
// Nothing playing: position 0, strip cleared, 1 ms per tick.
void ResetPlayback();
// The progress strip under the keyboard (525 x 3, canvas rows 42 to 44); main thread.
const Image24& ProgressStrip();

}  // namespace smf
