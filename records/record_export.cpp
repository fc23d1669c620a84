/*
 * Builds a one-track MIDI file from a record's lines and writes it to disk. BuildRecordExport lays
 * down the header and an opening delta, then gives each line to ExportLine, which decodes it and
 * passes the results to a TrackWriter. Both append to one buffer, where a delta has to stand
 * before every event: the writer puts one behind each event for the next, and the end-of-track
 * event takes the last. The track length is known only at the end and is then patched in.
 * ExportRecord changes the record only once the file is written.
 */
#include "records/record_export.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_io.h"
#include "base/midi_message.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "midi_io/sending.h"
#include "records/record_line.h"

namespace records {

namespace {

// Starting capacity only; a longer export makes the buffer grow.
constexpr std::size_t kReservedBytes = 10000;
// 28 bits, four groups of seven, which is what the four-byte array in WriteVarLen can hold.
constexpr std::uint32_t kLargestVarLen = 0x0FFFFFFF;
constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaInstrumentName = 0x04;
constexpr std::uint8_t kMetaDeviceName = 0x09;

template <std::size_t N>
void Append(std::vector<std::uint8_t>& buffer, const std::array<std::uint8_t, N>& bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

// One track's events, each followed by the step delta.
struct TrackWriter {
  // Borrowed from BuildRecordExport, which has to keep it alive as long as the writer.
  std::vector<std::uint8_t>& buffer;

  // A single byte does only because the step is below 0x80; a larger one would need WriteVarLen.
  void Delta() { buffer.push_back(kExportStepDelta); }
  // Bytes gives three bytes whatever the message, so Size decides how many go in: a program change
  // takes two, and a third would be read as the next delta.
  void Channel(const midi::Message& message) {
    const std::array<std::uint8_t, 3> bytes = message.Bytes();
    buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(message.Size()));
    Delta();
  }
  void Meta(std::uint8_t type, const std::string& utf8) {
    // Event and delta are left out together, so that no two deltas meet.
    if (utf8.empty()) return;
    const std::string text = Latin1Text(utf8);
    buffer.insert(buffer.end(), {0xFF, type});
    // The length counts the converted text, not the UTF-8, and is capped just as the copy below
    // is, so that the two agree.
    WriteVarLen(buffer, buffer.size(), static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kLargestVarLen)));
    buffer.insert(buffer.end(), text.begin(),
                  text.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(text.size(), kLargestVarLen)));
    Delta();
  }
  void Sysex(const std::vector<std::uint8_t>& event) {
    // SysexEventBytes gives an empty event for a text that is no sysex message.
    if (event.empty()) return;
    buffer.insert(buffer.end(), event.begin(), event.end());
    Delta();
  }
};

void ExportLine(TrackWriter& track, std::string_view line, const RecordLineRules& rules) {
  const DecodedRecordLine d = DecodeRecordLine(line, rules);
  for (std::size_t i = 0; i < d.messageCount; ++i) track.Channel(d.messages[i]);
  switch (d.kind) {
    case selection::kOutputPortOpened:
    case selection::kInputPortOpened: track.Meta(kMetaDeviceName, d.tail); break;
    case selection::kPrgVoice:
    case selection::kMsbPrgVoice:
    case selection::kLsbPrgVoice:
    case selection::kMsbLsbPrgVoice: track.Meta(kMetaInstrumentName, d.Name()); break;
    case selection::kSysex:
      // Data that is no sysex message drops out here, while the name events below are still
      // written.
      track.Sysex(SysexEventBytes(d.SysexData()));
      track.Meta(kMetaText, d.Name());
      track.Meta(kMetaInstrumentName, d.Name());
      break;
    default:
      // Controllers and parameters are their messages alone; sysex files, empty lines and
      // unknown kinds add nothing, not even a delta.
      break;
  }
}

}  // namespace

// Collects the groups lowest first, then writes them in reverse, with the top bit set on all but
// the last: 200 is 1 * 128 + 72 and becomes 81 48. Zero still gives one byte. Bytes already at
// `position` are overwritten, not moved.
std::size_t WriteVarLen(std::vector<std::uint8_t>& buffer, std::size_t position, std::uint32_t value) {
  value &= kLargestVarLen;
  std::uint8_t groups[4];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  if (buffer.size() < position + static_cast<std::size_t>(count))
    buffer.resize(position + static_cast<std::size_t>(count));
  for (int i = count - 1; i >= 0; --i) buffer[position++] = static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0));
  return position;
}

