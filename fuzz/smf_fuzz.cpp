// Reading and listing a MIDI file from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/utf8_check.h"
#include "base/monitor_list.h"
#include "smf/event_listing.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"

namespace {

void CheckLine(void* user, std::string_view text, std::int32_t value, bool hasValue) {
  auto* lines = static_cast<std::vector<MonitorLine>*>(user);
  lines->push_back(MonitorLine{std::string(text), value, hasValue});
  if (!IsUtf8(text)) __builtin_trap();
  if (hasValue && value < 0) __builtin_trap();
}

// The monitor list's way: texts into a block, channel messages as their bytes, drawn back.
void AddToBlock(void* user, std::string_view text, std::int32_t value, bool hasValue) {
  static_cast<monitor::LineBlock*>(user)->Add(text, value, hasValue);
}
void AddChannelToBlock(void* user, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time) {
  static_cast<monitor::LineBlock*>(user)->AddCoded(status | data1 << 8 | data2 << 16, time, true);
}
std::size_t DrawChannel(std::uint32_t code, char* out) {
  return smf::ChannelMessageText(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                                 static_cast<std::uint8_t>(code >> 16), out);
}

// A listing cut into pieces: each piece's lines kept apart, joined as they are handed over.
struct Pieces {
  std::vector<std::vector<MonitorLine>> slots;
  std::vector<MonitorLine> joined;
};
smf::ListingSink PieceSink(void* user, std::size_t piece) {
  auto* pieces = static_cast<Pieces*>(user);
  return smf::ListingSink{&CheckLine, &pieces->slots[piece % pieces->slots.size()]};
}
void PieceListed(void* user, std::size_t piece) {
  auto* pieces = static_cast<Pieces*>(user);
  std::vector<MonitorLine>& slot = pieces->slots[piece % pieces->slots.size()];
  pieces->joined.insert(pieces->joined.end(), slot.begin(), slot.end());
  slot.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<MonitorLine> listed;
  smf::ListingSink sink{&CheckLine, &listed};
  smf::EventList events;
  const smf::MidiFileRead read = smf::ReadMidiData({data, size}, events, &sink);
  const std::size_t lines = listed.size();
  if (read.eventCount != static_cast<int>(events.size())) __builtin_trap();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].status < 0x80 || events[i].status > 0xEF || events[i].time < 0) __builtin_trap();
    if (i > 0 && events[i].time < events[i - 1].time) __builtin_trap();
  }
  // Every event lists one line.
  if (lines < events.size()) __builtin_trap();
  // A finite, non-negative time per tick: at most a tempo of 2^24 - 1 at one tick a beat.
  const float ms = smf::MsPerTick(read.timing);
  if (!(ms >= 0.0f && ms < 17000.0f)) __builtin_trap();
  // The same bytes without a listing give the same events and timing.
  smf::EventList again;
  const smf::MidiFileRead unlisted = smf::ReadMidiData({data, size}, again, nullptr);
  if (again.size() != events.size() || unlisted.timing.division != read.timing.division ||
      unlisted.timing.tempo != read.timing.tempo)
    __builtin_trap();
  // Listed into a monitor block, every line reads back as it was streamed.
  monitor::LineBlock block(&DrawChannel);
  smf::ListingSink packed{&AddToBlock, &block, &AddChannelToBlock};
  smf::EventList third;
  smf::ReadMidiData({data, size}, third, &packed);
  if (block.Count() != listed.size()) __builtin_trap();
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (block.Text(i) != listed[i].text || block.HasValue(i) != listed[i].hasValue ||
        (listed[i].hasValue && block.Value(i) != listed[i].value))
      __builtin_trap();
  // Cut into pieces of a few bytes, the listing is the same line for line.
  Pieces pieces;
  pieces.slots.resize(2);
  smf::PiecewiseListing piecewise;
  piecewise.head = smf::ListingSink{&CheckLine, &pieces.joined};
  piecewise.pieceSink = &PieceSink;
  piecewise.pieceListed = &PieceListed;
  piecewise.user = &pieces;
  piecewise.piecesAhead = pieces.slots.size();
  piecewise.pieceBytes = 1 + (size > 0 ? data[size - 1] % 16 : 0);
  const smf::MidiFileRead cut = smf::ListMidiDataInPieces({data, size}, piecewise);
  if (cut.eventCount != read.eventCount || cut.timing.tempo != read.timing.tempo ||
      cut.timing.division != read.timing.division || pieces.joined.size() != listed.size())
    __builtin_trap();
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (pieces.joined[i].text != listed[i].text || pieces.joined[i].hasValue != listed[i].hasValue ||
        pieces.joined[i].value != listed[i].value)
      __builtin_trap();
  return 0;
}
