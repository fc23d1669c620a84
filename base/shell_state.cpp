/*
 * Holds the window, note and timer state that the shell shares, and registers its reset with the
 * program-wide one.
 */
#include "base/shell_state.h"
#include "base/state_reset.h"

VoiceWindowState gVoice;
NoteSettings gNotes;
std::atomic<std::uint32_t> gPlaybackTimerId{0};
std::atomic<std::uint32_t> gAuditionTimerId{0};
std::atomic<std::int32_t> gPlaybackTicks{0};

bool FilePlaybackRunning() {
  // Loaded once, so both tests judge the same id even if another thread changes it meanwhile.
  const std::uint32_t id = gPlaybackTimerId.load();
  return id != 0 && id != gAuditionTimerId.load();
}

void ResetShellState() {
  gVoice = VoiceWindowState{};
  gNotes.outputChannel = 0;
  gNotes.sendingChannel = 0;
  gNotes.velocity = 90;
  gNotes.soundingNote = 63;
  gPlaybackTimerId = 0;
  gAuditionTimerId = 0;
  gPlaybackTicks = 0;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kShellState, &ResetShellState);
}  // namespace