std::array<std::uint8_t, 4> BigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::array<std::uint8_t, 2> BigEndian16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// "F0 7E 7F 09 01 F7" becomes F0 05 7E 7F 09 01 F7: the five counts the final F7 but not the F0.
std::vector<std::uint8_t> SysexEventBytes(std::string_view data) {
  const std::vector<std::uint8_t> bytes = midiio::ParseSysexText(data);
  const std::size_t n = bytes.size();
  // The size test comes first because front() needs a byte to look at; the last one keeps the
  // length within what WriteVarLen writes unmasked.
  if (n < 2 || bytes.front() != 0xF0 || n - 1 > kLargestVarLen) return {};
  // F7 passes in the last place only, and a text that ends without it is accepted too.
  for (std::size_t i = 1; i < n; ++i)
    if (bytes[i] >= 0x80 && !(i == n - 1 && bytes[i] == 0xF7)) return {};
  // Always F0, the length, the bytes after F0: a byte after F0 is the manufacturer's (or
  // a universal message's), never a length the text would carry itself.
  const std::size_t after = n - 1;
  std::vector<std::uint8_t> event{0xF0};
  WriteVarLen(event, 1, static_cast<std::uint32_t>(after));
  event.insert(event.end(), bytes.begin() + 1, bytes.end());
  return event;
}

std::vector<std::uint8_t> BuildRecordExport(const OvkRecord& record, bool sendMsbLsb) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kReservedBytes);
  buffer.insert(buffer.end(), {'M', 'T', 'h', 'd'});
  // The size of the three two-byte fields that follow.
  Append(buffer, BigEndian32(6));
  Append(buffer, BigEndian16(0));  // format 0
  Append(buffer, BigEndian16(1));  // one track
  Append(buffer, BigEndian16(kExportDivision));
  buffer.insert(buffer.end(), {'M', 'T', 'r', 'k'});
  // Stands at kExportTrackLengthAt: 4 + 4 + 6 bytes of header chunk and the 4 of "MTrk" make 18.
  Append(buffer, BigEndian32(0));  // the track length, set below
  TrackWriter track{buffer};
  // The delta of the first event, or of the end of track when no line yields one.
  track.Delta();
  // The program numbers as recorded, each line on its own channel.
  RecordLineRules rules;
  rules.sendMsbLsb = sendMsbLsb;
  for (const std::string& line : record.lines) ExportLine(track, line, rules);
  buffer.insert(buffer.end(), {0xFF, 0x2F, 0x00});
  // Counts what follows the length field, thus the size less 22. A record without lines gives 26
  // bytes and a length of 4: one delta and the three bytes of the end of track.
  const auto length = BigEndian32(static_cast<std::uint32_t>(buffer.size() - kExportTrackLengthAt - 4));
  std::copy(length.begin(), length.end(), buffer.begin() + kExportTrackLengthAt);
  return buffer;
}

bool ExportRecord(OvkRecord& record, const std::string& path, std::string& reason) {
  const std::vector<std::uint8_t> bytes = BuildRecordExport(record, gVoice.sendMsbLsb);
  errno = 0;
  if (!WriteFileAtomically(path, bytes.data(), bytes.size())) {
    reason = LastWriteProblem();
    if (reason.empty()) reason = "the file could not be written";
    return false;
  }
  // Becomes -1, no current line, for an empty record.
  record.current = static_cast<int>(record.lines.size()) - 1;
  return true;
}

std::string RecordDisplayName() {
  const std::string& name = gVoice.recordName;
  if (name.empty()) return gVoice.recordComboText;
  const std::size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // A name that is nothing but ".ovk" is kept, so that the result does not become empty.
  if (base.size() > 4 && EqualsIgnoringCase(std::string_view(base).substr(base.size() - 4), ".ovk"))
    base.resize(base.size() - 4);
  return base;
}

std::string RecordExportPath() {
  return gSettings.DirectoryFile(SettingsText::MidiDirectory, RecordDisplayName() + ".mid");
}

}  // namespace records
