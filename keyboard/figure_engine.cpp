/*
 * Keeps a registry of picture-based figures and draws them, finds the one under the pointer, and
 * lights up keys on a piano keyboard figure. Kinds hold sizes and a picture handle, figures place
 * a kind on a canvas, and gActiveFigure holds copies of the figure and kind that the pointer and
 * key code work on. Pixels change between OpenFigureDrawing and CloseFigureDrawing, which share
 * one drawing context and tell the canvas once at the end if something was painted.
 * TrackKeyboardPointer and PaintKey therefore need an active keyboard and, to paint, an open
 * context. ReleaseFigures empties the registry so that CreateKeyboard can build it again.
 */
#include "keyboard/figure_engine.h"

#include "base/colours.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ui_seam.h"
#include "base/state_reset.h"

namespace keyboard {

ActiveFigure gActiveFigure;

namespace {
// The window colour, shown before the keyboard is drawn.
constexpr std::uint32_t kWindowColour = colour::kWindowGrey;
// Must match the kind that CreateKeyboard builds: size 2 gives white keys 7 pixels wide, so 75 * 7
// = 525 across and 6 * 7 = 42 down. Another size there needs other numbers here.
constexpr int kCanvasWidth = 525;
constexpr int kKeyboardHeight = 42;
}  // namespace

FigureCanvas gKeyboardCanvas{Image24(kCanvasWidth, kKeyboardHeight, kWindowColour), 0, 0, true, {}};

namespace {

// The state block comes from realloc, so it has to go back through free rather than delete.
struct FreeBlock {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// The one drawing in progress. A null canvas means that none is open; painted records whether
// closing has to report a change.
struct DrawingContext {
  FigureCanvas* canvas = nullptr;
  RasterOp op = RasterOp::Copy;
  bool painted = false;
};

std::vector<FigureKind> gKinds;
std::vector<Figure> gFigures;
std::vector<Image24> gPictures;  // handle h is gPictures[h - 1]
// Stands in as the active kind while the pointer is over no figure, so the keyboard code finds no
// keyboard to work on.
FigureKind gNeutralKind;
// The shared state block; nothing of the keyboard reads it, but its growth is checked.
std::unique_ptr<std::uint8_t, FreeBlock> gStateBlock;
std::size_t gStateBlockSize = 0;
std::uint32_t gStateTotal = 0;
bool gFailStateBlock = false;
std::uint16_t gLastFigure = kNoFigure;  // the figure the registry addressed last
DrawingContext gDrawing;
std::atomic<std::thread::id> gEngineThread;

bool ValidFigure(int f) { return f >= 0 && f < static_cast<int>(gFigures.size()); }

// Grows or shrinks the block to size bytes and returns false with the old block still owned if
// that fails.
bool ResizeStateBlock(std::size_t size) {
  if (gFailStateBlock) return false;
  if (size == gStateBlockSize && (gStateBlock || size == 0)) return true;
  // At least one byte is asked for, because realloc with size 0 may free the block and return
  // null, which would look like a failure.
  void* grown = std::realloc(gStateBlock.get(), std::max<std::size_t>(size, 1));
  if (!grown) return false;
  (void)gStateBlock.release();
  // After a successful realloc the old pointer is no longer ours, so it was released first; a
  // plain reset would free it a second time.
  gStateBlock.reset(static_cast<std::uint8_t*>(grown));
  gStateBlockSize = size;
  return true;
}

Image24& DrawingSurface() { return gDrawing.canvas->surface; }

const Image24* ActivePicture() { return PictureOf(gActiveFigure.kind.picture); }

// The kind's picture over the active figure, in copy mode.
void RestorePicture() {
  const Image24* picture = ActivePicture();
  if (!picture) return;
  DrawingSurface().Blit(*picture, 0, 0, picture->width, picture->height, gActiveFigure.figure.x, gActiveFigure.figure.y,
                        RasterOp::Copy);
  gDrawing.painted = true;
}

// The key shape at offset kx inside the figure, in the context's drawing mode.
void PaintKeyShape(int kx, bool blackKey) {
  const FigureKind& kind = gActiveFigure.kind;
  const int fx = gActiveFigure.figure.x, fy = gActiveFigure.figure.y;
  const int w = kind.whiteKeyWidth;
  Image24& surface = DrawingSurface();
  if (blackKey) {
    // One column wider than the black key on either side, from row 1.
    if (gDrawing.op == RasterOp::Xor)
      surface.XorRect(fx + kx, fy + 1, w, kind.blackKeyLength, kKeyWhite);
    else
      surface.FillRect(fx + kx, fy + 1, w, kind.blackKeyLength, kKeyWhite);
  } else {
    // The key's strip of the picture, drawn one column left of where it lies: XOR-ed, the
    // face turns black and only the edges where neighbours differ stay white. The strip is
    // read straight from the picture, so it cannot fail to be copied.
    const Image24* picture = ActivePicture();
    if (!picture) return;
    surface.Blit(*picture, kx + 1, 0, w - 1, picture->height, fx + kx, fy, gDrawing.op);
  }
  gDrawing.painted = true;
}

// A slot is half a white key wide, 14 to the octave, counted from the octave's left edge.
bool IsBlackSlot(int slot) { return slot == 2 || slot == 4 || slot == 8 || slot == 10 || slot == 12; }
bool IsBlackSemitone(int s) { return s == 1 || s == 3 || s == 6 || s == 8 || s == 10; }

// Also guards the divisions in TrackKeyboardPointer: a zero key width or octave span never gets
// that far.
bool KeyboardActive() {
  const FigureKind& kind = gActiveFigure.kind;
  return kind.kindCode == kKindKeyboard && kind.orientation == 0 && kind.whiteKeyWidth > 0 && kind.octaveSpan > 0;
}

}  // namespace

// Builds the kind and its picture together and returns the kind's index. Sizes up to 11 keep every
// width within a byte; at 12 the octave span, 7 * 37 = 259, would wrap to 3. The orientation is
// only stored, and the picture is the same for each value.
int CreateKeyboardKind(std::int8_t size, int orientation) {
  // 8-bit arithmetic, as the kind record holds these widths in bytes.
  const auto s = static_cast<std::uint8_t>(size);
  const auto whiteWidth = static_cast<std::uint8_t>(3 * s + 1);
  const auto blackWidth = static_cast<std::uint8_t>(2 * s + 1);
  const auto blackLength = static_cast<std::uint8_t>(5 * blackWidth);
  const auto span = static_cast<std::uint8_t>(7 * whiteWidth);

  FigureKind kind;
  kind.width = static_cast<std::uint16_t>(75 * whiteWidth);
  kind.height = static_cast<std::uint16_t>(6 * whiteWidth);
  kind.octaveSpan = span;
  kind.kindCode = kKindKeyboard;
  kind.style = 0;
  kind.orientation = static_cast<std::uint8_t>(orientation);
  kind.whiteKeyWidth = whiteWidth;
  kind.blackKeyLength = blackLength;
  kind.elementWidth = 4;

  Image24 picture(kind.width, kind.height, kKeyBlack);
  // The inset of one pixel leaves the black ground showing as a frame.
  picture.FillRect(1, 1, kind.width - 2, kind.height - 2, kKeyWhite);
  const int half = blackWidth / 2;
  // 75 white keys cover notes 0 to 127: ten octaves of 7, then five more for the last 8 notes.
  for (int i = 0; i < 75; ++i) {
    const int x = i * whiteWidth;
    picture.FillRect(x, 0, 1, kind.height, kKeyBlack);
    // A black key straddles the left edge of its white key. Positions 0 and 3 have none, as no
    // black key lies between B and C or E and F.
    const int inOctave = i % 7;
    if (inOctave == 1 || inOctave == 2 || inOctave == 4 || inOctave == 5 || inOctave == 6) {
      // At size 2 the second white key starts at x = 7, so its black key covers columns 5 to 9 and
      // rows 0 to 24, with the light line on row 22.
      picture.FillRect(x - half, 0, blackWidth, blackLength, kKeyBlack);
      picture.FillRect(x - half + 1, blackLength - 3, blackWidth - 2, 1, kKeyWhite);
    }
  }
  gPictures.push_back(std::move(picture));
  // Taken after the push, so the first picture gets handle 1 and 0 stays free to mean no picture.
  kind.picture = static_cast<std::uint32_t>(gPictures.size());
  return AddKind(kind);
}

int AddKind(const FigureKind& kind) {
  gKinds.push_back(kind);
  return static_cast<int>(gKinds.size()) - 1;
}

// Adds the figure and returns its index. A failed state block only brings up a warning; the figure
// stays registered.
int RegisterFigure(std::uint16_t kind, std::uint16_t x, std::uint16_t y, std::uint8_t rows, std::uint8_t columns,
                   std::uint8_t columnGap, std::uint8_t rowGap) {
  gNeutralKind = FigureKind{};
  gNeutralKind.width = 2;
  gNeutralKind.height = 2;
  gNeutralKind.kindCode = kKindNeutral;

  Figure figure;
  figure.kind = kind;
  figure.x = x;
  figure.y = y;
  figure.rows = rows;
  figure.columns = columns;
  figure.columnGap = columnGap;
  figure.rowGap = rowGap;
  if (kind < gKinds.size() && gKinds[kind].kindCode >= kKindPictureFirst) {
    const FigureKind& k = gKinds[kind];
    figure.width = k.width;
    figure.height = k.height;
    // Each picture figure gets its own stretch of the state block: with 4 bytes per keyboard, the
    // first starts at 0 and the second at 4.
    figure.stateOffset = gStateTotal;
    gStateTotal += k.elementWidth;
  }
  gFigures.push_back(figure);
  if (!ResizeStateBlock(gStateTotal))
    ui::MessageBox("Memory problems.", "Can't reserve the memory that is needed to use the figures.",
                   ui::Icon::Warning);
  gLastFigure = static_cast<std::uint16_t>(gFigures.size() - 1);
  return static_cast<int>(gFigures.size()) - 1;
}

// Binds the figure to the canvas and paints its picture. The result is 0 on every path, so it
// tells nothing about success.
int DrawFigure(FigureCanvas* canvas, int f, std::uint8_t* state, std::uint16_t options) {
  if (!canvas) {
    ui::MessageBox("Drawing output index is wrong.", "The given index must be from the object to draw all figures on.",
                   ui::Icon::Warning);
    return 0;
  }
  if (!ValidFigure(f)) return 0;
  if (OpenFigureDrawing(canvas)) {
    Figure& figure = gFigures[f];
    figure.canvas = canvas;
    if (options != kOptionsKeep) figure.options = options;
    // Without a caller's state the figure points into the shared block, or to null if the block
    // could not grow as far as its offset.
    if (state)
      figure.state = state;
    else
      figure.state = gStateBlock && figure.stateOffset < gStateBlockSize ? gStateBlock.get() + figure.stateOffset
                                                                         : nullptr;
    if (figure.kind < gKinds.size() && gKinds[figure.kind].kindCode >= kKindPictureFirst) {
      // Picture kinds have the kind's size, so the picture goes on unscaled.
      if (const Image24* picture = PictureOf(gKinds[figure.kind].picture)) {
        canvas->surface.Blit(*picture, 0, 0, picture->width, picture->height, figure.x, figure.y, RasterOp::Copy);
        gDrawing.painted = true;
      }
    }
    CloseFigureDrawing();
  }
  gLastFigure = static_cast<std::uint16_t>(f);
  // The next pointer event copies the figure's new fields.
  gActiveFigure.index = kNoFigure;
  return 0;
}

// Makes the figure under the canvas's pointer active. The figure addressed last is tried first, so
// it wins where figures overlap; otherwise the lowest index does.
void FindFigureAtPointer(FigureCanvas* canvas) {
  if (!canvas) return;
  const int x = canvas->pointerX, y = canvas->pointerY;
  auto contains = [&](int i) {
    const Figure& f = gFigures[i];
    // Both far edges belong to the figure.
    return f.canvas == canvas && f.x <= x && x <= f.x + f.width && f.y <= y && y <= f.y + f.height;
  };
  std::uint16_t found = kNoFigure;
  if (ValidFigure(gLastFigure) && contains(gLastFigure)) {
    found = gLastFigure;
  } else {
    for (int i = 0; i < static_cast<int>(gFigures.size()); ++i)
      if (contains(i)) {
        found = static_cast<std::uint16_t>(i);
        break;
      }
  }
  if (found != kNoFigure) gLastFigure = found;
  // Over no figure the neutral kind is made active even when the index already says none,
  // so a kind left from before a DrawFigure can never answer for empty space.
  if (found != gActiveFigure.index || found == kNoFigure) {
    if (found == kNoFigure) {
      gActiveFigure.kind = gNeutralKind;
      gActiveFigure.figure = Figure{};
    } else {
      gActiveFigure.figure = gFigures[found];
      gActiveFigure.kind = gKinds[gActiveFigure.figure.kind];
    }
    gActiveFigure.index = found;
  }
  gActiveFigure.pointerX = x;
  gActiveFigure.pointerY = y;
}

// Copies the figure and its kind only when the index changes, which is why DrawFigure clears the
// index after altering a figure.
void MakeFigureActive(int f) {
  if (!ValidFigure(f)) return;
  if (f != gActiveFigure.index) {
    gActiveFigure.figure = gFigures[f];
    gActiveFigure.kind = gActiveFigure.figure.kind < gKinds.size() ? gKinds[gActiveFigure.figure.kind] : gNeutralKind;
    gActiveFigure.index = static_cast<std::uint16_t>(f);
  }
  gLastFigure = static_cast<std::uint16_t>(f);
}

// The first call opens a drawing on figure f and the next closes it, whatever f is then. If
// opening fails, drawingOpen stays false and the next call tries again.
void ToggleFigureDrawing(int f) {
  if (!gActiveFigure.drawingOpen) {
    MakeFigureActive(f);
    // The canvas comes from the active copy, so the figure has to be made active before this.
    gActiveFigure.drawingOpen = ValidFigure(f) && gActiveFigure.index == f &&
                                OpenFigureDrawing(gActiveFigure.figure.canvas);
  } else {
    gActiveFigure.drawingOpen = false;
    CloseFigureDrawing();
  }
}

// Turns the pointer column into a note, stored even when no drawing is open, and shows that key
// alone by restoring the picture before inverting it.
void TrackKeyboardPointer(int x, int /*y: the key does not depend on the row*/) {
  if (!KeyboardActive()) return;
  const FigureKind& kind = gActiveFigure.kind;
  const int w = kind.whiteKeyWidth, span = kind.octaveSpan;
  const int r = x - gActiveFigure.figure.x;
  // Integer division truncates toward zero, as the zones below rely on.
  const int octave = r / span;
  // With w = 7 and span = 49, r = 60 gives octave 1 and 120 / 7 = 17, so slot 3. Left of the
  // figure the remainder can be negative, and then the old note stays.
  const int slot = ((2 * r) / w) % 14;
  int note = gActiveFigure.note;
  if (slot >= 0 && slot < 14) {
    note = 12 * octave + kKeyPatterns.slotSemitone[slot];
    // Key positions count half white keys, multiplied before halving: position 1 at w = 7 gives 7
    // / 2 + 1 = 4, one column left of the black key drawn from 5.
    const int kx = span * octave + kKeyPatterns.slotKeyPosition[slot] * w / 2 + 1;
    // Column 525 lies inside the figure but gives note 128: nothing is painted there.
    if (note <= 127 && gDrawing.canvas) {
      RestorePicture();
      gDrawing.op = RasterOp::Xor;
      PaintKeyShape(kx, IsBlackSlot(slot));
    }
  }
  // Keeps the note within 0 to 127, so the figure's far edge gives 127 rather than 128.
  gActiveFigure.note = std::clamp(note, 0, 127);
}

// A nonzero mode restores the picture first, leaving this key as the only one marked. Mode 0
// inverts the key over what is there, so a second identical call takes the mark away again.
void PaintKey(int note, int mode) {
  if (!gDrawing.canvas || !KeyboardActive() || note < 0 || note > 127) return;
  const FigureKind& kind = gActiveFigure.kind;
  const int octave = note / 12, semitone = note % 12;
  const int kx = kind.octaveSpan * octave + kKeyPatterns.semitoneKeyPosition[semitone] * kind.whiteKeyWidth / 2 + 1;
  if (mode != 0) {
    RestorePicture();
    gDrawing.op = RasterOp::Copy;
  } else {
    gDrawing.op = RasterOp::Xor;
  }
  PaintKeyShape(kx, IsBlackSemitone(semitone));
}

// Starts a fresh context in copy mode. There is only one, so opening replaces a context still open
// without reporting its changes.
bool OpenFigureDrawing(FigureCanvas* canvas) {
  if (!canvas || !canvas->canDraw) return false;
  gDrawing = DrawingContext{canvas, RasterOp::Copy, false};
  return true;
}

void CloseFigureDrawing() {
  FigureCanvas* canvas = gDrawing.canvas;
  const bool painted = gDrawing.painted;
  // Cleared before the callback runs, so that a drawing opened from changed() is not wiped
  // afterwards.
  gDrawing = DrawingContext{};
  if (canvas && painted && canvas->changed) canvas->changed();
}

// Does nothing while any figure exists, so repeated calls are harmless; the calling thread becomes
// the one OnEngineThread compares with.
void CreateKeyboard() {
  if (!gFigures.empty()) return;
  gEngineThread = std::this_thread::get_id();
  const int kind = CreateKeyboardKind(2, 0);
  const int figure = RegisterFigure(static_cast<std::uint16_t>(kind), 0, 0, 1, 0, 0, 0);
  DrawFigure(&gKeyboardCanvas, figure, nullptr, kOptionHoverTracking);
}

// Pointers and references into the registry are invalid after this. The canvas keeps its changed
// callback, which is not called for the blank surface.
void ReleaseFigures() {
  gPictures.clear();
  gKinds.clear();
  gFigures.clear();
  gStateBlock.reset();
  gStateBlockSize = 0;
  gStateTotal = 0;
  gNeutralKind = FigureKind{};
  gLastFigure = kNoFigure;
  gDrawing = DrawingContext{};
  gActiveFigure = ActiveFigure{};
  gKeyboardCanvas.surface = Image24(kCanvasWidth, kKeyboardHeight, kWindowColour);
  gKeyboardCanvas.pointerX = gKeyboardCanvas.pointerY = 0;
  gKeyboardCanvas.canDraw = true;
}

namespace {
// Exists for its initialiser, which hands ReleaseFigures to the state reset during static
// initialisation.
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kFigures, &ReleaseFigures);
}  // namespace

int KindCount() { return static_cast<int>(gKinds.size()); }
int FigureCount() { return static_cast<int>(gFigures.size()); }
// An index out of range, negative ones included, throws std::out_of_range. The reference lasts
// only until the next kind is added or the figures are released.
const FigureKind& KindAt(int index) { return gKinds.at(index); }
const Figure& FigureAt(int index) { return gFigures.at(index); }

// Returns null for handle 0 or one past the last. The pointer goes stale when another picture is
// added, so fetch it anew for each use.
const Image24* PictureOf(std::uint32_t handle) {
  if (handle == 0 || handle > gPictures.size()) return nullptr;
  return &gPictures[handle - 1];
}

std::size_t StateBlockSize() { return gStateBlockSize; }

// False on every thread until CreateKeyboard has run, since a default thread id matches no running
// thread.
bool OnEngineThread() { return gEngineThread.load() == std::this_thread::get_id(); }

// While set, each resize of the state block fails, even one to the size it already has.
// ReleaseFigures does not clear it.
void SimulateStateBlockFailure(bool fail) { gFailStateBlock = fail; }

}  // namespace keyboard
