#include "base/monitor_list.h"
#include "base/state_reset.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace monitor {
namespace {

// Texts of single lines live in large blocks so that a line costs its text plus a small
// record, not a separate heap allocation each; a million-line monitor stays compact.
// Writers on any thread copy their text straight into the current block under the inbox
// lock, so an append allocates nothing in the common case. A stored text never moves, and
// a block is released (main thread, under the lock) only once no line of the list or the
// inbox points into it, so the main thread reads texts without the lock. A monitor that
// takes its printed lines out therefore stays the same size however long it runs.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::uint32_t kNoBlock = UINT32_MAX;

struct Record {
  const char* text;
  std::uint32_t length;  // for a block mark: how many packs it brings
  std::int32_t value;
  std::uint32_t block;  // the arena block of its text, kNoBlock for none
  std::uint8_t flags;
};
constexpr std::uint8_t kHasValue = 1;
constexpr std::uint8_t kRecordPosition = 2;
// Inbox only: "select the last line" at this point of the arrival order, as an entry of
// its own or right after the line of its record.
constexpr std::uint8_t kSelectLastMark = 4;
constexpr std::uint8_t kSelectAfter = 8;
// Inbox only: the next packs of the inbox's pack list come in here.
constexpr std::uint8_t kBlockMark = 16;
constexpr std::uint8_t kLineFlags = kHasValue | kRecordPosition;

// A packed line's `where`: 29 bits of text offset (or code), three flags above.
constexpr std::uint32_t kWhereMask = LinePack::kWhereMask;
constexpr std::uint32_t kCodeMask = LinePack::kCodeMask;
constexpr std::uint32_t kPackedHasValue = LinePack::kHasValue;
constexpr std::uint32_t kPackedRecordPosition = LinePack::kRecordPosition;
constexpr std::uint32_t kPackedCoded = LinePack::kCoded;
// A text must start within the 29 bits; a pack that would grow past them ends there.
constexpr std::size_t kPackTextLimit = kWhereMask;

struct TextArena {
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t lines = 0;  // stored texts not yet released
  };
  std::vector<Block> blocks;         // by number; a released one is empty until reused
  std::vector<std::uint32_t> free;   // numbers of released blocks
  std::uint32_t current = kNoBlock;  // the block being filled
  std::size_t used = 0;
  std::size_t bytes = 0;

  std::uint32_t NewBlock(std::size_t size) {
    std::uint32_t id;
    if (!free.empty()) {
      id = free.back();
      free.pop_back();
    } else {
      id = static_cast<std::uint32_t>(blocks.size());
      blocks.emplace_back();
    }
    blocks[id].bytes = std::make_unique_for_overwrite<char[]>(size);
    blocks[id].size = size;
    blocks[id].lines = 0;
    bytes += size;
    return id;
  }

  // Where the text now lies, and its block.
  std::pair<const char*, std::uint32_t> Store(std::string_view text) {
    if (text.empty()) return {"", kNoBlock};
    std::uint32_t id;
    char* at;
    if (text.size() > kBlockSize) {
      // A text of its own; the current block goes on being filled.
      id = NewBlock(text.size());
      at = blocks[id].bytes.get();
    } else {
      if (current == kNoBlock || used + text.size() > kBlockSize) {
        const std::uint32_t old = current;
        current = NewBlock(kBlockSize);
        used = 0;
        if (old != kNoBlock && blocks[old].lines == 0) Drop(old);
      }
      id = current;
      at = blocks[id].bytes.get() + used;
      used += text.size();
    }
    std::memcpy(at, text.data(), text.size());
    ++blocks[id].lines;
    return {at, id};
  }

  void Drop(std::uint32_t id) {
    bytes -= blocks[id].size;
    blocks[id].bytes.reset();
    blocks[id].size = 0;
    free.push_back(id);
  }

  // A stored text is no longer read; its block goes with its last text.
  void Release(std::uint32_t id) {
    if (id == kNoBlock) return;
    if (--blocks[id].lines == 0 && id != current) Drop(id);
  }

  void Clear() {
    blocks.clear();
    free.clear();
    current = kNoBlock;
    used = 0;
    bytes = 0;
  }
};

// ---- packed lines ----

