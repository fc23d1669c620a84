#include "monitor/input_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "base/hooks.h"
#include "base/midi_message.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/shell_state.h"
#include "base/sysex_dumps.h"
#include "base/text.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "base/state_reset.h"

std::atomic<std::int32_t> gFirstDumpTime{0};
std::atomic<bool> gChannelLink{false};

namespace {

// Every line is built in a small fixed buffer: the handler runs once per incoming
// message, clocks and active sensing included, so it allocates nothing of its own.
class LineBuilder {
 public:
  void Put(std::string_view text) {
    std::size_t n = std::min(text.size(), kCapacity - length_);
    if (n == 0) return;  // an empty view may have no data pointer at all
    std::memcpy(text_ + length_, text.data(), n);
    length_ += n;
  }
  void Put(char c) {
    if (length_ < kCapacity) text_[length_++] = c;
  }
  void Decimal(std::int32_t value) {
    if (value < 0) {
      Put('-');
      Unsigned(0u - static_cast<std::uint32_t>(value));
    } else {
      Unsigned(static_cast<std::uint32_t>(value));
    }
  }
  void Unsigned(std::uint32_t value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    PutReversed(digits, n);
  }
  void Hex(std::uint32_t value) {
    char digits[8];
    int n = 0;
    do {
      digits[n++] = kHexDigits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    PutReversed(digits, n);
  }
  std::string_view View() const { return {text_, length_}; }

 private:
  static constexpr std::size_t kCapacity = 120;
  void PutReversed(const char* digits, int n) {
    if (length_ + static_cast<std::size_t>(n) > kCapacity) return;
    while (n > 0) text_[length_++] = digits[--n];
  }
  char text_[kCapacity];
  std::size_t length_ = 0;
};

struct ChannelKind {
  std::string_view kind;   // ten characters
  std::string_view value;  // eight characters or empty
};
// Indexed by the high nibble of the status minus 8.
constexpr auto kChannelKinds = std::to_array<ChannelKind>({
    {"Note Of   ", "Velocity"},
    {"Note On   ", "Velocity"},
    {"Polypress ", ""},
    {"Controller", "Value   "},
    {"Program   ", ""},
    {"Chnlpress ", ""},
    {"Pitchbend ", ""},
});
// One row per channel status 0x80..0xE0: a missing row fails here.
static_assert(kChannelKinds.size() == 7);

enum class Fields { None, Status, StatusTime, Data1Time, Data2Time };
struct SystemKind {
  std::string_view text;
  Fields fields;
};
// Indexed by the status minus 0xF0.
constexpr auto kSystemKinds = std::to_array<SystemKind>({
    {"", Fields::None},                                    // F0
    {"System Common Quarter Frame\t", Fields::Data1Time},  // F1
    {"System Common Song Position Pointer\t", Fields::Data2Time},
    {"System Common Song Select\t", Fields::Data1Time},  // F3
    {"", Fields::None},                                  // F4
    {"", Fields::None},                                  // F5
    {"System Common Tuning\t", Fields::Status},          // F6
    {"", Fields::None},                                  // F7
    {"Real Time Clock\t", Fields::StatusTime},           // F8
    {"Real Time Tick\t", Fields::StatusTime},            // F9
    {"Real Time Start\t", Fields::StatusTime},           // FA
    {"Real Time Continue\t", Fields::StatusTime},        // FB
    {"Real Time Stop\t", Fields::StatusTime},            // FC
    {"", Fields::None},                                  // FD
    {"Real Time Sensing\t", Fields::StatusTime},         // FE
    {"Real Time Reset\t", Fields::StatusTime},           // FF
});
// One row per status 0xF0..0xFF.
static_assert(kSystemKinds.size() == 16);

constexpr std::uint32_t kNoteOff = 0x80;
constexpr std::uint32_t kNoteOn = 0x90;

void ShortMessage(std::uintptr_t p1, std::uintptr_t p2) {
  const auto word = static_cast<std::uint32_t>(p1);
  const std::uint32_t s = word & 0xFF;
  const std::uint32_t d1 = (word >> 8) & 0xFF;
  const std::uint32_t d2 = (word >> 16) & 0xFF;
  const auto t = static_cast<std::uint32_t>(p2);
  const bool filter = midiio::gPortOptions.filter.load(std::memory_order_relaxed);
  if (filter && s >= 0xF0) return;

  LineBuilder line;
  if (s >= 0x80 && s <= 0xEF) {
    const ChannelKind& kind = kChannelKinds[(s >> 4) - 8];
    const std::uint32_t high = midi::KindOf(static_cast<std::uint8_t>(s));
    if (gHooks.lightKey && high == kNoteOff)
      gHooks.lightKey(0, static_cast<int>(d1), filter ? kLightMark : kLightToggle);
    else if (gHooks.lightKey && high == kNoteOn)
      gHooks.lightKey(0, static_cast<int>(d1), kLightToggle);

    const int channel = midi::ChannelOf(static_cast<std::uint8_t>(s));
    if (gChannelLink.load(std::memory_order_relaxed)) gNotes.sendingChannel.store(channel, std::memory_order_relaxed);
    const int sending = gNotes.sendingChannel.load(std::memory_order_relaxed);
    line.Put("Channel \t");
    if (channel == sending) {
      line.Decimal(sending);
    } else {
      line.Decimal(channel);
      line.Put('/');
      line.Decimal(sending);
    }
    line.Put('\t');
    line.Put(kind.kind);
    line.Put('\t');
    line.Unsigned(d1);
    line.Put('\t');
    line.Put(kind.value);
    line.Put('\t');
    line.Unsigned(d2);
  } else if (s >= 0xF0) {
    const SystemKind& kind = kSystemKinds[s - 0xF0];
    if (kind.fields != Fields::None) {
      line.Put(kind.text);
      line.Hex(s);
      if (kind.fields == Fields::Data1Time || kind.fields == Fields::Data2Time) {
        line.Put('\t');
        line.Hex(d1);
      }
      if (kind.fields == Fields::Data2Time) {
        line.Put('\t');
        line.Hex(d2);
      }
      if (kind.fields != Fields::Status) {
        line.Put('\t');
        line.Unsigned(t);
        line.Put(" ms.");
      }
    }
  }
  // The line goes in before the message is passed on. Line and selection travel as one
  // inbox entry; the selection only shows on the main thread, after both.
  const bool hasLine = !line.View().empty();
  if (hasLine) monitor::AppendAndSelect(line.View());
  // MIDI thru from this thread: every message that got past the filter, lines or not, unless
  // it came over the system's own link (LinkThru), which has dealt with it.
  const midisys::Handle out = midiio::gOutputHandle.load(std::memory_order_relaxed);
  if (out != 0 && !midisys::InMessageLinked()) midisys::OutShortMsg(out, word);
  if (!hasLine) monitor::SelectLast();
}

void SysexCapture(midisys::Handle handle, std::uintptr_t p1, std::uintptr_t p2) {
  auto* header = reinterpret_cast<midisys::MidiHeader*>(p1);
  // Read before the header goes back to the device, which may start filling it at once.
  const std::uint32_t bytes = header != nullptr ? std::min(header->bytesRecorded, header->bufferLength) : 0;
  if (CaptureInputBuffer(handle, header) == 0) {
    monitor::SelectLast();
    return;
  }
  const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(p2));
  std::int32_t first = gFirstDumpTime.load();
  if (first == 0) {
    gFirstDumpTime = t;
    first = t;
    const bool withOutput = midiio::gOutputHandle.load() != 0;
    ui::PostToMain([withOutput] {
      if (gHooks.sysexDumps) gHooks.sysexDumps(withOutput ? SysexEvent::CapturedWithOutput : SysexEvent::Captured);
    });
  }
  LineBuilder line;
  line.Put("Sysex bulk received from ");
  line.Unsigned(bytes);
  line.Put(" bytes after ");
  // Wrapping difference: time stamps are 32-bit milliseconds.
  line.Decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(first)));
  line.Put(" ms.");
  monitor::AppendAndSelect(line.View());
}

