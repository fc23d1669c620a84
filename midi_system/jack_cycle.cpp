#include "midi_system/jack_cycle.h"

#include <algorithm>
#include <cstring>

namespace midisys::jackcycle {

namespace {
constexpr std::uint32_t kWrapMark = 0xFFFFFFFF;
}

// A record never wraps: one that does not fit before the end of the ring follows a wrap
// mark there and starts at the front.
bool Push(Ring& ring, const std::uint8_t* data, std::uint32_t size, std::uint32_t session, std::uint64_t time) {
  const std::size_t capacity = ring.bytes.size();
  const std::size_t length = RecordLength(size);
  std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
  const std::uint64_t head = ring.head.load(std::memory_order_acquire);
  std::size_t at = tail % capacity;
  const std::size_t toEnd = capacity - at;
  const std::size_t need = length + (toEnd < length ? toEnd : 0);
  if (length > capacity / 2 || capacity - (tail - head) < need) return false;
  if (toEnd < length) {
    std::memcpy(&ring.bytes[at], &kWrapMark, sizeof kWrapMark);
    tail += toEnd;
    at = 0;
  }
  const RecordHead record{size, session, time};
  std::memcpy(&ring.bytes[at], &record, sizeof record);
  if (size > 0) std::memcpy(&ring.bytes[at + sizeof record], data, size);
  ring.tail.store(tail + length, std::memory_order_release);
  return true;
}

bool Peek(Ring& ring, RecordHead& record, const std::uint8_t*& data) {
  const std::size_t capacity = ring.bytes.size();
  std::uint64_t head = ring.head.load(std::memory_order_relaxed);
  for (;;) {
    if (head == ring.tail.load(std::memory_order_acquire)) return false;
    const std::size_t at = head % capacity;
    std::uint32_t size = 0;
    std::memcpy(&size, &ring.bytes[at], sizeof size);
    if (size != kWrapMark) {
      std::memcpy(&record, &ring.bytes[at], sizeof record);
      data = &ring.bytes[at + sizeof record];
      return true;
    }
    head += capacity - at;
    ring.head.store(head, std::memory_order_release);
  }
}

void Pop(Ring& ring, const RecordHead& record) {
  ring.head.store(ring.head.load(std::memory_order_relaxed) + RecordLength(record.size), std::memory_order_release);
}

void Carry::Add(const std::uint8_t* bytes, int length, std::uint32_t frame, std::uint32_t cycle) {
  Slot& slot = slots_[(head_ + count_) % slots_.size()];
  slot.size = static_cast<std::uint8_t>(length);
  std::memcpy(slot.bytes, bytes, static_cast<std::size_t>(length));
  slot.frame = static_cast<std::uint16_t>(std::min<std::uint32_t>(frame, 0xFFFF));
  slot.cycle = static_cast<std::uint16_t>(cycle);
  ++count_;
}

namespace {

constexpr std::int64_t kNotNow = -1;

// The frame of the carry's first message in this cycle, or kNotNow while it waits.
std::int64_t CarryFrame(const Carry& carry, const CycleRules& rules) {
  if (carry.Empty() || rules.holdThru) return kNotNow;
  const Carry::Slot& next = carry.Front();
  if (rules.longSending && next.bytes[0] < 0xF8) return kNotNow;
  return next.cycle == static_cast<std::uint16_t>(rules.cycle) ? next.frame : 0;
}

// The frame of the ring's next record of the open output in this cycle (one period after its
// moment), or kNotNow while it is due later. Records of ports no longer open are dropped.
std::int64_t RecordFrame(CycleClock& clock, Ring& output, const CycleRules& rules, RecordHead& record,
                         const std::uint8_t*& data, bool& taken) {
  while (Peek(output, record, data)) {
    if (rules.session != 0 && record.session == rules.session) {
      const std::int64_t frames = clock.Frames();
      const std::int64_t at = clock.OffsetOf(record.time) + frames;
      if (at >= frames) return kNotNow;
      return at < 0 ? 0 : at;
    }
    Pop(output, record);
    taken = true;
  }
  return kNotNow;
}

}  // namespace

bool WriteCycle(PortBuffer& out, CycleClock& clock, Carry& carry, Ring& output, const CycleRules& rules) {
  std::size_t budget = kCycleBudget;
  std::int64_t last = 0;
  bool taken = false;
  RecordHead record;
  const std::uint8_t* data = nullptr;
  for (;;) {
    const std::int64_t thruAt = CarryFrame(carry, rules);
    const std::int64_t ownAt = RecordFrame(clock, output, rules, record, data, taken);
    if (thruAt == kNotNow && ownAt == kNotNow) break;
    const bool thru = thruAt != kNotNow && (ownAt == kNotNow || thruAt <= ownAt);
    const std::uint8_t* bytes = thru ? carry.Front().bytes : data;
    const std::size_t size = thru ? carry.Front().size : record.size;
    const auto frame = static_cast<std::uint32_t>(std::max(thru ? thruAt : ownAt, last));
    // Full, or the cycle's budget spent: the rest goes in the next cycle.
    if (EventCost(size) > budget || out.MaxEventSize() < size || !out.Write(frame, bytes, size)) break;
    budget -= EventCost(size);
    last = frame;
    if (thru) {
      carry.PopFront();
    } else {
      Pop(output, record);
      taken = true;
    }
  }
  return taken;
}

}  // namespace midisys::jackcycle
