#pragma once
// The figure engine: graphic objects ("figures") placed on a canvas, each of a kind that owns
// their size and a prepared picture. It draws the on-screen keyboard, finds the figure under
// the pointer, maps the pointer to a key and paints key highlights by restoring the picture
// and drawing a key shape opaquely or by XOR.
//
// Only one kind and one figure exist in this program: the horizontal keyboard (kind code
// 240, size 2, 525 x 42 pixels) at the top-left corner of the keyboard canvas.
//
// Threads: main thread only. The engine has no locks; other threads light keys through
// LightKey (keyboard/keyboard_play.h), which hands their requests to the main thread.

#include <array>
#include <cstdint>
#include <functional>

#include "base/colours.h"
#include "base/image24.h"

namespace keyboard {

// A surface figures are drawn on: the logic's side of a canvas control. The widget shows
// `surface` and writes the pointer position before each pointer event.
struct FigureCanvas {
  Image24 surface;
  int pointerX = 0;  // canvas coordinates; may lie outside while the button is held
  int pointerY = 0;
  bool canDraw = true;            // false: drawing cannot be opened on it
  std::function<void()> changed;  // after a drawing that painted was closed
};

struct FigureKind {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t octaveSpan = 0;  // 7 x white key width
  std::uint16_t kindCode = 0;    // 240 horizontal keyboard; from 199 up picture kinds
  std::uint16_t style = 0;
  std::uint8_t orientation = 0;  // 0 horizontal
  std::uint8_t whiteKeyWidth = 0;
  std::uint8_t blackKeyLength = 0;
  std::uint32_t picture = 0;      // handle of the prepared picture; 0 = none
  std::uint8_t elementWidth = 0;  // bytes per state element: 1, 2 or 4
};

struct Figure {
  std::uint16_t x = 0, y = 0;
  std::uint16_t width = 0, height = 0;
  std::uint16_t rows = 0, columns = 0;
  std::uint8_t columnGap = 0, rowGap = 0;
  std::uint16_t kind = 0;
  std::uint16_t options = 0;
  std::uint32_t stateOffset = 0;   // offset of its state region in the shared state block
  std::uint8_t* state = nullptr;   // the region's address once the figure was drawn
  FigureCanvas* canvas = nullptr;  // set when the figure is drawn
};

constexpr std::uint16_t kNoFigure = 65535;
constexpr std::uint16_t kKindNeutral = 0;
constexpr std::uint16_t kKindPictureFirst = 199;
constexpr std::uint16_t kKindKeyboard = 240;
constexpr std::uint16_t kOptionHoverTracking = 0x80;
constexpr std::uint16_t kOptionsKeep = 0;

constexpr std::uint32_t kKeyBlack = colour::kBlack;
constexpr std::uint32_t kKeyWhite = colour::kWhite;

// The working context of every pointer and painting operation.
struct ActiveFigure {
  FigureKind kind;
  Figure figure;
  std::uint16_t index = kNoFigure;
  std::int32_t pointerX = 0;
  std::int32_t pointerY = 0;
  std::int32_t note = 0;  // the note under the pointer at the last hit test, 0..127
  bool drawingOpen = false;
};
extern ActiveFigure gActiveFigure;

// An octave in 14 slots: the left and right half of each white key, C to B.
// Sizes are taken from the rows, so a missing entry fails the checks below.
struct KeyPatternTable {
  static constexpr auto slotSemitone = std::to_array<std::uint8_t>({0, 0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11});
  // in half white keys from the octave's left edge
  static constexpr auto slotKeyPosition = std::to_array<std::uint8_t>({0, 0, 1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12});
  static constexpr auto semitoneKeyPosition = std::to_array<std::uint8_t>({0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12});
};
constexpr KeyPatternTable kKeyPatterns{};
static_assert(kKeyPatterns.slotSemitone.size() == 14 && kKeyPatterns.slotKeyPosition.size() == 14 &&
              kKeyPatterns.semitoneKeyPosition.size() == 12);

// The keyboard canvas of the main window, rows 0 to 41 (the progress strip below is the
// playback's).
extern FigureCanvas gKeyboardCanvas;

// Start-up: the keyboard kind, its figure at (0, 0) with hover tracking, drawn once.
// Does nothing while the keyboard exists.
void CreateKeyboard();
// Shutdown (and between tests): releases pictures, kinds, figures and the state block, and
// clears the canvas and the active figure.
void ReleaseFigures();

int CreateKeyboardKind(std::int8_t size, int orientation);
int AddKind(const FigureKind& kind);
int RegisterFigure(std::uint16_t kind, std::uint16_t x, std::uint16_t y, std::uint8_t rows, std::uint8_t columns,
                   std::uint8_t columnGap, std::uint8_t rowGap);
// `state` nullptr: the figure's place in the state block.
int DrawFigure(FigureCanvas* canvas, int figure, std::uint8_t* state, std::uint16_t options);
void FindFigureAtPointer(FigureCanvas* canvas);
void MakeFigureActive(int figure);
void ToggleFigureDrawing(int figure);
void TrackKeyboardPointer(int x, int y);
void PaintKey(int note, int mode);

// Drawing contexts for the pointer handler: open on `canvas` (false when it cannot be
// opened), paint, close.
bool OpenFigureDrawing(FigureCanvas* canvas);
void CloseFigureDrawing();

int KindCount();
int FigureCount();
const FigureKind& KindAt(int index);
const Figure& FigureAt(int index);
// The prepared picture of a handle; nullptr for none.
const Image24* PictureOf(std::uint32_t handle);
std::size_t StateBlockSize();

// Whether the caller runs on the thread that created the keyboard (the main thread).
bool OnEngineThread();

// Tests: the next growths of the state block fail.
void SimulateStateBlockFailure(bool fail);

}  // namespace keyboard
