#include "smf/playback.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/hooks.h"
#include "base/colours.h"
#include "base/midi_message.h"
#include "base/monitor_list.h"
#include "base/run_clock.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "smf/midi_file_reader.h"
#include "base/state_reset.h"

namespace smf {

std::atomic<float> gMsPerTick{1.0f};

namespace {

constexpr int kStripWidth = 525;
constexpr int kStripHeight = 3;
constexpr std::uint32_t kWindowColour = colour::kWindowGrey;
constexpr std::uint32_t kBlack = colour::kBlack;
constexpr std::uint32_t kRed = colour::kRed;

Image24 gStrip(kStripWidth, kStripHeight, kWindowColour);

// Timer thread. Index of the event to send next; atomic because a tick that has just
// stopped its own timer may still be finishing while the next start begins.
std::atomic<std::size_t> gPlayIndex{0};
// Width of the red bar the timer thread last asked for (-1: cleared), so that the strip is
// redrawn when it changes rather than once per event.
std::atomic<int> gPostedBarWidth{-1};

// The timer thread's: the moments the events are due at.
RunClock gPlayClock;

// The timer thread's: where each run of the list goes on, and a heap of the runs with
// events left, the one of the next event on top. A list of one run plays straight through;
// a dropped file's runs (its tracks, in file order) are merged by time, ties to the earlier
// run, as a stable sort would order them (a file of thousands of tracks costs a few steps
// an event, not one per track).
std::vector<std::size_t> gRunNext;
std::vector<std::size_t> gRunHeap;

// The heap's order: true when run `a`'s next event comes after run `b`'s.
struct LaterRun {
  const EventList& list;
  bool operator()(std::size_t a, std::size_t b) const {
    const std::int32_t ta = list[gRunNext[a]].time, tb = list[gRunNext[b]].time;
    return ta > tb || (ta == tb && a > b);
  }
};

void RewindRuns(const FileEventList& events) {
  gRunNext.resize(events.RunCount());
  gRunHeap.clear();
  for (std::size_t r = 0, start = 0; r < gRunNext.size(); start = events.RunEnd(r), ++r) {
    gRunNext[r] = start;
    if (start < events.RunEnd(r)) gRunHeap.push_back(r);
  }
  std::make_heap(gRunHeap.begin(), gRunHeap.end(), LaterRun{events.List()});
}

// The run on top has sent its event: it goes on or leaves the heap.
void NextOfRun(const FileEventList& events) {
  const LaterRun later{events.List()};
  std::pop_heap(gRunHeap.begin(), gRunHeap.end(), later);
  const std::size_t run = gRunHeap.back();
  if (++gRunNext[run] < events.RunEnd(run))
    std::push_heap(gRunHeap.begin(), gRunHeap.end(), later);
  else
    gRunHeap.pop_back();
}

int BarWidth(std::size_t eventCount, std::size_t currentIndex) {
  return static_cast<int>(static_cast<double>(kStripWidth) / static_cast<double>(eventCount) *
                          static_cast<double>(currentIndex));
}

void PostProgress(std::size_t eventCount, std::size_t currentIndex) {
  int width = BarWidth(eventCount, currentIndex);
  if (gPostedBarWidth.exchange(width, std::memory_order_relaxed) == width) return;
  ui::PostToMain([eventCount, currentIndex] { DrawPlaybackProgress(eventCount, currentIndex, false); });
}

void EndOfList() {
  StopTimer(0);
  gPlaybackTimerId = 0;
  gPostedBarWidth.store(-1, std::memory_order_relaxed);
  ui::PostToMain([] {
    // A start pressed before this arrived keeps its own button state.
    if (gPlaybackTimerId.load() == 0 && gHooks.fileRunEnded) gHooks.fileRunEnded();
    DrawPlaybackProgress(0, 0, true);
  });
}

}  // namespace

void ResetPlayback() {
  gPlayIndex.store(0, std::memory_order_relaxed);
  gPostedBarWidth.store(-1, std::memory_order_relaxed);
  gMsPerTick.store(1.0f);
  DrawPlaybackProgress(0, 0, true);
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kPlayback, &ResetPlayback);
}  // namespace

float MsPerTick(const MidiFileTiming& timing) {
  const unsigned division = timing.division;
  auto x = static_cast<std::int8_t>(division >> 8);
  if (x >= 0) return division != 0 ? static_cast<float>(timing.tempo / (division * 1000.0)) : 1.0f;
  // SMPTE: -x frames per second of y ticks each.
  auto y = static_cast<std::int8_t>(division & 0xFF);
  int ticksPerSecond = x * y < 0 ? -(x * y) : x * y;
  return ticksPerSecond != 0 ? static_cast<float>(1000.0 / ticksPerSecond) : 1.0f;
}

