#include "base/monitor_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace monitor {
namespace {

// Texts live in large blocks so that a line costs its text plus a small record, not a
// separate heap allocation each; a million-line monitor stays compact. Writers on any
// thread copy their text straight into the current block under the inbox lock, so an
// append allocates nothing in the common case. A stored text never moves and is released
// only by Clear (main thread), so the main thread reads texts without the lock.
constexpr std::size_t kBlockSize = 1 << 20;

struct Record {
  const char* text;
  std::uint32_t length;
  std::int32_t value;
  std::uint8_t flags;
};
constexpr std::uint8_t kHasValue = 1;
constexpr std::uint8_t kRecordPosition = 2;
// Inbox only: "select the last line" at this point of the arrival order, as an entry of
// its own or right after the line of its record.
constexpr std::uint8_t kSelectLastMark = 4;
constexpr std::uint8_t kSelectAfter = 8;
constexpr std::uint8_t kLineFlags = kHasValue | kRecordPosition;

struct TextArena {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t used = kBlockSize;  // forces a first block
  std::size_t bytes = 0;

  const char* Store(std::string_view text) {
    if (text.empty()) return "";
    if (text.size() > kBlockSize) {
      blocks.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      bytes += text.size();
      std::memcpy(blocks.back().get(), text.data(), text.size());
      const char* stored = blocks.back().get();
      // Keep filling the previous block: swap the big one behind it.
      if (blocks.size() >= 2) std::swap(blocks[blocks.size() - 1], blocks[blocks.size() - 2]);
      return stored;
    }
    if (used + text.size() > kBlockSize) {
      blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      bytes += kBlockSize;
      used = 0;
    }
    char* at = blocks.back().get() + used;
    std::memcpy(at, text.data(), text.size());
    used += text.size();
    return at;
  }
  void Clear() {
    blocks.clear();
    used = kBlockSize;
    bytes = 0;
  }
};

// Guarded by gInboxMutex: the arena (written by every appender) and the pending records.
std::mutex gInboxMutex;
TextArena gArena;
std::vector<Record> gInbox;
std::atomic<bool> gInboxPending{false};

// Main-thread state.
std::deque<Record> gLines;
std::vector<Record> gSpareInbox;  // keeps its capacity between two ApplyInbox calls
int gSelected = -1;
std::uint32_t gColour = kTextBlack;
Listener gListener;

std::uint8_t FlagsOf(bool hasValue, bool isRecordPosition) {
  return static_cast<std::uint8_t>((hasValue ? kHasValue : 0) | (isRecordPosition ? kRecordPosition : 0));
}

// Called with the lock held; true when the inbox was empty before.
bool PushLocked(std::string_view text, std::int32_t value, std::uint8_t flags) {
  bool wasEmpty = gInbox.empty();
  const char* stored = (flags & kSelectLastMark) ? "" : gArena.Store(text);
  gInbox.push_back({stored, static_cast<std::uint32_t>(text.size()), value, flags});
  return wasEmpty;
}

void Wake(bool wasEmpty) {
  gInboxPending.store(true, std::memory_order_release);
  if (wasEmpty && gListener.onWake) gListener.onWake();
}

void Push(std::string_view text, std::int32_t value, std::uint8_t flags) {
  bool wasEmpty;
  {
    std::lock_guard lock(gInboxMutex);
    wasEmpty = PushLocked(text, value, flags);
  }
  Wake(wasEmpty);
}

}  // namespace

void Append(std::string_view text) { Push(text, 0, 0); }

void AppendValue(std::string_view text, std::int32_t value, bool isRecordPosition) {
  Push(text, value, FlagsOf(true, isRecordPosition));
}

void AppendBatch(std::vector<MonitorLine> lines) {
  if (lines.empty()) return;
  bool wasEmpty;
  {
    std::lock_guard lock(gInboxMutex);
    wasEmpty = gInbox.empty();
    for (const auto& l : lines) PushLocked(l.text, l.value, FlagsOf(l.hasValue, l.isRecordPosition));
  }
  Wake(wasEmpty);
}

void SelectLast() { Push({}, 0, kSelectLastMark); }

