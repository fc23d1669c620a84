#include "app/headless_print.h"

#include "app/monitor_list.h"
#include "app/settings.h"
#include "app/shell_state.h"
#include "app/startup.h"
#include "app/ui_seam.h"
#include "midi_io/midi_system.h"
#include "midi_io/ports.h"
#include "voices/selection.h"

namespace {
constexpr const char* kUsage = "usage: ornavek --print FILE | --print-values FILE\n";
}

bool IsHeadlessPrintCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "--print" || args[0] == "--print-values");
}

std::string MonitorPrintText(bool withValues) {
  std::string text;
  const std::size_t count = monitor::Count();
  for (std::size_t i = 0; i < count; ++i) {
    if (withValues) {
      if (monitor::HasValue(i)) text += std::to_string(monitor::Value(i));
      text += '\t';
    }
    text += monitor::Text(i);
    text += '\n';
  }
  return text;
}

int RunHeadlessPrint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() != 2 || args[1].empty()) {
    std::fputs(kUsage, err);
    return 2;
  }
  const bool withValues = args[0] == "--print-values";
  // No real ports: nothing the file asks for may reach an instrument.
  midisys::SelectBackend("virtual");
  // The settings are read but never written: printing leaves no file behind.
  ReadSettingsOrFirstRun();
  gMain.inputLock = gSettings.InputLock();
  gMain.outputLock = gSettings.OutputLock();
  ListInputPorts(gMain.midiIn);
  ListOutputPorts(gMain.midiOut);
  ClearSelectionBytes();
  OpenCommandLineFile(args[1]);
  ui::RunPostedWork();
  const std::string text = MonitorPrintText(withValues);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  ShutDown();
  return 0;
}
