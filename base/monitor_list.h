#pragma once
// The monitor list: the main window's list of text lines, as a model of the logic.
// Each line carries an optional integer item value and a mark telling whether that value is
// a record position (so that position 0 and "no value" differ).
//
// Threads: Append*, SelectLast and RequestSelect may be called from any thread; they go
// through a locked inbox, so lines keep their arrival order. Everything else runs on the
// main thread and applies the inbox first.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/colours.h"

struct MonitorLine {
  std::string text;
  std::int32_t value = 0;
  bool hasValue = false;
  bool isRecordPosition = false;
};

namespace monitor {

constexpr std::uint32_t kTextBlack = colour::kBlack;
constexpr std::uint32_t kTextRed = colour::kRed;

// ---- any thread ----
void Append(std::string_view text);
void AppendValue(std::string_view text, std::int32_t value, bool isRecordPosition = false);
// Adds many lines at once (one inbox entry, one view update).
void AppendBatch(std::vector<MonitorLine> lines);
// Selects the last line (after the lines appended before this call) so the list scrolls.
void SelectLast();
// Append followed by SelectLast, as one inbox entry (the input handler's common case).
void AppendAndSelect(std::string_view text);

// ---- main thread ----
void ApplyInbox();
std::size_t Count();
std::string_view Text(std::size_t index);
std::int32_t Value(std::size_t index);
bool HasValue(std::size_t index);
bool IsRecordPosition(std::size_t index);
void Clear();
// Removes the lines for which `remove` answers true; returns how many went.
std::size_t RemoveIf(const std::function<bool(std::string_view text, std::int32_t value,
                                              bool hasValue, bool isRecordPosition)>& remove);
void RemoveAt(std::size_t index);
// -1 when no line is selected.
int Selected();
void Select(int index);
std::uint32_t TextColour();
void SetTextColour(std::uint32_t colour);
// Every line's text, for Copy and for printing.
std::vector<std::string> AllTexts();

// Notifications for the view (main thread). onWake may be called from any thread when the
// inbox gets its first entry; the view then calls ApplyInbox on the main thread.
struct Listener {
  std::function<void()> onWake;
  std::function<void(std::size_t first, std::size_t count)> onAppended;
  std::function<void()> onReset;         // cleared or lines removed
  std::function<void(int index)> onSelected;
  std::function<void()> onColour;
};
void SetListener(Listener listener);

// Bytes held by the line records and text blocks (for the memory benchmark).
std::size_t MemoryUsed();

}  // namespace monitor