std::uint8_t FlagsOf(bool hasValue, bool isRecordPosition) {
  return static_cast<std::uint8_t>((hasValue ? kHasValue : 0) | (isRecordPosition ? kRecordPosition : 0));
}

std::uint32_t PackedFlags(bool hasValue, bool isRecordPosition) {
  return (hasValue ? kPackedHasValue : 0) | (isRecordPosition ? kPackedRecordPosition : 0);
}

// A text's length goes in front of it, 7 bits a byte, low bits first.
std::size_t LengthSize(std::size_t length) {
  std::size_t size = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++size;
  }
  return size;
}

char* PutLength(char* at, std::size_t length) {
  while (length >= 0x80) {
    *at++ = static_cast<char>(0x80 | (length & 0x7F));
    length >>= 7;
  }
  *at++ = static_cast<char>(length);
  return at;
}

// `bytes` more bytes at the end of the pack's text, grown without clearing.
char* GrowText(LinePack::Text& text, std::size_t bytes) {
  if (text.size + bytes > text.capacity) {
    std::size_t capacity = std::max({text.capacity * 2, text.size + bytes, std::size_t{4096}});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (text.size) std::memcpy(grown.get(), text.bytes.get(), text.size);
    text.bytes = std::move(grown);
    text.capacity = capacity;
  }
  char* at = text.bytes.get() + text.size;
  text.size += bytes;
  return at;
}

std::string_view StoredText(const LinePack& pack, std::uint32_t where) {
  const auto* at = reinterpret_cast<const unsigned char*>(pack.text.bytes.get()) + (where & kWhereMask);
  std::size_t length = 0;
  unsigned shift = 0;
  while (*at & 0x80) {
    length |= std::size_t{*at++ & 0x7Fu} << shift;
    shift += 7;
  }
  length |= std::size_t{*at++} << shift;
  return {reinterpret_cast<const char*>(at), length};
}

// A coded line is drawn into `room` (kCodedTextRoom bytes).
std::string_view LineText(const LinePack& pack, const LinePack::Line& line, char* room) {
  if (!(line.where & kPackedCoded)) return StoredText(pack, line.where);
  if (!pack.draw) return {};
  std::size_t length = pack.draw(line.where & kCodeMask, room);
  return {room, std::min(length, kCodedTextRoom)};
}

// The own lines of a mixed pack that lie before place `local`.
std::size_t OwnBefore(const LinePack& pack, std::size_t local) {
  const std::vector<std::uint32_t>& at = pack.at;
  std::size_t own = 0;
  if (local >= pack.hintLine) {
    own = pack.hintOwn;
    for (int step = 0; own < at.size() && at[own] < local; ++own)
      if (++step == 8) {
        own = static_cast<std::size_t>(
            std::lower_bound(at.begin() + static_cast<std::ptrdiff_t>(own), at.end(), local) - at.begin());
        break;
      }
  } else {
    own = static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), local) - at.begin());
  }
  pack.hintLine = local;
  pack.hintOwn = own;
  return own;
}

// Line `local` of a pack, its own or a shared one.
LinePack::Line PackLine(const LinePack& pack, std::size_t local) {
  if (!pack.mixed) return pack.lines[local];
  const std::size_t own = OwnBefore(pack, local);
  if (own < pack.at.size() && pack.at[own] == local) return pack.lines[own];
  if (!pack.shared) return {kPackedCoded, 0};  // not shared yet: drawn empty
  const std::size_t k = pack.sharedFirst + (local - own);
  return {(pack.shared->Code(k) & kCodeMask) | kPackedCoded | kPackedHasValue, pack.shared->Value(k)};
}

// Makes the shared lines of a mixed pack its own, before lines are removed from it.
void OwnAllLines(LinePack& pack) {
  if (!pack.mixed) return;
  std::vector<LinePack::Line> lines;
  lines.reserve(pack.Count());
  for (std::size_t i = 0, n = pack.Count(); i < n; ++i) lines.push_back(PackLine(pack, i));
  pack.lines = std::move(lines);
  pack.mixed = false;
  pack.shared.reset();
  pack.sharedFirst = pack.sharedCount = 0;
  std::vector<std::uint32_t>().swap(pack.at);
  pack.hintLine = pack.hintOwn = 0;
}

void ReserveText(LinePack::Text& text, std::size_t bytes) {
  if (text.size + bytes <= text.capacity) return;
  const std::size_t size = text.size;
  GrowText(text, bytes);
  text.size = size;
}

