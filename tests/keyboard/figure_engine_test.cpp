#include "app/program_state.h"
#include "keyboard/figure_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/monitor_list.h"
#include "base/shell_state.h"
#include "keyboard/keyboard_play.h"
#include "support/scripted_seam.h"

using namespace keyboard;

namespace {

constexpr int kWidth = 525;
constexpr int kHeight = 42;

// The keyboard as described pixel by pixel: a black frame, a black border at the left of
// every white key, and black keys of 5 x 25 pixels with a white stripe in row 22.
std::uint32_t ExpectedPixel(int x, int y) {
  if (x == 0 || x == kWidth - 1 || y == 0 || y == kHeight - 1) return kKeyBlack;
  for (int i = 1; i < 75; ++i) {
    const int m = i % 7;
    if (m == 0 || m == 3) continue;  // no black key between E-F and B-C
    if (x >= 7 * i - 2 && x <= 7 * i + 2 && y <= 24)
      return (y == 22 && x >= 7 * i - 1 && x <= 7 * i + 1) ? kKeyWhite : kKeyBlack;
  }
  return x % 7 == 0 ? kKeyBlack : kKeyWhite;
}

class FigureEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    CreateKeyboard();
  }
  void TearDown() override { ResetProgramState(); }

  static const Image24& Picture() { return *PictureOf(KindAt(0).picture); }
  static const Image24& Canvas() { return KeyboardPicture(); }

  static void Hover(int x, int y) { HandleKeyboardCanvasEvent(CanvasEventType::Move, x, y, false); }

  // Pixels of the canvas that differ from the untouched keyboard.
  static std::vector<std::pair<int, int>> Changed() {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (Canvas().At(x, y) != Picture().At(x, y)) out.emplace_back(x, y);
    return out;
  }

  static bool CanvasIsPicture() { return Canvas().pixels == Picture().pixels; }
};

TEST_F(FigureEngineTest, KeyboardKindAndFigureAreBuiltOnce) {
  ASSERT_EQ(KindCount(), 1);
  ASSERT_EQ(FigureCount(), 1);
  const FigureKind& kind = KindAt(0);
  EXPECT_EQ(kind.width, 525);
  EXPECT_EQ(kind.height, 42);
  EXPECT_EQ(kind.octaveSpan, 49);
  EXPECT_EQ(kind.kindCode, kKindKeyboard);
  EXPECT_EQ(kind.whiteKeyWidth, 7);
  EXPECT_EQ(kind.blackKeyLength, 25);
  EXPECT_EQ(kind.elementWidth, 4);
  const Figure& figure = FigureAt(0);
  EXPECT_EQ(figure.x, 0);
  EXPECT_EQ(figure.y, 0);
  EXPECT_EQ(figure.width, 525);
  EXPECT_EQ(figure.height, 42);
  EXPECT_EQ(figure.options, kOptionHoverTracking);
  EXPECT_EQ(figure.canvas, &gKeyboardCanvas);
  EXPECT_EQ(StateBlockSize(), 4u);
  EXPECT_EQ(gActiveFigure.index, kNoFigure);

  CreateKeyboard();
  EXPECT_EQ(KindCount(), 1);
  EXPECT_EQ(FigureCount(), 1);
}

