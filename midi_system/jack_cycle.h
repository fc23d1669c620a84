#pragma once
// Internal to the JACK backend: what its process thread does with the output port in one
// cycle, apart from libjack, so that tests can drive it with a fake frame clock and a fake
// port buffer. Nothing here locks, waits or allocates after construction.
//
// Placement. Thru is written at the frame its original arrived at, in the same cycle. A
// message of the program carries the moment it was handed over (or its due time), on the
// program clock (ProgramClockUs), and is written at that moment plus one period: a constant
// latency, no jitter. One whose frame has passed goes out at the cycle's first frame; one
// whose frame lies beyond the cycle waits, and so does everything behind it on the port.
// Frames never go backwards within a cycle, so nothing is written before a message handed
// over earlier.
//
// Budget. PipeWire carries at most 32 KiB of MIDI per port per cycle and drops a whole cycle
// that holds more while every write succeeds; it counts 16 bytes per event plus the event's
// bytes rounded up to 8. A cycle takes at most kCycleBudget of that; the rest waits for the
// next cycle, as it does for a full port buffer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace midisys::jackcycle {

constexpr std::size_t kCycleBudget = std::size_t{30} << 10;
constexpr std::size_t EventCost(std::size_t size) { return 16 + ((size + 7) & ~std::size_t{7}); }

// ---- a ring of records: one producer, one consumer, no lock ----

struct RecordHead {
  std::uint32_t size = 0;
  std::uint32_t session = 0;  // the port the record belongs to (and flags of the backend)
  std::uint64_t time = 0;     // input: frames since InStart; output: due time, program clock (us)
};
static_assert(sizeof(RecordHead) == 16);

struct Ring {
  explicit Ring(std::size_t capacity) : bytes(capacity) {}  // zeroed: no fresh page later
  std::vector<std::uint8_t> bytes;
  std::atomic<std::uint64_t> head{0};  // next record to take; written by the consumer
  std::atomic<std::uint64_t> tail{0};  // end of the last record; written by the producer
};

constexpr std::size_t RecordLength(std::uint32_t size) { return sizeof(RecordHead) + ((size + 7u) & ~std::size_t{7}); }
bool Push(Ring& ring, const std::uint8_t* data, std::uint32_t size, std::uint32_t session, std::uint64_t time);
// The consumer's next record (its bytes stay in place until Pop).
bool Peek(Ring& ring, RecordHead& record, const std::uint8_t*& data);
void Pop(Ring& ring, const RecordHead& record);

// ---- thru that waits ----

// Short messages passed on by thru, in arrival order: those of this cycle at their frames,
// those left from earlier cycles (no room, or held) at the first frame.
class Carry {
 public:
  explicit Carry(std::size_t capacity) : slots_(capacity) {}
  bool Full() const { return count_ == slots_.size(); }
  bool Empty() const { return count_ == 0; }
  void Clear() { head_ = count_ = 0; }
  // Room is the caller's to check (Full).
  void Add(const std::uint8_t* bytes, int length, std::uint32_t frame, std::uint32_t cycle);

  struct Slot {
    std::uint8_t size;
    std::uint8_t bytes[3];
    std::uint16_t frame;  // offset in the cycle it arrived in
    std::uint16_t cycle;  // that cycle, its low bits
  };
  const Slot& Front() const { return slots_[head_]; }
  void PopFront() {
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }

 private:
  std::vector<Slot> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// ---- the start frame of a cycle ----

// The first frame of each cycle, from the one JACK gives in the process callback. A callback
// that runs late can read the next cycle's frame (jackd2 moves its frame clock on when it
// starts a cycle, whether or not a client is still in the last one): that cycle then seems
// one period further on and the next one not to move at all, and the stamps of the two come
// out doubled in one place and missing in another. So the count goes on by the period from
// cycle to cycle and follows JACK's frame only when two cycles in a row lie the same
// distance off it (cycles were really missed).
class CycleCounter {
 public:
  std::uint32_t Next(std::uint32_t jackStart, std::uint32_t frames) {
    if (!started_) {
      started_ = true;
      start_ = jackStart;
    } else {
      start_ += lastFrames_;
      const std::uint32_t off = jackStart - start_;
      if (off != 0 && off == lastOff_) start_ = jackStart;
      lastOff_ = jackStart - start_;
    }
    lastFrames_ = frames;
    return start_;
  }

