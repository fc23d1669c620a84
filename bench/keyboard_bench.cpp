// One pointer event over the on-screen keyboard: restore the 525 x 42 picture and paint one
// key (budget: under 50 us), and the key lighting that other subsystems request.
#include <benchmark/benchmark.h>

#include "base/shell_state.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"

namespace {

void SetUpKeyboard() {
  ResetShellState();
  keyboard::ResetKeyboardPlay();
  keyboard::ReleaseFigures();
  keyboard::CreateKeyboard();
}

// Columns that walk over white and black keys alike.
int ColumnOf(int i) { return (i * 37) % 525; }

void BM_PointerMove(benchmark::State& state) {
  SetUpKeyboard();
  int i = 0;
  for (auto _ : state) {
    keyboard::HandleKeyboardCanvasEvent(keyboard::CanvasEventType::Move, ColumnOf(i++), 30, false);
    benchmark::DoNotOptimize(keyboard::KeyboardPicture().pixels.data());
  }
}
BENCHMARK(BM_PointerMove);

void BM_TrackKeyboardPointer(benchmark::State& state) {
  SetUpKeyboard();
  keyboard::MakeFigureActive(0);
  int i = 0;
  for (auto _ : state) {
    keyboard::OpenFigureDrawing(&keyboard::gKeyboardCanvas);
    keyboard::TrackKeyboardPointer(ColumnOf(i++), 30);
    keyboard::CloseFigureDrawing();
    benchmark::DoNotOptimize(keyboard::KeyboardPicture().pixels.data());
  }
}
BENCHMARK(BM_TrackKeyboardPointer);

void BM_LightKey(benchmark::State& state) {
  SetUpKeyboard();
  const int mode = static_cast<int>(state.range(0));
  int note = 0;
  for (auto _ : state) {
    keyboard::LightKey(0, note, mode);
    note = (note + 5) % 128;
    benchmark::DoNotOptimize(keyboard::KeyboardPicture().pixels.data());
  }
}
BENCHMARK(BM_LightKey)->Arg(kLightMark)->Arg(kLightToggle);

}  // namespace

BENCHMARK_MAIN();