// Unprepare, prepare and add: the one buffer goes back to the device for the next dump.
bool HandBackInputBuffer(midisys::Handle handle, midisys::MidiHeader* header) {
  if (midisys::Result r = midisys::InUnprepareHeader(handle, header); r != midisys::kNoError) {
    midiio::PostMidiError("MIDI INPUT UNPREPAREHEADER ERROR", r, true);
    return false;
  }
  if (midisys::Result r = midisys::InPrepareHeader(handle, header); r != midisys::kNoError) {
    midiio::PostMidiError("MIDI ADD INPUT BUFFER ERROR", r, true);
    return false;
  }
  if (midisys::Result r = midisys::InAddBuffer(handle, header); r != midisys::kNoError) {
    midiio::PostMidiError("MIDI ADD INPUT BUFFER ERROR", r, true);
    return false;
  }
  return true;
}

}  // namespace

int CaptureInputBuffer(midisys::Handle handle, midisys::MidiHeader* header) {
  if (header == nullptr || header->data == nullptr) return 0;
  const std::uint32_t bytes = std::min(header->bytesRecorded, header->bufferLength);
  if (bytes == 0) return 0;
  const std::size_t count = sysexdumps::Append(header->data, bytes);
  if (!HandBackInputBuffer(handle, header)) return 0;
  return static_cast<int>(count);
}

void ResetInputDecoder() {
  gFirstDumpTime = 0;
  gChannelLink = false;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kInputDecoder, &ResetInputDecoder);
}  // namespace

void OnInputNotify(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                   std::uintptr_t p2) {
  // A plain copy of a word: no ordering with anything else is needed.
  gNotes.sendingChannel.store(gNotes.outputChannel.load(std::memory_order_relaxed), std::memory_order_relaxed);
  switch (msg) {
    case midisys::kMimData:
      ShortMessage(p1, p2);
      return;  // selects the last line itself, unless the filter dropped the message
    case midisys::kMimLongData: SysexCapture(handle, p1, p2); return;
    case midisys::kMimOpen: {
      // Inside InOpen, on the main thread.
      std::string name = midiio::PortItemText(midiio::gInputPorts, instance);
      monitor::Append("MIDI Input Opened\t" + name);
      gFirstDumpTime = 0;
      if (gHooks.portOpened) gHooks.portOpened(selection::kInputPortOpened, name, instance);
      break;
    }
    case midisys::kMimClose:
      // The name it was opened under: the lists may have been filled anew since.
      monitor::Append("MIDI Input Closed\t" + midiio::InputPortName(instance));
      break;
    case midisys::kMimError: monitor::Append("MIDI ERROR"); break;
    case midisys::kMimLongError: {
      monitor::Append("Invalid or incomplete sysex message is received.");
      // The broken message is dropped, but its buffer goes back so later dumps arrive.
      auto* header = reinterpret_cast<midisys::MidiHeader*>(p1);
      if (header != nullptr && header->data != nullptr) HandBackInputBuffer(handle, header);
      break;
    }
    case midisys::kMimMoreData: monitor::Append("Processing of incoming MIDI messages is too slow."); break;
    default: return;
  }
  monitor::SelectLast();
}