 private:
  bool started_ = false;
  std::uint32_t start_ = 0;
  std::uint32_t lastFrames_ = 0;
  std::uint32_t lastOff_ = 0;
};

// ---- one incoming event ----

// Splits an incoming event into the messages it holds, read as a MIDI byte stream, and
// hands each to take(bytes, size) in order: a status byte inside a short message starts a
// new one (what came before it is handed over short: the decoder reports it as an error),
// real-time bytes stand alone wherever they come, data bytes after a complete channel message
// repeat its status (running status), and a sysex part runs to its F7 or to the next status
// byte. Data bytes that begin the event, or follow a message they cannot belong to, are
// handed over as they are (the rest of a sysex, or stray bytes).
template <class Take>
void SplitEvent(const std::uint8_t* data, std::size_t size, Take take) {
  std::uint8_t message[3];
  std::size_t have = 0;  // bytes of the short message being gathered
  std::size_t need = 0;  // its length
  std::uint8_t running = 0;
  std::size_t runStart = 0;  // a run of data bytes (or a sysex part) begins here
  bool inRun = false;
  auto endRun = [&](std::size_t end) {
    if (inRun && end > runStart) take(data + runStart, end - runStart);
    inRun = false;
  };
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b >= 0xF8) {
      endRun(i);
      take(&data[i], 1);  // a run of data bytes goes on after it as a run of its own
      continue;
    }
    if (b < 0x80) {
      if (inRun) continue;
      if (have > 0) {
        message[have++] = b;
      } else if (running != 0) {
        message[0] = running;
        message[1] = b;
        have = 2;
        need = running >= 0xC0 && running < 0xE0 ? 2 : 3;
      } else {
        inRun = true;
        runStart = i;
        continue;
      }
      if (have == need) {
        take(message, have);
        have = 0;
      }
      continue;
    }
    // A status byte: whatever was being gathered ends here.
    if (have > 0) take(message, have);
    have = 0;
    if (b == 0xF7 && inRun) {
      take(data + runStart, i + 1 - runStart);
      inRun = false;
      continue;
    }
    endRun(i);
    running = 0;
    if (b == 0xF0 || b == 0xF7) {
      if (b == 0xF7) {
        take(&data[i], 1);
        continue;
      }
      inRun = true;
      runStart = i;
      continue;
    }
    need = b < 0xC0 ? 3 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : (b == 0xF1 || b == 0xF3) ? 2 : b == 0xF2 ? 3 : 1;
    if (b < 0xF0) running = b;
    message[0] = b;
    have = 1;
    if (need == 1) {
      take(message, 1);
      have = 0;
    }
  }
  if (have > 0) take(message, have);
  endRun(size);
}

// ---- one cycle's output ----

// The output port's buffer of the cycle.
class PortBuffer {
 public:
  virtual ~PortBuffer() = default;
  virtual std::size_t MaxEventSize() = 0;
  // False when it does not fit.
  virtual bool Write(std::uint32_t offset, const std::uint8_t* data, std::size_t size) = 0;
};

// The frame clock of one cycle.
class CycleClock {
 public:
  virtual ~CycleClock() = default;
  virtual std::uint32_t Frames() = 0;  // frames in the cycle: its period
  // Frames from the cycle's first frame to the moment `us` of the program clock (negative:
  // before the cycle).
  virtual std::int64_t OffsetOf(std::uint64_t us) = 0;
};

struct CycleRules {
  std::uint32_t session = 0;  // the open output's records; the others are dropped (0: all)
  std::uint32_t cycle = 0;    // this cycle's number (for the carry's own frames)
  bool holdThru = false;      // a new link takes over: thru waits
  bool longSending = false;   // a sysex is on its way: thru other than real-time waits
};

// Writes what is due in this cycle from the carry and the output ring, merged by frame;
// true when records were taken off the ring.
bool WriteCycle(PortBuffer& out, CycleClock& clock, Carry& carry, Ring& output, const CycleRules& rules);

}  // namespace midisys::jackcycle
