// The JACK backend's output cycle (frame placement, the carry, the per-cycle budget) and its
// reading of incoming events, driven by a fake frame clock and a fake port buffer.

#include "midi_system/jack_cycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace midisys::jackcycle;
using Bytes = std::vector<std::uint8_t>;

// 48 kHz, a cycle of `frames` frames starting at the program clock's `startUs`.
class FakeClock final : public CycleClock {
 public:
  FakeClock(std::uint32_t frames, std::int64_t startUs) : frames_(frames), startUs_(startUs) {}
  std::uint32_t Frames() override { return frames_; }
  std::int64_t OffsetOf(std::uint64_t us) override {
    const std::int64_t scaled = (static_cast<std::int64_t>(us) - startUs_) * 48;
    return scaled >= 0 ? scaled / 1000 : -((-scaled + 999) / 1000);
  }
  void Next() { startUs_ += frames_ * 1000 / 48; }

 private:
  std::uint32_t frames_;
  std::int64_t startUs_;
};

struct Written {
  std::uint32_t frame;
  Bytes bytes;
  bool operator==(const Written&) const = default;
};

// Takes at most `capacity` bytes, as JACK's buffer, which also refuses frames that go back.
class FakeBuffer final : public PortBuffer {
 public:
  explicit FakeBuffer(std::size_t capacity = 1 << 20) : capacity_(capacity) {}
  std::size_t MaxEventSize() override { return capacity_ - used_; }
  bool Write(std::uint32_t offset, const std::uint8_t* data, std::size_t size) override {
    if (size > capacity_ - used_) return false;
    if (!events.empty() && offset < events.back().frame) return false;
    used_ += size;
    events.push_back({offset, Bytes(data, data + size)});
    return true;
  }
  std::vector<Written> events;

 private:
  std::size_t capacity_;
  std::size_t used_ = 0;
};

constexpr std::uint32_t kSession = 7;
// 256 frames at 48 kHz: 5333 us. The cycle under test starts at 100000 us.
constexpr std::uint32_t kFrames = 256;
constexpr std::uint64_t kStartUs = 100000;

void Queue(Ring& ring, Bytes bytes, std::uint64_t dueUs, std::uint32_t session = kSession) {
  ASSERT_TRUE(Push(ring, bytes.data(), static_cast<std::uint32_t>(bytes.size()), session, dueUs));
}

std::vector<Written> OneCycle(Ring& ring, Carry& carry, CycleRules rules = {kSession, 1, false, false},
                              std::size_t capacity = 1 << 20) {
  FakeClock clock(kFrames, kStartUs);
  FakeBuffer buffer(capacity);
  WriteCycle(buffer, clock, carry, ring, rules);
  return buffer.events;
}

TEST(JackCycle, AMessageGoesOutOnePeriodAfterItsMomentOrAtOnceWhenThatHasPassed) {
  // The moment, and the frame it lands on in the cycle that starts at kStartUs: one period
  // (5333 us) later. -1: not yet.
  struct Case {
    const char* what;
    std::int64_t momentUs;  // relative to kStartUs
    int frame;
  } cases[] = {
      {"handed over at the start of the cycle before", -5334, 0},
      {"long ago", -900000, 0},
      {"in the middle of the cycle before", -2666, 128},
      {"at the very end of the cycle before", -20, 255},
      {"during this cycle: the next one", 0, -1},
      {"later still", 20000, -1},
  };
  for (const Case& c : cases) {
    Ring ring(1 << 12);
    Carry carry(16);
    Queue(ring, {0x90, 60, 100}, static_cast<std::uint64_t>(static_cast<std::int64_t>(kStartUs) + c.momentUs));
    const std::vector<Written> out = OneCycle(ring, carry);
    if (c.frame < 0) {
      EXPECT_TRUE(out.empty()) << c.what;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.what;
      EXPECT_EQ(out[0].frame, static_cast<std::uint32_t>(c.frame)) << c.what;
    }
  }
}

TEST(JackCycle, OrderStaysAcrossCyclesAndAMessageNeverGoesBeforeOneHandedOverEarlier) {
  Ring ring(1 << 12);
  Carry carry(16);
  // Due late in the cycle before, then one handed over with an earlier moment, then one due
  // in the next cycle, then one long past: the last two wait behind the third.
  Queue(ring, {0x90, 1, 1}, kStartUs - 1000);
  Queue(ring, {0x90, 2, 1}, kStartUs - 4000);
  Queue(ring, {0x90, 3, 1}, kStartUs + 2000);
  Queue(ring, {0x90, 4, 1}, 1);
  FakeClock clock(kFrames, kStartUs);
  FakeBuffer first;
  WriteCycle(first, clock, carry, ring, {kSession, 1, false, false});
  // 1000 us before the cycle: 48 frames before it, so at 256 - 48; the second one, due at 64,
  // follows it at the same frame.
  EXPECT_EQ(first.events, (std::vector<Written>{{208, {0x90, 1, 1}}, {208, {0x90, 2, 1}}}));
  clock.Next();
  FakeBuffer second;
  WriteCycle(second, clock, carry, ring, {kSession, 2, false, false});
  // 2000 us into the first cycle: 96 frames into the second; the long-past one right after.
  EXPECT_EQ(second.events, (std::vector<Written>{{96, {0x90, 3, 1}}, {96, {0x90, 4, 1}}}));
}