void AppendAndSelect(std::string_view text) { Push(text, 0, kSelectAfter); }

void ApplyInbox() {
  if (!gInboxPending.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(gInboxMutex);
    gSpareInbox.swap(gInbox);
    gInboxPending.store(false, std::memory_order_relaxed);
  }
  std::size_t first = gLines.size();
  int select = -2;
  for (const Record& r : gSpareInbox) {
    if (!(r.flags & kSelectLastMark)) gLines.push_back({r.text, r.length, r.value, static_cast<std::uint8_t>(r.flags & kLineFlags)});
    if (r.flags & (kSelectLastMark | kSelectAfter)) select = static_cast<int>(gLines.size()) - 1;
  }
  gSpareInbox.clear();
  if (gLines.size() > first && gListener.onAppended) gListener.onAppended(first, gLines.size() - first);
  if (select != -2) {
    gSelected = select;
    if (gListener.onSelected) gListener.onSelected(gSelected);
  }
}

std::size_t Count() {
  ApplyInbox();
  return gLines.size();
}

std::string_view Text(std::size_t index) {
  ApplyInbox();
  if (index >= gLines.size()) return {};
  return {gLines[index].text, gLines[index].length};
}

std::int32_t Value(std::size_t index) {
  ApplyInbox();
  return index < gLines.size() ? gLines[index].value : 0;
}

bool HasValue(std::size_t index) {
  ApplyInbox();
  return index < gLines.size() && (gLines[index].flags & kHasValue);
}

bool IsRecordPosition(std::size_t index) {
  ApplyInbox();
  return index < gLines.size() && (gLines[index].flags & kRecordPosition);
}

void Clear() {
  ApplyInbox();
  {
    // Lines that arrive meanwhile store their texts in the arena: drop them together,
    // so no pending record points into a released block.
    std::lock_guard lock(gInboxMutex);
    gInbox.clear();
    gInboxPending.store(false, std::memory_order_relaxed);
    gArena.Clear();
  }
  gLines.clear();
  gLines.shrink_to_fit();
  gSelected = -1;
  if (gListener.onReset) gListener.onReset();
}

std::size_t RemoveIf(const std::function<bool(std::string_view, std::int32_t, bool, bool)>& remove) {
  ApplyInbox();
  std::size_t before = gLines.size();
  auto end = std::remove_if(gLines.begin(), gLines.end(), [&](const Record& r) {
    return remove({r.text, r.length}, r.value, r.flags & kHasValue, r.flags & kRecordPosition);
  });
  gLines.erase(end, gLines.end());
  std::size_t removed = before - gLines.size();
  if (removed) {
    if (gSelected >= static_cast<int>(gLines.size())) gSelected = static_cast<int>(gLines.size()) - 1;
    if (gListener.onReset) gListener.onReset();
  }
  return removed;
}

void RemoveAt(std::size_t index) {
  ApplyInbox();
  if (index >= gLines.size()) return;
  gLines.erase(gLines.begin() + static_cast<std::ptrdiff_t>(index));
  if (gSelected >= static_cast<int>(gLines.size())) gSelected = static_cast<int>(gLines.size()) - 1;
  if (gListener.onReset) gListener.onReset();
}

int Selected() {
  ApplyInbox();
  return gSelected;
}

void Select(int index) {
  ApplyInbox();
  gSelected = (index >= 0 && index < static_cast<int>(gLines.size())) ? index : -1;
  if (gListener.onSelected) gListener.onSelected(gSelected);
}

std::uint32_t TextColour() { return gColour; }

void SetTextColour(std::uint32_t colour) {
  gColour = colour;
  if (gListener.onColour) gListener.onColour();
}

std::vector<std::string> AllTexts() {
  ApplyInbox();
  std::vector<std::string> texts;
  texts.reserve(gLines.size());
  for (const auto& r : gLines) texts.emplace_back(r.text, r.length);
  return texts;
}

void SetListener(Listener listener) { gListener = std::move(listener); }

std::size_t MemoryUsed() {
  std::size_t arena;
  {
    std::lock_guard lock(gInboxMutex);
    arena = gArena.bytes;
  }
  return arena + gLines.size() * sizeof(Record);
}

}  // namespace monitor
