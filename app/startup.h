#pragma once
// Start-up, the activation rule and shutdown. Main thread only.
//
// The window steps of the start-up (building the voice-list window, showing the main
// window) belong to the toolkit; InitialiseApplication calls them at their place in the
// order through these hooks. Hooks left empty are skipped.

#include <cstdio>
#include <functional>
#include <new>
#include <string>

struct StartupWindowSteps {
  std::function<void()> buildVoiceListWindow;  // hidden, next to the main window
  std::function<void()> showMainWindow;        // titled "ORNAVEK"
};

// The command-line file: the first command-line argument, empty when there is none.
extern std::string gCommandLineFile;

// Wires the lower floors' hooks (base/hooks.h) to the modules above them: the decoder
// handles the input port, the recorder hears of port openings and loaded .syx files.
void InstallProgramHooks();

// The start of a headless command that reads a file as the window would: the virtual
// backend (nothing the file asks for may reach an instrument), the hooks, the settings read
// but never written (the command leaves no file behind), the port lists, no selection.
void StartHeadlessCommand();
// A headless command's body, whose allocation failure ends it with exit 1 and one line on
// `err` ("ornavek: not enough memory to <what>"), as --print does, rather than an abort.
template <typename Body>
int ExitOneWhenMemoryRunsOut(std::FILE* err, const char* what, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "ornavek: not enough memory to %s\n", what);
    std::fflush(err);
    return 1;
  }
}

// The ordered start-up steps (the hooks first); ends with OpenCommandLineFile(gCommandLineFile).
// With no MIDI port at all, one monitor line says so and what to start.
void InitialiseApplication(const StartupWindowSteps& windows);
// Runs one command of a window (or of start-up). An allocation that fails inside it ends
// the command with an "OUT OF MEMORY" box instead of ending the program; false then.
bool RunCommand(const std::function<void()>& command);
// Nothing for an empty path; otherwise the path becomes the settings' last file (in
// memory) and is classified and opened by its kind.
void OpenCommandLineFile(const std::string& path);

// Activation: `ApplicationActivated` when a window of the program becomes active,
// `ApplicationDeactivated` when none of its windows is active any more (the focus went
// to another application). Switching between the program's own windows calls neither.
void ApplicationActivated();
void ApplicationDeactivated();

// Playback timer first (its tick sends on the output port), then the input port, then
// the output port; then the containers are emptied. The caller closes the windows and
// ends the event loop with exit code 0. The settings are not written.
void ShutDown();
