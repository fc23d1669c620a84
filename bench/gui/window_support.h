#pragma once
// The program's real windows for the window benchmarks: offscreen Qt, the virtual MIDI
// backend, a program folder of their own (its settings file is removed at the end), and a
// file dropped on the monitor list the way Qt delivers it.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/gui/gui_style.h"
#include "app/gui/main_window_widget.h"
#include "app/gui/monitor_view.h"
#include "app/gui/shell_windows.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/settings.h"

namespace benchwindow {

struct Windows {
  std::string folder;
  std::unique_ptr<ShellWindows> shell;

  Windows() {
    folder = (std::filesystem::temp_directory_path() / "ornavek-window-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    folder += "/";
    SetProgramDirectory(folder);
    ResetProgramState();
    ApplyProgramLook(*qApp);
    shell = std::make_unique<ShellWindows>("");
    QCoreApplication::processEvents();
  }
  ~Windows() {
    ShutDown();
    shell.reset();
    ResetProgramState();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  MonitorView* Monitor() const { return shell->Main()->findChild<MonitorView*>(QStringLiteral("monitorList")); }

  // As a drag from a file manager: the entry, then the drop on the list's viewport.
  void Drop(const std::string& path) const {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QWidget* viewport = Monitor()->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
  }
};

// Qt on the offscreen platform unless another one is asked for.
inline void UseOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace benchwindow