// The pack that takes a line of `bytes` text bytes. A new pack takes what is left of the
// block's reserve.
LinePack& PackFor(LineBlock& block, std::size_t bytes) {
  if (block.packs.empty() ||
      (block.packs.back().text.size + bytes > kPackTextLimit && !block.packs.back().lines.empty()))
    block.StartPack();
  return block.packs.back();
}

std::size_t PackBytes(const LinePack& pack) {
  return pack.text.capacity + pack.lines.capacity() * sizeof(LinePack::Line) +
         pack.at.capacity() * sizeof(std::uint32_t);
}

// ---- the list ----

// A run of the list: lines that came one at a time, or one pack of a block.
struct Segment {
  std::size_t first = 0;  // list index of its first line
  bool packed = false;
  std::deque<Record> live;
  LinePack pack;

  std::size_t Count() const { return packed ? pack.Count() : live.size(); }
};

// Guarded by gInboxMutex: the arena (written by every appender) and the pending entries.
std::mutex gInboxMutex;
TextArena gArena;
std::vector<Record> gInbox;
std::vector<LinePack> gInboxPacks;
std::atomic<bool> gInboxPending{false};

// Main-thread state.
std::vector<Segment> gSegments;
std::size_t gCount = 0;
std::size_t gCursor = 0;          // the segment of the last lookup: reads mostly go line after line
std::vector<Record> gSpareInbox;  // keeps its capacity between two ApplyInbox calls
std::vector<LinePack> gSparePacks;
char gDrawn[kCodedTextRoom];
int gSelected = -1;
std::uint32_t gColour = kTextBlack;
Listener gListener;

// The segment of line `index` (< gCount).
Segment& SegmentOf(std::size_t index) {
  if (gCursor < gSegments.size()) {
    Segment& s = gSegments[gCursor];
    if (index >= s.first && index - s.first < s.Count()) return s;
    if (gCursor + 1 < gSegments.size() && index >= gSegments[gCursor + 1].first &&
        index - gSegments[gCursor + 1].first < gSegments[gCursor + 1].Count())
      return gSegments[++gCursor];
  }
  auto after = std::upper_bound(gSegments.begin(), gSegments.end(), index,
                                [](std::size_t i, const Segment& s) { return i < s.first; });
  gCursor = static_cast<std::size_t>(after - gSegments.begin()) - 1;
  return gSegments[gCursor];
}

struct LineInfo {
  std::string_view text;
  std::int32_t value;
  bool hasValue;
  bool isRecordPosition;
};

LineInfo InfoOf(const Segment& s, std::size_t local, char* room) {
  if (s.packed) {
    const LinePack::Line line = PackLine(s.pack, local);
    return {LineText(s.pack, line, room), line.value, (line.where & kPackedHasValue) != 0,
            (line.where & kPackedRecordPosition) != 0};
  }
  const Record& r = s.live[local];
  return {{r.text, r.length}, r.value, (r.flags & kHasValue) != 0, (r.flags & kRecordPosition) != 0};
}

void AddLive(const Record& r) {
  if (gSegments.empty() || gSegments.back().packed) {
    gSegments.emplace_back();
    gSegments.back().first = gCount;
  }
  gSegments.back().live.push_back(
      {r.text, r.length, r.value, r.block, static_cast<std::uint8_t>(r.flags & kLineFlags)});
  ++gCount;
}

void AddPack(LinePack&& pack) {
  Segment& s = gSegments.emplace_back();
  s.first = gCount;
  s.packed = true;
  s.pack = std::move(pack);
  gCount += s.pack.Count();
}

// After removals: empty runs go, neighbouring runs of single lines join, the starts follow.
void Reindex() {
  std::vector<Segment> kept;
  kept.reserve(gSegments.size());
  for (Segment& s : gSegments) {
    if (s.Count() == 0) continue;
    if (!s.packed && !kept.empty() && !kept.back().packed) {
      kept.back().live.insert(kept.back().live.end(), s.live.begin(), s.live.end());
      continue;
    }
    kept.push_back(std::move(s));
  }
  gSegments = std::move(kept);
  gCount = 0;
  for (Segment& s : gSegments) {
    s.first = gCount;
    gCount += s.Count();
  }
  gCursor = 0;
  if (gSelected >= static_cast<int>(gCount)) gSelected = static_cast<int>(gCount) - 1;
}

