#pragma once
// The monitor list: the main window's list of text lines, as a model of the logic.
// Each line carries an optional integer item value and a mark telling whether that value is
// a record position (so that position 0 and "no value" differ).
//
// Threads: Append*, AppendBlock and SelectLast may be called from any thread; they go
// through a locked inbox, so lines keep their arrival order. Everything else runs on the
// main thread and applies the inbox first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Writes the text of a coded line into `out` and returns its length. `out` has room for
// kCodedTextRoom bytes, which the function may use whole.
using DrawCodedLine = std::size_t (*)(std::uint32_t code, char* out);
constexpr std::size_t kCodedTextRoom = 256;

// Coded lines kept by their owner rather than by the list: a MIDI file's channel events,
// which the playback keeps anyway. Each gives a 24-bit code (drawn by the pack's draw
// function) and an item value. The owner never changes them while they are shared.
struct CodedLines {
  virtual ~CodedLines() = default;
  virtual std::size_t Count() const = 0;
  virtual std::uint32_t Code(std::size_t index) const = 0;
  virtual std::int32_t Value(std::size_t index) const = 0;
};

// One run of lines in a few large allocations: the texts back to back, each behind its
// length, and 8 bytes of index per line (where its text starts, its flags, its value). A
// coded line keeps a 24-bit code in place of a text and is drawn when read, so a listing of
// millions of channel messages costs its index alone.
//
// A pack that shares lines (`mixed`) holds only its own lines in `lines`; between them lie
// the shared lines [sharedFirst, sharedFirst + sharedCount) of `shared`, in order, each a
// coded line with a value, and `at` gives each own line's place in the pack. A listing
// drawn from the event list so costs nothing per channel line. Removing lines from such a
// pack first turns its shared lines into lines of its own.
struct LinePack {
  struct Line {
    std::uint32_t where;  // text offset or code, in the low 29 bits; the flags above
    std::int32_t value;
  };
  static constexpr std::uint32_t kWhereMask = (1u << 29) - 1;
  static constexpr std::uint32_t kCodeMask = (1u << 24) - 1;
  static constexpr std::uint32_t kHasValue = 1u << 29;
  static constexpr std::uint32_t kRecordPosition = 1u << 30;
  static constexpr std::uint32_t kCoded = 1u << 31;
  struct Text {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };
  Text text;
  std::vector<Line> lines;
  DrawCodedLine draw = nullptr;
  bool mixed = false;
  std::shared_ptr<const CodedLines> shared;
  std::size_t sharedFirst = 0;
  std::size_t sharedCount = 0;
  std::vector<std::uint32_t> at;  // a pack holds fewer than 2^32 lines (files are 256 MiB at most)
  // The last place looked up and the own lines before it: reads mostly go line by line.
  mutable std::size_t hintLine = 0;
  mutable std::size_t hintOwn = 0;

  std::size_t Count() const { return lines.size() + sharedCount; }
};

// A whole listing built off the list (on any thread, without the lock) and handed over in
// one piece by AppendBlock. Texts past a pack's 512 MiB go on in a further pack.
// A block made with `sharesLines` takes its coded lines from a CodedLines given once they
// are all counted (AddShared, then ShareLines).
struct LineBlock {
  explicit LineBlock(DrawCodedLine draw = nullptr, bool sharesLines = false);
  // Room for about this many lines and text bytes; the block grows beyond them as needed.
  // A text takes one byte more for its length (up to 127 bytes; two up to 16383).
  void Reserve(std::size_t lines, std::size_t textBytes);
  void Add(std::string_view text, std::int32_t value = 0, bool hasValue = false, bool isRecordPosition = false);
  // Adds a line of `length` bytes and returns where the caller writes them (before the
  // next Add).
  char* AddUnwritten(std::size_t length, std::int32_t value = 0, bool hasValue = false);
  // A line drawn from `code` (its low 24 bits) by the block's draw function. Inline: a big
  // file's listing adds millions.
  void AddCoded(std::uint32_t code, std::int32_t value, bool hasValue) {
    if (packs.empty()) StartPack();
    LinePack& pack = packs.back();
    if (pack.mixed) pack.at.push_back(static_cast<std::uint32_t>(pack.Count()));
    pack.lines.push_back(
        {(code & LinePack::kCodeMask) | LinePack::kCoded | (hasValue ? LinePack::kHasValue : 0), value});
  }
  // The next shared line comes here (a block made with `sharesLines`).
  void AddShared() {
    if (packs.empty()) StartPack();
    ++packs.back().sharedCount;
  }
  // The lines counted by AddShared, in order: lines [0, Count of them) of `lines`.
  void ShareLines(const std::shared_ptr<const CodedLines>& lines);

  std::size_t Count() const;
  // A coded line is drawn into the block's own buffer: the text stays valid until the next
  // call.
  std::string_view Text(std::size_t index) const;
  std::int32_t Value(std::size_t index) const;
  bool HasValue(std::size_t index) const;

  void StartPack();

  std::vector<LinePack> packs;
  DrawCodedLine draw;
  bool sharesLines = false;
  std::size_t textReserve = 0;  // text bytes reserved for packs still to come
  mutable std::array<char, kCodedTextRoom> drawn{};
};

// ---- any thread ----
void Append(std::string_view text);
void AppendValue(std::string_view text, std::int32_t value, bool isRecordPosition = false);
// Adds many lines at once (one inbox entry, one view update).
void AppendBatch(std::vector<MonitorLine> lines);
// Adds a whole listing at once, in its place among the other lines of the inbox (one inbox
// entry, one view update; the texts are not copied again).
void AppendBlock(LineBlock block);
// Selects the last line (after the lines appended before this call) so the list scrolls.
void SelectLast();
// Append followed by SelectLast, as one inbox entry (the input handler's common case).
void AppendAndSelect(std::string_view text);

// ---- main thread ----
void ApplyInbox();
std::size_t Count();
// The text stays valid until the list changes; a coded line's text (a MIDI file's channel
// messages) only until the next call of Text.
std::string_view Text(std::size_t index);
std::int32_t Value(std::size_t index);
bool HasValue(std::size_t index);
bool IsRecordPosition(std::size_t index);
void Clear();
// Removes the lines for which `remove` answers true; returns how many went.
std::size_t RemoveIf(
    const std::function<bool(std::string_view text, std::int32_t value, bool hasValue, bool isRecordPosition)>& remove);
void RemoveAt(std::size_t index);
// Gives every line that carries a record position p the position `position(p)`; a negative
// result takes the record position away (the line keeps its text, without a value).
void RenumberRecordPositions(const std::function<std::int32_t(std::int32_t)>& position);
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
  std::function<void()> onReset;  // cleared or lines removed
  std::function<void(int index)> onSelected;
  std::function<void()> onColour;
};
void SetListener(Listener listener);

// Bytes held by the line records, indexes and text blocks (for the memory benchmark); shared
// lines are their owner's.
std::size_t MemoryUsed();

}  // namespace monitor
