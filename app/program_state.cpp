/*
 * Brings the program's global state back to empty or to its start values by calling each module's
 * own routine; the full reset starts with the release that shutdown also uses.
 */
#include "app/program_state.h"

#include "app/main_window.h"
#include "app/startup.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/sysex_dumps.h"
#include "base/ui_seam.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "midi_system/virtual_midi.h"
#include "monitor/input_decoder.h"
#include "records/records.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"
#include "voices/voice_sender.h"

// ShutDown stops the playback timer before it calls this, so no tick is due while the loaded
// file's events go.
void ReleaseProgramResources() {
  sysexdumps::Clear();
  ClearRecordSteps();
  ResetFileEvents();
  FreeVoiceListFiles();
  FreeVoiceList();
  ClearAudition();
  FreeLoadedFile();
  ReleaseFigures();
}

void ResetProgramState() {
  // Work posted by the case before runs first, so the resets below have the last word.
  ui::RunPostedWork();
  ReleaseProgramResources();
  // From the top floor down.
  ResetMainWindowLogic();
  gCommandLineFile.clear();
  ResetVoiceSender();
  ResetPlayback();
  ResetInputDecoder();
  ResetKeyboardPlay();
  ResetTimerSlots();
  ResetPorts();
  ResetShellState();
  ResetSelection();
  monitor::Clear();
  // A case that ended in remove mode left the text red.
  monitor::SetTextColour(monitor::kTextBlack);
  FillFirstRunSettings(gSettings);
  virtualmidi::Reset();
  // Last, so that no reset above can undo the hooks or the port watch set here.
  InstallProgramHooks();
}
