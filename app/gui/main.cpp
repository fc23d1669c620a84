// The program's entry. It links no window library: the headless commands run on the logic
// alone, and only a start with windows loads the window code (app/window_module.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless_import_midnam.h"
#include "app/headless_monitor.h"
#include "app/headless_print.h"
#include "app/headless_voice_list.h"
#include "app/window_module.h"
#include "base/settings.h"
#include "base/ui_seam.h"

namespace {

// Without a display Qt would abort with a plugin message; say what is missing instead.
bool DisplayAvailable(int argc, char** argv) {
#if defined(__linux__)
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "-platform") return true;
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
  (void)argc;
  (void)argv;
  return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const int code = RunInformationCommand(args, stdout); code >= 0) return code;
  // Every command takes the backend option, anywhere; the window reads it from argv.
  std::string backendError;
  SetHeadlessMidiBackend(TakeMidiBackendOption(args, backendError));
  if (!backendError.empty()) {
    std::fprintf(stderr, "ornavek: %s\n%s", backendError.c_str(), kCommandLineUsage);
    return 2;
  }
  // The headless commands: each runs in app/ and needs nothing of the window code.
  if (IsHeadlessVoiceListCommand(args)) return RunHeadlessVoiceList(args, stdout, stderr);
  if (IsHeadlessExportCommand(args)) return RunHeadlessExport(args, stdout, stderr);
  if (IsHeadlessImportMidnamCommand(args)) return RunHeadlessImportMidnam(args, stdout, stderr);
  if (IsHeadlessPrintCommand(args)) {
    // Boxes of a headless run are reported beside the listing, not in it.
    ui::Dialogs().messageBox = [](const std::string& title, const std::string& text, ui::Icon) {
      std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    };
    return RunHeadlessPrint(args, stdout, stderr);
  }
  if (IsHeadlessMonitorCommand(args)) return RunHeadlessMonitor(args, stdout, stderr);
  // End of the headless commands.
  if (!DisplayAvailable(argc, argv)) {
    // A usage error is one, display or not (with a display the window module says so).
    const CommandLine line = ParseCommandLine(args);
    if (!line.error.empty()) {
      std::fprintf(stderr, "ornavek: %s\n%s", line.error.c_str(), kCommandLineUsage);
      return 2;
    }
    std::fputs(
        "ornavek: no display (DISPLAY and WAYLAND_DISPLAY are not set); start it on a desktop, "
        "or print a file's listing with: ornavek --print FILE\n",
        stderr);
    return 1;
  }
  return RunWindowModule(WindowModulePath(), argc, argv, stderr);
}
