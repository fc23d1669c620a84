// The entry of the window module (ornavek_window.so): what the program does when it is not
// running a headless command. See app/window_module.h.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/shell_windows.h"
#include "app/window_module.h"
#include "midi_system/midi_system.h"
#include "midi_system/virtual_midi.h"

extern "C" int OrnavekWindowMain(int argc, char** argv) {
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
  // The desktop entry an install ships: on Wayland the window is matched to it (and its icon)
  // by this name, on X11 by the window class (StartupWMClass=ORNAVEK).
  QGuiApplication::setDesktopFileName(QStringLiteral("org.ornavek.ornavek"));
  // The installed icon, for window systems that take it from the window (none when portable).
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.ornavek.ornavek")));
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
