#include "smf/playback.h"

// Placeholder until playback lands.
namespace {
Image24 gStrip(525, 3, 0xFFFFFF);
}
float MsPerTick() { return 1.0f; }
void PlaybackTick() {}
void SelectLineAtPlayPosition() {}
void DrawPlaybackProgress(std::size_t, std::size_t, bool) {}
const Image24& ProgressStrip() { return gStrip; }