TEST(JackCycle, AFullBufferAndTheCycleBudgetLeaveTheRestForTheNextCycleInOrder) {
  struct Case {
    const char* what;
    std::size_t capacity;
    std::size_t messages;
    std::size_t firstCycle;  // how many the first cycle takes
  } cases[] = {
      {"a port buffer of 30 bytes", 30, 25, 10},
      // 24 bytes a message as PipeWire counts: 1280 fit into 30 KiB.
      {"the budget", 1 << 20, 1500, kCycleBudget / EventCost(3)},
  };
  for (const Case& c : cases) {
    Ring ring(1 << 16);
    Carry carry(16);
    for (std::size_t i = 0; i < c.messages; ++i) Queue(ring, {0xB0, static_cast<std::uint8_t>(i % 128), 0}, 1);
    FakeClock clock(kFrames, kStartUs);
    std::vector<Written> all;
    std::size_t cycles = 0;
    for (; all.size() < c.messages && cycles < 10; ++cycles) {
      FakeBuffer buffer(c.capacity);
      WriteCycle(buffer, clock, carry, ring, {kSession, static_cast<std::uint32_t>(cycles), false, false});
      if (cycles == 0) EXPECT_EQ(buffer.events.size(), c.firstCycle) << c.what;
      std::size_t cost = 0;
      for (const Written& w : buffer.events) cost += EventCost(w.bytes.size());
      EXPECT_LE(cost, kCycleBudget) << c.what;
      all.insert(all.end(), buffer.events.begin(), buffer.events.end());
      clock.Next();
    }
    ASSERT_EQ(all.size(), c.messages) << c.what;
    for (std::size_t i = 0; i < c.messages; ++i) EXPECT_EQ(all[i].bytes[1], i % 128) << c.what << " #" << i;
  }
  EXPECT_LT(kCycleBudget, std::size_t{32} << 10);
}

TEST(JackCycle, ALongMessageSplitIntoPartsStaysUnderTheBudgetInEveryCycle) {
  Ring ring(1 << 20);
  Carry carry(16);
  Bytes part(4096, 0x11);
  for (int i = 0; i < 20; ++i) Queue(ring, part, kStartUs - 6000);
  FakeClock clock(kFrames, kStartUs);
  std::size_t total = 0;
  for (int cycle = 0; cycle < 10 && total < 20; ++cycle) {
    FakeBuffer buffer;
    WriteCycle(buffer, clock, carry, ring, {kSession, static_cast<std::uint32_t>(cycle), false, false});
    EXPECT_EQ(buffer.events.size(), kCycleBudget / EventCost(4096)) << cycle;
    total += buffer.events.size();
    clock.Next();
    if (total + kCycleBudget / EventCost(4096) > 20) break;
  }
}

TEST(JackCycle, ThruGoesOutAtItsArrivalFrameMergedWithTheProgramsMessagesAndHeldWhenAsked) {
  const Bytes clock{0xF8};
  const Bytes note{0x90, 60, 1};
  struct Case {
    const char* what;
    bool holdThru;
    bool longSending;
    std::vector<Written> expected;
  } cases[] = {
      // The carry: a note left from an earlier cycle (frame 0), a note at 40, a clock at 200.
      // The program's message lands on 128.
      {"free", false, false, {{0, note}, {40, note}, {128, {0xC0, 5}}, {200, clock}}},
      {"a new link takes over", true, false, {{128, {0xC0, 5}}}},
      // The held note stops the carry; the clock behind it waits too, in order.
      {"a sysex on its way", false, true, {{128, {0xC0, 5}}}},
  };
  for (const Case& c : cases) {
    Ring ring(1 << 12);
    Carry carry(16);
    carry.Add(note.data(), 3, 99, 4);  // cycle 4's, at 99: now late
    carry.Add(note.data(), 3, 40, 5);
    carry.Add(clock.data(), 1, 200, 5);
    Queue(ring, {0xC0, 5}, kStartUs - 2666);
    EXPECT_EQ(OneCycle(ring, carry, {kSession, 5, c.holdThru, c.longSending}), c.expected) << c.what;
  }
  // A real-time message at the head of the carry passes a sysex on its way.
  Ring ring(1 << 12);
  Carry carry(16);
  carry.Add(clock.data(), 1, 10, 5);
  carry.Add(note.data(), 3, 20, 5);
  EXPECT_EQ(OneCycle(ring, carry, {kSession, 5, false, true}), (std::vector<Written>{{10, clock}}));
  EXPECT_FALSE(carry.Empty());
}

