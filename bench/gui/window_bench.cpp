// The monitor list in the program's window (real widgets, offscreen):
//   ORNAVEK_BENCH_SMF=MIDIFILE ORNAVEK_BENCH_SYX=SYXFILE window_bench
// - BM_DropFile/<kind>/told: a file dropped on the monitor list, up to the lines being in the
//   model and the view told (the whole path of a drop: Qt's drop event, the classifier, the
//   reader or the .syx lister, the block into the list, the model's row insertion);
//   /painted also lays the view out and paints it.
// - BM_ScrollFiveMillionLines: with five million listing lines in the list, a page down
//   (arg 0) or a jump to anywhere (arg 1), painted; rows_drawn counts the lines whose text
//   the view asked for per step.
// - BM_LiveLineWithFiveMillionLines: a line from the input handler (append and select)
//   reaching the screen with five million lines above it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "base/monitor_list.h"
#include "bench/gui/window_support.h"
#include "smf/event_listing.h"
#include "smf/midi_file_reader.h"

namespace {

benchwindow::Windows* gWindows = nullptr;

void ClearWindow() {
  ClickClear();
  smf::ResetFileEvents();
  QCoreApplication::processEvents();
}

void BM_DropFile(benchmark::State& state, std::string path, bool paint) {
  MonitorView* view = gWindows->Monitor();
  int insertions = 0;
  auto counter = QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  int rows = 0;
  for (auto _ : state) {
    insertions = 0;
    gWindows->Drop(path);
    monitor::ApplyInbox();
    if (paint) {
      QCoreApplication::processEvents();
      view->viewport()->repaint();
    }
    state.PauseTiming();
    rows = view->model()->rowCount();
    state.counters["view_insertions"] = insertions;
    ClearWindow();
    state.ResumeTiming();
  }
  QObject::disconnect(counter);
  state.counters["rows"] = rows;
}

// Listing lines of channel messages, drawn as a dropped file's are; counts the draws.
std::size_t gDraws = 0;
std::size_t DrawListingLine(std::uint32_t code, char* out) {
  ++gDraws;
  return smf::ChannelMessageText(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                                 static_cast<std::uint8_t>(code >> 16), out);
}

constexpr std::uint32_t kFiveMillion = 5'000'000;

void FillFiveMillion() {
  MonitorView* view = gWindows->Monitor();
  if (view->model()->rowCount() >= static_cast<int>(kFiveMillion)) return;
  ClearWindow();
  monitor::LineBlock block(&DrawListingLine);
  block.Reserve(kFiveMillion, 0);
  std::uint32_t random = 1;
  for (std::uint32_t i = 0; i < kFiveMillion; ++i) {
    random = random * 1664525u + 1013904223u;
    const std::uint32_t status = 0x80 + (random >> 25) % 0x70;
    block.AddCoded(status | ((random >> 8) & 0x7F) << 8 | ((random >> 16) & 0x7F) << 16, static_cast<std::int32_t>(i),
                   true);
  }
  monitor::AppendBlock(std::move(block));
  monitor::ApplyInbox();
  QCoreApplication::processEvents();
  view->viewport()->repaint();
}

void BM_ScrollFiveMillionLines(benchmark::State& state) {
  FillFiveMillion();
  MonitorView* view = gWindows->Monitor();
  QScrollBar* bar = view->verticalScrollBar();
  const int page = bar->pageStep();
  const bool jumps = state.range(0) == 1;
  std::uint32_t random = 7;
  int top = 0;
  gDraws = 0;
  for (auto _ : state) {
    if (jumps) {
      random = random * 1664525u + 1013904223u;
      top = static_cast<int>(random % static_cast<std::uint32_t>(bar->maximum() + 1));
    } else {
      top = top + page > bar->maximum() ? 0 : top + page;
    }
    bar->setValue(top);
    view->viewport()->repaint();
  }
  state.counters["rows_drawn"] = benchmark::Counter(static_cast<double>(gDraws), benchmark::Counter::kAvgIterations);
  state.counters["rows_on_screen"] = page;
  state.counters["rows"] = view->model()->rowCount();
}

void BM_LiveLineWithFiveMillionLines(benchmark::State& state) {
  FillFiveMillion();
  MonitorView* view = gWindows->Monitor();
  for (auto _ : state) {
    monitor::AppendAndSelect("Channel \t0\tNote On   \t60\tVelocity\t100");
    QCoreApplication::processEvents();
    view->viewport()->repaint();
  }
  state.counters["rows"] = view->model()->rowCount();
}

}  // namespace

int main(int argc, char** argv) {
  benchwindow::UseOffscreenPlatform();
  QApplication app(argc, argv);
  benchwindow::Windows windows;
  gWindows = &windows;
  for (const char* variable : {"ORNAVEK_BENCH_SMF", "ORNAVEK_BENCH_SYX"}) {
    const char* path = std::getenv(variable);
    if (!path || !*path) continue;
    const std::string kind = variable == std::string("ORNAVEK_BENCH_SMF") ? "midi" : "syx";
    for (bool paint : {false, true})
      benchmark::RegisterBenchmark(("BM_DropFile/" + kind + (paint ? "/painted" : "/told")).c_str(), BM_DropFile,
                                   std::string(path), paint)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_ScrollFiveMillionLines", BM_ScrollFiveMillionLines)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_LiveLineWithFiveMillionLines", BM_LiveLineWithFiveMillionLines)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ClearWindow();
  return 0;
}
