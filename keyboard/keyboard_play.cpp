#include "keyboard/keyboard_play.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/midi_message.h"
#include "base/monitor_list.h"
#include "base/run_clock.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "keyboard/figure_engine.h"
#include "base/name_tables.h"
#include "base/selection.h"
#include "base/state_reset.h"

namespace keyboard {

std::atomic<int> gSoundingFlag{0};
KeyboardShown gKeyboardShown;

namespace {

constexpr int kNoteCount = 128;
constexpr char kNoOutput[] = "\tNo Output Set";

struct LightRequest {
  int figure;
  int note;
  int mode;
};

std::mutex gLightMutex;
std::vector<LightRequest> gLightQueue;  // guarded by gLightMutex

struct NoteRun {
  bool running = false;
  bool withOutput = false;
  int note = 0;
  int periodMs = 0;
};
NoteRun gRun;
// Each step is sent with the moment the run puts it at (a step every periodMs from the
// start), not whenever the main thread's timer got round to it.
RunClock gRunClock;
std::uint32_t gRunNumber = 0;

std::uint64_t StepDueUs(int step) { return gRunClock.DueUs(static_cast<double>(step) * gRun.periodMs); }
NoteRunTimer gRunTimer;
std::function<void()> gResendSelection;
std::function<void()> gCanvasChanged;

void PaintLightRequest(const LightRequest& request) {
  ToggleFigureDrawing(request.figure);
  // If opening failed, the second toggle must be skipped, since it would try to open again instead
  // of closing.
  if (!gActiveFigure.drawingOpen) return;
  PaintKey(request.note, request.mode);
  ToggleFigureDrawing(request.figure);
}

void SetNoteLabel(int note) {
  std::string text = NoteLabelText(note);
  if (text == gKeyboardShown.noteLabel) return;
  gKeyboardShown.noteLabel = std::move(text);
  ui::StateChanged();
}

int Channel() { return midi::ChannelBits(gNotes.outputChannel.load()); }
int Velocity() { return midi::DataByte(gNotes.velocity.load()); }

std::string NoteLine(const char* kind, int channel, int note, int velocity) {
  return "Channel\t" + std::to_string(channel) + kind + std::to_string(note) + "\tVelocity\t" +
         std::to_string(velocity);
}

// False, and nothing sent, without an output port.
bool SendNoteNow(const midi::Message& message) { return gHooks.sendNote && gHooks.sendNote(message); }

void SendNote(const midi::Message& message, std::uint64_t dueUs) {
  if (gHooks.sendNoteAt) gHooks.sendNoteAt(message, dueUs);
}

// The first half of a step: mark the key and start its note.
void BeginRunStep(int note) {
  LightKey(0, note, kLightMark);
  if (gRun.withOutput)
    SendNote(midi::NoteOn(Channel(), note, Velocity()), StepDueUs(note));
  else
    monitor::Append(NoteLine("\tNote On   \t", Channel(), note, Velocity()) + kNoOutput);
}

void StartRun(bool withOutput) {
  if (gRun.running) return;
  gRun = NoteRun{true, withOutput, 0, gNotes.noteDuration};
  gRunClock.Tick(++gRunNumber, 0);
  gKeyboardShown.inputBlocked = true;
  ui::StateChanged();
  if (gRunTimer.start) gRunTimer.start(gNotes.noteDuration);
  BeginRunStep(0);
}

}  // namespace

std::string NoteLabelText(int note) { return std::to_string(note) + " = " + NoteName(note); }

void LightKey(int figure, int note, int mode) {
  bool wasEmpty;
  {
    std::lock_guard lock(gLightMutex);
    // Read before the erase: a queue that held anything already has a drain on its way, even if
    // the erase empties it, so a second one need not be posted.
    wasEmpty = gLightQueue.empty();
    // A mark restores the whole picture, so what waits before it would never be seen.
    if (mode != kLightToggle)
      std::erase_if(gLightQueue, [figure](const LightRequest& r) { return r.figure == figure; });
    gLightQueue.push_back({figure, note, mode});
  }
  // On the main thread the whole queue is drained, so requests waiting from other threads are
  // painted first, in order.
  if (OnEngineThread())
    DrainLightRequests();
  else if (wasEmpty)
    ui::PostToMain(DrainLightRequests);
}

void DrainLightRequests() {
  std::vector<LightRequest> batch;
  {
    std::lock_guard lock(gLightMutex);
    // The batch is taken under the lock but painted outside it. Painting calls the canvas
    // listener, which could otherwise deadlock by calling LightKey.
    batch.swap(gLightQueue);
  }
  for (const LightRequest& request : batch) PaintLightRequest(request);
}

void HandleKeyboardCanvasEvent(CanvasEventType type, int x, int y, bool leftHeld) {
  // A playing file owns the keyboard's highlights (the audition does not), and a Play
  // Notes run takes no input.
  if (FilePlaybackRunning() || gKeyboardShown.inputBlocked) return;
  DrainLightRequests();
  switch (type) {
    case CanvasEventType::Move:
      gKeyboardCanvas.pointerX = x;
      gKeyboardCanvas.pointerY = y;
      HandleFigurePointer(&gKeyboardCanvas, type, leftHeld);
      SetNoteLabel(gActiveFigure.note);
      break;
    case CanvasEventType::LeftPress: {
      gKeyboardCanvas.pointerX = x;
      gKeyboardCanvas.pointerY = y;
      HandleFigurePointer(&gKeyboardCanvas, type, true);
      const auto pressed = static_cast<std::uint8_t>(gActiveFigure.note);
      gSelectionBytes[1] = pressed;
      if (gSelectionKind.load() == selection::kNrpnNoteVariable && gResendSelection) gResendSelection();
      // A note whose release never came (it fell into a playback) ends before the new one,
      // so the flag cannot turn round and make releases start notes.
      if (gSoundingFlag.load() != 0) ToggleKeyboardNote(pressed);
      ToggleKeyboardNote(pressed);
      break;
    }
    case CanvasEventType::LeftRelease: {
      gKeyboardCanvas.pointerX = x;
      gKeyboardCanvas.pointerY = y;
      HandleFigurePointer(&gKeyboardCanvas, type, false);
      const std::uint8_t pressed = gSelectionBytes[1].load();
      SetNoteLabel(pressed);
      // A release whose press was ignored has no note to end.
      if (gSoundingFlag.load() != 0) ToggleKeyboardNote(pressed);
      break;
    }
    case CanvasEventType::Enter:
    case CanvasEventType::Leave:
    case CanvasEventType::Other: break;
  }
}

void HandleFigurePointer(FigureCanvas* canvas, CanvasEventType type, bool leftHeld) {
  // A release paints nothing: the pressed key's highlight stays until the pointer moves.
  if (type != CanvasEventType::Move && type != CanvasEventType::LeftPress) return;
  FindFigureAtPointer(canvas);
  // Without a held button, only figures with hover tracking react. Empty space has options 0, so
  // hovering there opens no drawing.
  if (!leftHeld && !(gActiveFigure.figure.options & kOptionHoverTracking)) return;
  if (!OpenFigureDrawing(canvas)) return;
  if (gActiveFigure.kind.kindCode == kKindKeyboard)
    TrackKeyboardPointer(gActiveFigure.pointerX, gActiveFigure.pointerY);
  CloseFigureDrawing();
}

void ToggleKeyboardNote(std::uint8_t note) {
  bool sent;
  const int channel = Channel();
  std::string line;
  if (gSoundingFlag.load() == 0) {
    gSoundingFlag = 1;
    gNotes.soundingNote = note;
    const int velocity = Velocity();
    sent = SendNoteNow(midi::NoteOn(channel, note, velocity));
    line = NoteLine("\tNote On   \t", channel, note, velocity);
  } else {
    gSoundingFlag = 0;
    // The Note Off ends the note that sounds, whatever the pointer found since.
    const auto sounding = static_cast<std::uint8_t>(gNotes.soundingNote.load());
    sent = SendNoteNow(midi::NoteOff(channel, sounding));
    line = NoteLine("\tNote Of   \t", channel, sounding, 0);
  }
  if (!sent) line += kNoOutput;
  monitor::Append(line);
  monitor::SelectLast();
}

void PlayNotes() {
  if (!gHooks.outputOpen || !gHooks.outputOpen()) return;
  StartRun(true);
}

void PlayNotesWithoutOutput() { StartRun(false); }

bool PlayNotesRunning() { return gRun.running; }

void PlayNotesTick() {
  if (!gRun.running) return;
  const int note = gRun.note;
  gRunClock.Tick(gRunNumber, static_cast<double>(note + 1) * gRun.periodMs);
  if (gRun.withOutput) {
    SendNote(midi::NoteOff(Channel(), note), StepDueUs(note + 1));
  } else {
    // The release is written as a Note On of velocity 0 here.
    monitor::Append(NoteLine("\tNote On   \t", Channel(), note, 0) + kNoOutput);
  }
  SetNoteLabel(note);
  if (!gRun.withOutput) monitor::SelectLast();
  if (++gRun.note < kNoteCount) {
    BeginRunStep(gRun.note);
    return;
  }
  // The last key stays marked and the label names it.
  gRun.running = false;
  if (gRunTimer.stop) gRunTimer.stop();
  gKeyboardShown.inputBlocked = false;
  ui::StateChanged();
}

void SetNoteRunTimer(NoteRunTimer timer) { gRunTimer = std::move(timer); }

const Image24& KeyboardPicture() { return gKeyboardCanvas.surface; }

void SetKeyboardCanvasListener(std::function<void()> changed) {
  gCanvasChanged = std::move(changed);
  // CloseFigureDrawing calls the canvas's own copy, and NotifyKeyboardCanvasChanged calls the one
  // kept here, so both must be set together.
  gKeyboardCanvas.changed = gCanvasChanged;
}

void NotifyKeyboardCanvasChanged() {
  if (gCanvasChanged) gCanvasChanged();
}

void SetSelectionResender(std::function<void()> resend) { gResendSelection = std::move(resend); }

void ResetKeyboardPlay() {
  gSoundingFlag = 0;
  gKeyboardShown = {};
  if (gRun.running && gRunTimer.stop) gRunTimer.stop();
  gRun = NoteRun{};
  std::lock_guard lock(gLightMutex);
  gLightQueue.clear();
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kKeyboard, &ResetKeyboardPlay);
}  // namespace

}  // namespace keyboard