// Lines of these arena blocks have left the list (one entry a line).
void ReleaseTexts(const std::vector<std::uint32_t>& blocks) {
  if (blocks.empty()) return;
  std::lock_guard lock(gInboxMutex);
  for (const std::uint32_t block : blocks) gArena.Release(block);
}

// Called with the lock held; true when the inbox was empty before.
bool PushLocked(std::string_view text, std::int32_t value, std::uint8_t flags) {
  bool wasEmpty = gInbox.empty();
  const auto [stored, block] = (flags & kSelectLastMark) ? std::pair<const char*, std::uint32_t>{"", kNoBlock}
                                                         : gArena.Store(text);
  gInbox.push_back({stored, static_cast<std::uint32_t>(text.size()), value, block, flags});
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

// ---- a block ----

LineBlock::LineBlock(DrawCodedLine drawLine, bool shares) : draw(drawLine), sharesLines(shares) {}

void LineBlock::StartPack() {
  std::size_t sharedBefore = 0;
  for (const LinePack& p : packs) sharedBefore += p.sharedCount;
  LinePack& pack = packs.emplace_back();
  pack.draw = draw;
  pack.mixed = sharesLines;
  pack.sharedFirst = sharedBefore;
  const std::size_t reserve = std::min(textReserve, kPackTextLimit);
  if (reserve) ReserveText(pack.text, reserve);
  textReserve -= reserve;
}

void LineBlock::Reserve(std::size_t lineCount, std::size_t textBytes) {
  textReserve = textBytes;
  if (packs.empty()) {
    PackFor(*this, 0);  // takes its share of the reserve
  } else {
    LinePack& pack = packs.back();
    const std::size_t now = std::min(textReserve, kPackTextLimit - std::min(pack.text.size, kPackTextLimit));
    ReserveText(pack.text, now);
    textReserve -= now;
  }
  packs.back().lines.reserve(packs.back().lines.size() + lineCount);
  if (packs.back().mixed) packs.back().at.reserve(packs.back().at.size() + lineCount);
}

char* LineBlock::AddUnwritten(std::size_t length, std::int32_t value, bool hasValue) {
  const std::size_t bytes = LengthSize(length) + length;
  LinePack& pack = PackFor(*this, bytes);
  const auto where = static_cast<std::uint32_t>(pack.text.size);
  char* at = PutLength(GrowText(pack.text, bytes), length);
  if (pack.mixed) pack.at.push_back(static_cast<std::uint32_t>(pack.Count()));
  pack.lines.push_back({where | PackedFlags(hasValue, false), value});
  return at;
}

void LineBlock::Add(std::string_view text, std::int32_t value, bool hasValue, bool isRecordPosition) {
  char* at = AddUnwritten(text.size(), value, hasValue);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  if (isRecordPosition) packs.back().lines.back().where |= kPackedRecordPosition;
}

void LineBlock::ShareLines(const std::shared_ptr<const CodedLines>& lines) {
  for (LinePack& pack : packs)
    if (pack.mixed) pack.shared = lines;
}

std::size_t LineBlock::Count() const {
  std::size_t count = 0;
  for (const LinePack& pack : packs) count += pack.Count();
  return count;
}

namespace {
// The pack line of a block's line `index`; false past the end.
bool BlockLine(const LineBlock& block, std::size_t index, const LinePack** pack, LinePack::Line* line) {
  for (const LinePack& p : block.packs) {
    if (index < p.Count()) {
      *pack = &p;
      *line = PackLine(p, index);
      return true;
    }
    index -= p.Count();
  }
  return false;
}
}  // namespace

std::string_view LineBlock::Text(std::size_t index) const {
  const LinePack* pack;
  LinePack::Line line;
  return BlockLine(*this, index, &pack, &line) ? LineText(*pack, line, drawn.data()) : std::string_view();
}

std::int32_t LineBlock::Value(std::size_t index) const {
  const LinePack* pack;
  LinePack::Line line;
  return BlockLine(*this, index, &pack, &line) ? line.value : 0;
}

bool LineBlock::HasValue(std::size_t index) const {
  const LinePack* pack;
  LinePack::Line line;
  return BlockLine(*this, index, &pack, &line) && (line.where & kPackedHasValue);
}

// ---- any thread ----

void Append(std::string_view text) { Push(text, 0, 0); }

void AppendValue(std::string_view text, std::int32_t value, bool isRecordPosition) {
  Push(text, value, FlagsOf(true, isRecordPosition));
}

void AppendBatch(std::vector<MonitorLine> lines) {
  if (lines.empty()) return;
  LineBlock block;
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.text.size() + 1;
  block.Reserve(lines.size(), bytes);
  for (const auto& l : lines) block.Add(l.text, l.value, l.hasValue, l.isRecordPosition);
  AppendBlock(std::move(block));
}

void AppendBlock(LineBlock block) {
  std::size_t packs = 0;
  for (const LinePack& pack : block.packs) packs += pack.Count() != 0;
  if (packs == 0) return;
  bool wasEmpty;
  {
    std::lock_guard lock(gInboxMutex);
    wasEmpty = gInbox.empty();
    for (LinePack& pack : block.packs)
      if (pack.Count() != 0) gInboxPacks.push_back(std::move(pack));
    gInbox.push_back({"", static_cast<std::uint32_t>(packs), 0, kNoBlock, kBlockMark});
  }
  Wake(wasEmpty);
}

void SelectLast() { Push({}, 0, kSelectLastMark); }

void AppendAndSelect(std::string_view text) { Push(text, 0, kSelectAfter); }

// ---- main thread ----

void ApplyInbox() {
  if (!gInboxPending.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(gInboxMutex);
    gSpareInbox.swap(gInbox);
    gSparePacks.swap(gInboxPacks);
    gInboxPending.store(false, std::memory_order_relaxed);
  }
  std::size_t first = gCount;
  int select = -2;
  std::size_t nextPack = 0;
  for (const Record& r : gSpareInbox) {
    if (r.flags & kBlockMark) {
      for (std::uint32_t k = 0; k < r.length; ++k) AddPack(std::move(gSparePacks[nextPack++]));
    } else if (!(r.flags & kSelectLastMark)) {
      AddLive(r);
    }
    if (r.flags & (kSelectLastMark | kSelectAfter)) select = static_cast<int>(gCount) - 1;
  }
  gSpareInbox.clear();
  gSparePacks.clear();
  if (gCount > first && gListener.onAppended) gListener.onAppended(first, gCount - first);
  if (select != -2) {
    gSelected = select;
    if (gListener.onSelected) gListener.onSelected(gSelected);
  }
}

std::size_t Count() {
  ApplyInbox();
  return gCount;
}

std::string_view Text(std::size_t index) {
  ApplyInbox();
  if (index >= gCount) return {};
  const Segment& s = SegmentOf(index);
  return InfoOf(s, index - s.first, gDrawn).text;
}

std::int32_t Value(std::size_t index) {
  ApplyInbox();
  if (index >= gCount) return 0;
  const Segment& s = SegmentOf(index);
  const std::size_t local = index - s.first;
  return s.packed ? PackLine(s.pack, local).value : s.live[local].value;
}

bool HasValue(std::size_t index) {
  ApplyInbox();
  if (index >= gCount) return false;
  const Segment& s = SegmentOf(index);
  const std::size_t local = index - s.first;
  return s.packed ? (PackLine(s.pack, local).where & kPackedHasValue) != 0 : (s.live[local].flags & kHasValue) != 0;
}

bool IsRecordPosition(std::size_t index) {
  ApplyInbox();
  if (index >= gCount) return false;
  const Segment& s = SegmentOf(index);
  const std::size_t local = index - s.first;
  return s.packed ? (PackLine(s.pack, local).where & kPackedRecordPosition) != 0
                  : (s.live[local].flags & kRecordPosition) != 0;
}

void Clear() {
  ApplyInbox();
  std::vector<LinePack> pending;
  {
    // Lines that arrive meanwhile store their texts in the arena: drop them together,
    // so no pending record points into a released block. Pending packs are freed after
    // the lock, which the input threads wait for.
    std::lock_guard lock(gInboxMutex);
    gInbox.clear();
    pending.swap(gInboxPacks);
    gInboxPending.store(false, std::memory_order_relaxed);
    gArena.Clear();
  }
  std::vector<Segment>().swap(gSegments);
  gCount = 0;
  gCursor = 0;
  gSelected = -1;
  if (gListener.onReset) gListener.onReset();
}

namespace {
// The list empty and its text black again.
void ResetMonitorList() {
  Clear();
  SetTextColour(kTextBlack);
}
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kMonitorList, &ResetMonitorList);
}  // namespace