TEST_F(FigureEngineTest, PictureHasFrameBordersAndBlackKeys) {
  const Image24& p = Picture();
  ASSERT_EQ(p.width, kWidth);
  ASSERT_EQ(p.height, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(p.At(x, y), ExpectedPixel(x, y)) << "x " << x << " y " << y;
  EXPECT_TRUE(CanvasIsPicture()) << "start-up draws the picture onto the canvas";

  // Spot checks around the first octave and the right end.
  EXPECT_EQ(p.At(5, 10), kKeyBlack);  // C#-2 starts at column 5
  EXPECT_EQ(p.At(4, 10), kKeyWhite);
  EXPECT_EQ(p.At(9, 24), kKeyBlack);
  EXPECT_EQ(p.At(9, 25), kKeyWhite);   // below the black key
  EXPECT_EQ(p.At(7, 22), kKeyWhite);   // stripe crosses the border column
  EXPECT_EQ(p.At(7, 30), kKeyBlack);   // border of D-2
  EXPECT_EQ(p.At(21, 10), kKeyBlack);  // E-F border, no black key
  EXPECT_EQ(p.At(20, 10), kKeyWhite);
  EXPECT_EQ(p.At(520, 10), kKeyBlack);  // F#8, the last black key
  EXPECT_EQ(p.At(521, 10), kKeyWhite);
  EXPECT_EQ(p.At(523, 30), kKeyWhite);  // G8's face
  EXPECT_EQ(p.At(524, 30), kKeyBlack);  // the frame is G8's right border

  int blackKeys = 0;
  for (int x = 1; x < kWidth; ++x)
    if (p.At(x, 10) == kKeyBlack && p.At(x - 1, 10) == kKeyWhite && p.At(x + 4, 10) == kKeyBlack &&
        p.At(x + 5, 10) == kKeyWhite)
      ++blackKeys;
  EXPECT_EQ(blackKeys, 53);
}

struct Zone {
  int first, last, semitone;
};

TEST_F(FigureEngineTest, HitZonesOfOneOctaveInEveryRow) {
  const Zone zones[] = {{0, 6, 0},   {7, 10, 1},  {11, 13, 2}, {14, 17, 3}, {18, 20, 4},  {21, 27, 5},
                        {28, 31, 6}, {32, 34, 7}, {35, 38, 8}, {39, 41, 9}, {42, 45, 10}, {46, 48, 11}};
  for (int octave : {0, 4, 9}) {
    for (const Zone& z : zones) {
      for (int c = z.first; c <= z.last; ++c) {
        for (int y : {0, 12, 30, 42}) {
          Hover(49 * octave + c, y);
          ASSERT_EQ(gActiveFigure.note, 12 * octave + z.semitone) << "column " << 49 * octave + c << " row " << y;
        }
      }
    }
  }
}

TEST_F(FigureEngineTest, HitZonesAtBothEnds) {
  struct Case {
    int first, last, note;
  };
  for (const Case& c : {Case{0, 6, 0}, Case{518, 521, 126}, Case{522, 524, 127}})
    for (int x = c.first; x <= c.last; ++x) {
      Hover(x, 30);
      EXPECT_EQ(gActiveFigure.note, c.note) << "column " << x;
      EXPECT_FALSE(CanvasIsPicture()) << "column " << x << " paints a highlight";
    }

  // One past the last key: still the figure, note 128 clamped, the previous highlight stays.
  Hover(100, 30);
  const Image24 before = Canvas();
  Hover(525, 30);
  EXPECT_EQ(gActiveFigure.index, 0);
  EXPECT_EQ(gActiveFigure.note, 127);
  EXPECT_EQ(Canvas().pixels, before.pixels);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "127 = G8");
}

TEST_F(FigureEngineTest, HoverOverBlackKeyInvertsItsBox) {
  Hover(10, 35);
  EXPECT_EQ(gActiveFigure.note, 1);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "1 = C#-2");
  // Columns 4 to 10, rows 1 to 25, inverted; nothing else touched.
  const auto changed = Changed();
  EXPECT_EQ(changed.size(), 7u * 25u);
  for (int y = 1; y <= 25; ++y)
    for (int x = 4; x <= 10; ++x) ASSERT_EQ(Canvas().At(x, y), Picture().At(x, y) ^ kKeyWhite) << x << "," << y;

  Hover(11, 35);
  EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, "2 = D-2");
}

TEST_F(FigureEngineTest, HoverOverWhiteKeyXorsItsStripOneColumnLeft) {
  Hover(70, 40);  // G-1: octave 1, column 21 of the octave -> F-1 (note 17)
  ASSERT_EQ(gActiveFigure.note, 17);
  const int kx = 49 + 6 * 7 / 2 + 1;  // 71
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t want = (x >= kx && x <= kx + 5) ? Picture().At(x, y) ^ Picture().At(x + 1, y)
                                                          : Picture().At(x, y);
      ASSERT_EQ(Canvas().At(x, y), want) << x << "," << y;
    }
  // Below the black keys the face is black and the edge at the next border white.
  EXPECT_EQ(Canvas().At(72, 30), kKeyBlack);
  EXPECT_EQ(Canvas().At(76, 30), kKeyWhite);
}

TEST_F(FigureEngineTest, LastWhiteKeyStripReachesPastThePictureAsBlack) {
  Hover(523, 30);
  ASSERT_EQ(gActiveFigure.note, 127);
  // G8 starts at 519; the strip's last column would be 525, outside the picture.
  EXPECT_EQ(Canvas().At(524, 30), kKeyBlack);
  EXPECT_EQ(Canvas().At(523, 30), kKeyWhite);  // face column next to the frame
  EXPECT_EQ(Canvas().At(520, 30), kKeyBlack);
}

