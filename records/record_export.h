#pragma once
// A record as a Standard MIDI File: format 0, one track, 480 ticks per quarter note, no
// tempo. Every record line becomes its events, each followed by a delta of 64 ticks; voice
// names, sysex names and port names are kept as meta events (Latin-1).
//
//   kind       events
//   150, 200   FF 09 (device name) with the port name
//   1          C0+c prg, FF 04 (instrument name) with the name
//   2, 3       [B0+c 00|20 bank], C0+c prg, FF 04 name      (bank only with "Send MSB LSB")
//   4          [B0+c 00 msb, B0+c 20 lsb], C0+c prg, FF 04 name
//   10         B0+c controller value
//   20         B0+c 65 a, B0+c 64 b, B0+c 06 c
//   30, 40     B0+c 63 a, B0+c 62 b, B0+c 06 c
//   50         F0 sysex event, FF 01 (text) and FF 04 with the name
//   300, other nothing (no delta either)
// c is the line's channel (low four bits); data bytes are the numbers' low seven bits;
// program numbers stand as recorded ("Zero Based Prg" is not applied); empty names are left
// out; meta lengths are variable-length quantities.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace records {

constexpr std::uint8_t kExportStepDelta = 64;
constexpr std::uint16_t kExportDivision = 480;
// Offset of the track length in the file.
constexpr std::size_t kExportTrackLengthAt = 18;

// The standard variable-length quantity of `value` (at most 2^28 - 1) written at
// `position` of `buffer` (which grows as needed); the position after it.
std::size_t WriteVarLen(std::vector<std::uint8_t>& buffer, std::size_t position, std::uint32_t value);
// The bytes of a header field, most significant first.
std::array<std::uint8_t, 4> BigEndian32(std::uint32_t value);
std::array<std::uint8_t, 2> BigEndian16(std::uint16_t value);

// The system-exclusive event of a data text ("F0 7E 7F 09 01 F7"): F0, the length of what
// follows it (a variable-length quantity), the rest. Empty when the text is no sysex message: not starting with F0, fewer than two bytes,
// or a status byte among its data (other than a final F7).
std::vector<std::uint8_t> SysexEventBytes(std::string_view data);

// The whole file for `record`.
std::vector<std::uint8_t> BuildRecordExport(const OvkRecord& record, bool sendMsbLsb);
// Writes the file (through a temporary file and a rename) with "Send MSB LSB" as the
// voice-list window shows it; the last line becomes the current one. False with `reason`
// when it could not be written; an old file of that path is then left as it was.
bool ExportRecord(OvkRecord& record, const std::string& path, std::string& reason);
// Where Convert writes: the MIDI files directory + the record's name + ".mid".
std::string RecordExportPath();
// The record's name without folder and ".ovk" (the record combo's text when it has none).
std::string RecordDisplayName();

}  // namespace records