void PlaybackTick() {
  std::int32_t c = gPlaybackTicks.load(std::memory_order_relaxed);
  const FileEventList& events = gFileEvents;
  if (c == 0) {
    gPlayIndex.store(0, std::memory_order_relaxed);
    gPostedBarWidth.store(-1, std::memory_order_relaxed);
  }
  // A list of one run plays by its index alone.
  const bool merged = events.RunCount() > 1;
  // A list put in place since the cursors were set (the window sets the counter to 0 then)
  // starts them again rather than reading past its end.
  if (merged && (c == 0 || gRunNext.size() != events.RunCount() || gRunHeap.empty() ||
                 gRunNext[gRunHeap.front()] >= events.RunEnd(gRunHeap.front())))
    RewindRuns(events);
  std::size_t index = gPlayIndex.load(std::memory_order_relaxed);
  const std::size_t count = events.size();
  if (index >= count) {
    EndOfList();
    gPlayIndex.store(0, std::memory_order_relaxed);
    gPlaybackTicks.store(0, std::memory_order_relaxed);
    return;
  }
  const double msPerTick = gMsPerTick.load(std::memory_order_relaxed);
  gPlayClock.Tick(TimerSlotId(0), c);
  const midisys::Handle handle = gOutputHandle.load(std::memory_order_relaxed);
  for (;;) {
    const TimedMidiEvent& event = events[merged ? gRunNext[gRunHeap.front()] : index];
    // Truncated toward zero, as the counter counts whole milliseconds. An event whose time
    // has passed (the tempo changed during a pause) goes out now rather than never.
    auto due = static_cast<std::int64_t>(event.time * msPerTick);
    if (due > c) break;
    PostProgress(count, index);
    const std::uint32_t word = ShortMessageWord(event.status, event.data1, event.data2);
    // Sent with the moment the file puts it at, not the tick that found it due.
    const std::uint64_t dueUs = gPlayClock.DueUs(event.time * msPerTick);
    if (midi::ChannelOf(event.status) == gNotes.outputChannel.load(std::memory_order_relaxed)) {
      const int kind = midi::KindOf(event.status);
      // The output channel's program changes stay unsent, so the voice chosen for it stays.
      if (kind != 0xC0) midisys::OutShortMsgAt(handle, word, dueUs);
      if ((kind == 0x80 || kind == 0x90) && gHooks.lightKey) gHooks.lightKey(0, event.data1, kLightToggle);
    } else {
      midisys::OutShortMsgAt(handle, word, dueUs);
    }
    if (index + 1 == count) {
      EndOfList();
      index = 0;
      c = -1;
      break;
    }
    ++index;
    if (merged) NextOfRun(events);
  }
  gPlayIndex.store(index, std::memory_order_relaxed);
  gPlaybackTicks.store(c + 1, std::memory_order_relaxed);
}

void SelectLineAtPlayPosition() {
  const double ms = gMsPerTick.load();
  const std::int32_t c = gPlaybackTicks.load();
  // The position in ticks; with 0 ms per tick (a tempo of 0) every tick after the first
  // lies past every line.
  std::int64_t position = c > 0 ? INT32_MAX : 0;
  if (ms > 0) {
    const double ticks = c / ms;
    position = ticks >= double(INT32_MAX) ? INT32_MAX : static_cast<std::int64_t>(ticks);
  }
  const std::size_t lines = monitor::Count();
  for (std::size_t i = 0; i < lines; ++i) {
    if (monitor::Value(i) >= position) {
      monitor::Select(static_cast<int>(i));
      return;
    }
  }
}

void DrawPlaybackProgress(std::size_t eventCount, std::size_t currentIndex, bool clear) {
  if (clear) {
    gStrip.FillRect(0, 0, kStripWidth, kStripHeight, kWindowColour);
  } else {
    gStrip.FillRect(0, 0, kStripWidth, kStripHeight, kBlack);
    if (eventCount > 0) gStrip.FillRect(0, 0, BarWidth(eventCount, currentIndex), kStripHeight, kRed);
  }
  // The strip is shown by the keyboard canvas.
  if (gHooks.progressStripChanged) gHooks.progressStripChanged();
}

void DrawPlayPosition(std::size_t eventCount) {
  const std::size_t index = gPlayIndex.load(std::memory_order_relaxed);
  DrawPlaybackProgress(eventCount, index, index == 0 || eventCount == 0);
}

const Image24& ProgressStrip() { return gStrip; }

}  // namespace smf