std::size_t RemoveIf(const std::function<bool(std::string_view, std::int32_t, bool, bool)>& remove) {
  ApplyInbox();
  std::size_t removed = 0;
  char room[kCodedTextRoom];
  std::vector<std::uint32_t> released;
  for (Segment& s : gSegments) {
    const std::size_t before = s.Count();
    if (s.packed) {
      // Asked once a line; a pack that shares lines owns them all before any goes.
      std::vector<std::size_t> gone;
      for (std::size_t i = 0; i < before; ++i) {
        const LinePack::Line line = PackLine(s.pack, i);
        if (remove(LineText(s.pack, line, room), line.value, (line.where & kPackedHasValue) != 0,
                   (line.where & kPackedRecordPosition) != 0))
          gone.push_back(i);
      }
      if (!gone.empty()) {
        OwnAllLines(s.pack);
        auto& lines = s.pack.lines;
        std::size_t kept = 0;
        for (std::size_t i = 0, g = 0; i < lines.size(); ++i) {
          if (g < gone.size() && gone[g] == i) {
            ++g;
            continue;
          }
          lines[kept++] = lines[i];
        }
        lines.resize(kept);
      }
    } else {
      s.live.erase(
          std::remove_if(
              s.live.begin(), s.live.end(),
              [&](const Record& r) {
                const bool gone = remove({r.text, r.length}, r.value, r.flags & kHasValue, r.flags & kRecordPosition);
                if (gone && r.block != kNoBlock) released.push_back(r.block);
                return gone;
              }),
          s.live.end());
    }
    removed += before - s.Count();
  }
  ReleaseTexts(released);
  if (removed) {
    Reindex();
    if (gListener.onReset) gListener.onReset();
  }
  return removed;
}

