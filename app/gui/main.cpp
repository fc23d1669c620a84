#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/headless_monitor.h"
#include "app/headless_print.h"
#include "base/ui_seam.h"
#include "midi_system/midi_system.h"
#include "midi_system/virtual_midi.h"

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
  if (IsHeadlessPrintCommand(args)) {
    // Boxes of a headless run are reported beside the listing, not in it.
    ui::Dialogs().messageBox = [](const std::string& title, const std::string& text, ui::Icon) {
      std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    };
    return RunHeadlessPrint(args, stdout, stderr);
  }
  if (IsHeadlessMonitorCommand(args)) return RunHeadlessMonitor(args, stdout, stderr);
  if (!DisplayAvailable(argc, argv)) {
    std::fputs("ornavek: no display (DISPLAY and WAYLAND_DISPLAY are not set); start it on a desktop, "
               "or print a file's listing with: ornavek --print FILE\n",
               stderr);
    return 1;
  }

  QApplication app(argc, argv);  // takes Qt's own options out of argv
  CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.error.empty()) {
    std::fprintf(stderr, "ornavek: %s\n%s", line.error.c_str(), kCommandLineUsage);
    return 2;
  }
  if (!midisys::SelectBackend(line.backend))
    std::fprintf(stderr, "ornavek: the MIDI backend \"%s\" is not available\n", line.backend.c_str());
  for (const auto& name : line.virtualInputs) virtualmidi::AddInputDevice(name);
  for (const auto& name : line.virtualOutputs) virtualmidi::AddOutputDevice(name);

  ApplyProgramLook(app);
  QApplication::setApplicationName(QStringLiteral("ORNAVEK"));
  ShellWindows windows(line.file);

  if (!line.screenshot.empty()) {
    const QString path = QString::fromStdString(line.screenshot);
    QTimer::singleShot(500, &app, [&windows, path] {
      const bool saved = windows.Main()->grab().save(path, "PNG");
      if (!saved) std::fprintf(stderr, "ornavek: cannot write %s\n", path.toLocal8Bit().constData());
      QCoreApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
