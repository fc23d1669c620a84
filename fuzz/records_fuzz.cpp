// Records on arbitrary bytes: the .ovk reader, the replay listing (no port is open, so
// nothing is sent) with a click of remove mode, the file text, and the export, which our own
// MIDI file reader must then read whole.
//
// The first byte chooses the window's toggles: bit 0 "Send MSB LSB", bit 1 "Zero Based
// Prg", bit 2 "Send On Chn", bit 3 "Use MIDI Output Set In OVK Records", bits 4-7 the
// record channel. The second byte picks the monitor line clicked in remove mode.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "app/program_state.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "records/record_export.h"
#include "records/record_line.h"
#include "records/records.h"
#include "smf/midi_file_reader.h"

namespace {

struct ListingEnd {
  std::string last;
  std::size_t lines = 0;
};

void KeepLast(void* user, std::string_view text, std::int32_t, bool) {
  auto* end = static_cast<ListingEnd*>(user);
  end->last.assign(text);
  ++end->lines;
}

// The channel events a line gives, as the export table has them.
std::size_t ChannelEvents(const std::string& line, bool sendMsbLsb) {
  switch (records::RecordLineKind(SplitFields(line))) {
    case selection::kPrgVoice: return 1;
    case selection::kMsbPrgVoice:
    case selection::kLsbPrgVoice: return sendMsbLsb ? 2 : 1;
    case selection::kMsbLsbPrgVoice: return sendMsbLsb ? 3 : 1;
    case selection::kController: return 1;
    case selection::kRpn:
    case selection::kNrpn:
    case selection::kNrpnNoteVariable: return 3;
    default: return 0;
  }
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ResetProgramState();  // the virtual backend without devices: no port can open
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  const std::uint8_t click = size > 1 ? data[1] : 0;
  std::span<const std::uint8_t> text(data + std::min<std::size_t>(size, 2), size - std::min<std::size_t>(size, 2));
  const bool sendMsbLsb = (flags & 1) != 0;
  gVoice.sendMsbLsb = sendMsbLsb;
  gVoice.zeroBasedPrg = (flags & 2) != 0;
  gVoice.sendOnChn = (flags & 4) != 0;
  gVoice.useMidiOutputSetInOvk = (flags & 8) != 0;
  gVoice.recordChannel = flags >> 4;

  // The reader: lines hold no line end, and the file text reads back the same.
  records::gRecord = {};
  records::ParseRecordText(text, records::gRecord);
  const std::size_t count = records::gRecord.lines.size();
  Check(records::gRecord.current == static_cast<int>(count) - 1);
  for (const std::string& line : records::gRecord.lines) Check(line.find_first_of("\r\n") == std::string::npos);
  const std::string written = records::RecordFileText(records::gRecord);
  records::OvkRecord back;
  records::ParseRecordText({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()}, back);
  // A first line that itself begins with a byte order mark loses it once more.
  if (count == 0 || records::gRecord.lines[0].rfind("\xEF\xBB\xBF", 0) != 0)
    Check(back.lines == records::gRecord.lines);

  // The replay listing: every line of the player carries a position inside the record.
  monitor::Clear();
  records::PlayRecord(records::gRecord);
  const std::size_t shown = monitor::Count();
  for (std::size_t i = 0; i < shown; ++i) {
    Check(monitor::IsRecordPosition(i));
    Check(monitor::Value(i) >= 0 && static_cast<std::size_t>(monitor::Value(i)) < count);
  }
  Check(gMain.channelSpin >= 0 && gMain.channelSpin <= 15);

  // The export, read back by our reader to its End of Track.
  const std::vector<std::uint8_t> file = records::BuildRecordExport(records::gRecord, sendMsbLsb);
  smf::EventList events;
  ListingEnd end;
  const smf::ListingSink sink{&KeepLast, &end};
  const smf::MidiFileRead read = smf::ReadMidiData(file, events, &sink);
  Check(read.tracks.size() == 1);
  Check(read.tracks[0].length == file.size() - 22);
  Check(read.timing.division == records::kExportDivision);
  Check(end.last == "Meta \t\tEnd of Track  ");
  std::size_t expected = 0;
  for (const std::string& line : records::gRecord.lines) expected += ChannelEvents(line, sendMsbLsb);
  Check(events.size() == expected);
  for (std::size_t i = 0; i < events.size(); ++i) {
    Check(events[i].status >= 0xB0 && events[i].status <= 0xCF);
    Check(events[i].data1 < 0x80 && events[i].data2 < 0x80);
    if (i > 0) Check(events[i].time > events[i - 1].time);
  }

  // Remove mode: one click, then the empty lines go.
  if (shown > 0) {
    records::RemoveRecordPart(click % shown);
    Check(monitor::Count() <= shown);
    records::DeleteEmptyRecordLines(records::gRecord);
    for (const std::string& line : records::gRecord.lines) Check(!line.empty());
  }
  return 0;
}