TEST_F(FigureEngineTest, ToggleTwiceRestores) {
  for (int note : {0, 1, 60, 61, 126, 127}) {
    LightKey(0, note, kLightToggle);
    EXPECT_FALSE(CanvasIsPicture()) << note;
    LightKey(0, note, kLightToggle);
    EXPECT_TRUE(CanvasIsPicture()) << note;
  }
  // Toggles of different keys pile up and undo in any order.
  LightKey(0, 30, kLightToggle);
  LightKey(0, 31, kLightToggle);
  LightKey(0, 30, kLightToggle);
  LightKey(0, 31, kLightToggle);
  EXPECT_TRUE(CanvasIsPicture());
}

TEST_F(FigureEngineTest, MarkRemovesOtherHighlights) {
  Hover(200, 30);
  LightKey(0, 10, kLightToggle);
  LightKey(0, 61, kLightToggle);
  LightKey(0, 64, kLightMark);
  // E3 (note 64): key offset 5 * 49 + 4 * 7 / 2 + 1 = 260; copy mode shifts its strip left.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t want = (x >= 260 && x <= 265) ? Picture().At(x + 1, y) : Picture().At(x, y);
      ASSERT_EQ(Canvas().At(x, y), want) << x << "," << y;
    }
  // A marked black key is painted white with a column on either side.
  LightKey(0, 61, kLightMark);
  const auto changed = Changed();
  for (const auto& [x, y] : changed) {
    EXPECT_GE(x, 249);
    EXPECT_LE(x, 255);
    EXPECT_GE(y, 1);
    EXPECT_LE(y, 25);
    EXPECT_EQ(Canvas().At(x, y), kKeyWhite);
  }
  EXPECT_FALSE(changed.empty());
  EXPECT_EQ(gActiveFigure.note, 48) << "lighting does not move the pointer's note";
}

TEST_F(FigureEngineTest, PointerBelowOrOutsideTheKeyboardChangesNothing) {
  Hover(300, 20);
  const int note = gActiveFigure.note;
  const Image24 before = Canvas();
  const std::string label = keyboard::gKeyboardShown.noteLabel;
  for (auto [x, y] : {std::pair{100, 43}, {100, 44}, {-5, 20}, {600, 20}, {100, -1}}) {
    HandleKeyboardCanvasEvent(CanvasEventType::Move, x, y, true);
    EXPECT_EQ(gActiveFigure.index, kNoFigure) << x << "," << y;
    EXPECT_EQ(gActiveFigure.note, note);
    EXPECT_EQ(Canvas().pixels, before.pixels);
    EXPECT_EQ(keyboard::gKeyboardShown.noteLabel, label);
  }
  // Row 42 still belongs to the figure (its far edge is included).
  Hover(10, 42);
  EXPECT_EQ(gActiveFigure.index, 0);
  EXPECT_EQ(gActiveFigure.note, 1);
}

TEST_F(FigureEngineTest, NothingIsPaintedWhenDrawingCannotBeOpened) {
  Hover(300, 30);
  const int note = gActiveFigure.note;
  const Image24 before = Canvas();
  gKeyboardCanvas.canDraw = false;
  Hover(10, 30);
  LightKey(0, 70, kLightMark);
  EXPECT_EQ(Canvas().pixels, before.pixels);
  EXPECT_EQ(gActiveFigure.note, note);
  EXPECT_FALSE(gActiveFigure.drawingOpen);
  gKeyboardCanvas.canDraw = true;
  LightKey(0, 70, kLightMark);
  EXPECT_NE(Canvas().pixels, before.pixels);
}

TEST_F(FigureEngineTest, DrawFigureOnNoCanvasShowsItsBoxAndChangesNothing) {
  ScriptedSeam seam;
  MakeFigureActive(0);
  ASSERT_EQ(gActiveFigure.index, 0);
  EXPECT_EQ(DrawFigure(nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "Drawing output index is wrong.");
  EXPECT_EQ(seam.boxes[0].text, "The given index must be from the object to draw all figures on.");
  EXPECT_EQ(gActiveFigure.index, 0);
  EXPECT_EQ(FigureAt(0).canvas, &gKeyboardCanvas);
}

TEST_F(FigureEngineTest, FailedStateBlockShowsOneBoxAndTheKeyboardStillWorks) {
  ReleaseFigures();
  ScriptedSeam seam;
  SimulateStateBlockFailure(true);
  CreateKeyboard();
  SimulateStateBlockFailure(false);
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].title, "Memory problems.");
  EXPECT_EQ(seam.boxes[0].text, "Can't reserve the memory that is needed to use the figures.");
  EXPECT_EQ(FigureCount(), 1);
  EXPECT_TRUE(CanvasIsPicture());
  Hover(10, 30);
  EXPECT_EQ(gActiveFigure.note, 1);
  EXPECT_FALSE(CanvasIsPicture());
}

}  // namespace
