#include "app/program_state.h"

#include "app/main_window.h"
#include "app/startup.h"
#include "base/state_reset.h"
#include "base/ui_seam.h"
#include "midi_system/virtual_midi.h"

void ReleaseProgramResources() { statereset::ReleaseAll(); }

void ResetProgramState() {
  // Work posted by the case before runs first, so the resets below have the last word.
  ui::RunPostedWork();
  ReleaseProgramResources();
  // From the top floor down: the window logic here, then each module's registered reset.
  ResetMainWindowLogic();
  gCommandLineFile.clear();
  statereset::ResetAll();
  virtualmidi::Reset();
  InstallProgramHooks();
}