TEST(JackCycle, RecordsOfAClosedPortAreDroppedAndTheOpenPortsGoOut) {
  Ring ring(1 << 12);
  Carry carry(16);
  Queue(ring, {0x90, 1, 1}, 1, kSession - 1);
  Queue(ring, {0x90, 2, 1}, 1);
  EXPECT_EQ(OneCycle(ring, carry), (std::vector<Written>{{0, {0x90, 2, 1}}}));
  Queue(ring, {0x90, 3, 1}, 1);
  EXPECT_TRUE(OneCycle(ring, carry, {0, 1, false, false}).empty());
  RecordHead record;
  const std::uint8_t* data = nullptr;
  EXPECT_FALSE(Peek(ring, record, data));
}

std::vector<Bytes> Split(const Bytes& event) {
  std::vector<Bytes> pieces;
  SplitEvent(event.data(), event.size(),
             [&](const std::uint8_t* bytes, std::size_t size) { pieces.emplace_back(bytes, bytes + size); });
  return pieces;
}

TEST(JackCycle, AnIncomingEventIsReadAsAByteStream) {
  struct Case {
    const char* what;
    Bytes event;
    std::vector<Bytes> pieces;
  } cases[] = {
      {"one note", {0x90, 60, 100}, {{0x90, 60, 100}}},
      {"a status byte inside a note starts a new message", {0x9F, 0xD4, 0x79}, {{0x9F}, {0xD4, 0x79}}},
      {"two messages in one event", {0x90, 60, 100, 0xC0, 5}, {{0x90, 60, 100}, {0xC0, 5}}},
      {"running status", {0x90, 60, 100, 62, 0}, {{0x90, 60, 100}, {0x90, 62, 0}}},
      {"a clock inside a note", {0x90, 0xF8, 60, 100}, {{0xF8}, {0x90, 60, 100}}},
      {"an incomplete rest", {0xB0, 7}, {{0xB0, 7}}},
      {"system common, no running status", {0xF1, 0x23, 0x45}, {{0xF1, 0x23}, {0x45}}},
      {"tune request and song position", {0xF6, 0xF2, 1, 2}, {{0xF6}, {0xF2, 1, 2}}},
      {"a whole sysex", {0xF0, 1, 2, 0xF7}, {{0xF0, 1, 2, 0xF7}}},
      {"a sysex with a clock in it", {0xF0, 1, 0xF8, 2, 0xF7}, {{0xF0, 1}, {0xF8}, {2, 0xF7}}},
      {"a sysex, then a note", {0xF0, 1, 0xF7, 0x80, 1, 0}, {{0xF0, 1, 0xF7}, {0x80, 1, 0}}},
      {"a sysex cut short by a note", {0xF0, 1, 0x80, 1, 0}, {{0xF0, 1}, {0x80, 1, 0}}},
      {"the rest of a sysex", {3, 4, 0xF7}, {{3, 4, 0xF7}}},
      {"the start of a sysex", {0xF0, 3, 4}, {{0xF0, 3, 4}}},
      {"stray data bytes", {1, 2}, {{1, 2}}},
      {"a lone end of sysex", {0xF7}, {{0xF7}}},
      {"real-time alone", {0xFE}, {{0xFE}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.event), c.pieces) << c.what;
}

}  // namespace

namespace {

TEST(JackCycle, CycleStartsGoOnByThePeriodThroughALateReadAndFollowMissedCycles) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> jack;     // the start frames JACK gave, 256 frames a cycle
    std::vector<std::uint32_t> counted;  // the ones counted
  } cases[] = {
      {"steady", {1000, 1256, 1512, 1768}, {1000, 1256, 1512, 1768}},
      {"a callback that read the next cycle's frame", {1000, 1512, 1512, 1768}, {1000, 1256, 1512, 1768}},
      {"a missed cycle: followed from the second cycle after it", {1000, 1512, 1768, 2024}, {1000, 1256, 1768, 2024}},
      {"the frame counter wraps", {0xFFFFFF00u, 0, 256}, {0xFFFFFF00u, 0, 256}},
  };
  for (const Case& c : cases) {
    midisys::jackcycle::CycleCounter counter;
    std::vector<std::uint32_t> counted;
    for (std::uint32_t start : c.jack) counted.push_back(counter.Next(start, 256));
    EXPECT_EQ(counted, c.counted) << c.what;
  }
}

}  // namespace