void RemoveAt(std::size_t index) {
  ApplyInbox();
  if (index >= gCount) return;
  Segment& s = SegmentOf(index);
  const auto local = static_cast<std::ptrdiff_t>(index - s.first);
  if (s.packed) {
    OwnAllLines(s.pack);
    s.pack.lines.erase(s.pack.lines.begin() + local);
  } else {
    ReleaseTexts({s.live[static_cast<std::size_t>(local)].block});
    s.live.erase(s.live.begin() + local);
  }
  Reindex();
  if (gListener.onReset) gListener.onReset();
}

void RenumberRecordPositions(const std::function<std::int32_t(std::int32_t)>& position) {
  ApplyInbox();
  for (Segment& s : gSegments) {
    if (s.packed) {
      for (LinePack::Line& line : s.pack.lines) {
        if ((line.where & kPackedRecordPosition) == 0) continue;
        line.value = position(line.value);
        if (line.value < 0) {
          line.value = 0;
          line.where &= ~(kPackedRecordPosition | kPackedHasValue);
        }
      }
    } else {
      for (Record& r : s.live) {
        if ((r.flags & kRecordPosition) == 0) continue;
        r.value = position(r.value);
        if (r.value < 0) {
          r.value = 0;
          r.flags = static_cast<std::uint8_t>(r.flags & ~kLineFlags);
        }
      }
    }
  }
}

int Selected() {
  ApplyInbox();
  return gSelected;
}

void Select(int index) {
  ApplyInbox();
  gSelected = (index >= 0 && static_cast<std::size_t>(index) < gCount) ? index : -1;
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
  texts.reserve(gCount);
  char room[kCodedTextRoom];
  for (const Segment& s : gSegments)
    for (std::size_t i = 0, n = s.Count(); i < n; ++i) texts.emplace_back(InfoOf(s, i, room).text);
  return texts;
}

void SetListener(Listener listener) { gListener = std::move(listener); }

std::size_t MemoryUsed() {
  std::size_t bytes;
  {
    std::lock_guard lock(gInboxMutex);
    bytes = gArena.bytes;
  }
  for (const Segment& s : gSegments) bytes += s.packed ? PackBytes(s.pack) : s.live.size() * sizeof(Record);
  return bytes;
}

}  // namespace monitor
