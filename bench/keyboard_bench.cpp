// One pointer event over the on-screen keyboard: restore the 525 x 42 picture and paint one
// key (budget: under 50 us), and the key lighting that other subsystems request.
#include <benchmark/benchmark.h>

#include "base/shell_state.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"

namespace {

void SetUpKeyboard() {
  ResetShellState();
  ResetKeyboardPlay();
  ReleaseFigures();
  CreateKeyboard();
}

// Columns that walk over white and black keys alike.
int ColumnOf(int i) { return (i * 37) % 525; }

void BM_PointerMove(benchmark::State& state) {
  SetUpKeyboard();
  int i = 0;
  for (auto _ : state) {
    HandleKeyboardCanvasEvent(CanvasEventType::Move, ColumnOf(i++), 30, false);
    benchmark::DoNotOptimize(KeyboardPicture().pixels.data());
  }
}
BENCHMARK(BM_PointerMove);

void BM_TrackKeyboardPointer(benchmark::State& state) {
  SetUpKeyboard();
  MakeFigureActive(0);
  int i = 0;
  for (auto _ : state) {
    OpenFigureDrawing(&gKeyboardCanvas);
    TrackKeyboardPointer(ColumnOf(i++), 30);
    CloseFigureDrawing();
    benchmark::DoNotOptimize(KeyboardPicture().pixels.data());
  }
}
BENCHMARK(BM_TrackKeyboardPointer);

void BM_LightKey(benchmark::State& state) {
  SetUpKeyboard();
  const int mode = static_cast<int>(state.range(0));
  int note = 0;
  for (auto _ : state) {
    LightKey(0, note, mode);
    note = (note + 5) % 128;
    benchmark::DoNotOptimize(KeyboardPicture().pixels.data());
  }
}
BENCHMARK(BM_LightKey)->Arg(kLightMark)->Arg(kLightToggle);

}  // namespace

BENCHMARK_MAIN();
