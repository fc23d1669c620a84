// One file dropped on the monitor list of the program's window, in a fresh process:
//   drop_once [FILE]
// Starts Qt (offscreen unless QT_QPA_PLATFORM says otherwise) and the program's windows,
// drops FILE on the monitor list as a file manager would, lets the model take the lines
// (the view is told) and paints the list once; then ends. Without FILE it only starts and
// paints the empty window (the baseline of memory). Writes the times to standard error.
#include <QApplication>
#include <QScrollBar>
#include <chrono>
#include <cstdio>

#include "base/monitor_list.h"
#include "bench/gui/window_support.h"

int main(int argc, char** argv) {
  benchwindow::UseOffscreenPlatform();
  QApplication app(argc, argv);
  benchwindow::Windows windows;
  MonitorView* view = windows.Monitor();
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const auto start = Clock::now();
  if (argc > 1) windows.Drop(argv[1]);
  monitor::ApplyInbox();
  const auto told = Clock::now();
  QCoreApplication::processEvents();
  view->viewport()->repaint();
  const auto shown = Clock::now();
  std::fprintf(stderr, "%d rows: view told after %.1f ms, painted after %.1f ms\n", view->model()->rowCount(),
               ms(told - start), ms(shown - start));
  return 0;
}
