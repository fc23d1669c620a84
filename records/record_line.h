#pragma once
// Reading record lines. A record line is ";"-separated like a voice-list line (the fields
// are those before the last ";"); field 1 is the selection kind (base/selection.h), field 2
// mostly the channel:
//   1-4          kind;channel;<the voice line as written in the voice list>
//   10           10;channel;controller;value;name;
//   20, 30, 40   kind;channel;value1;value2;value3;name;
//   50           50;name;data;
//   150, 200     kind;device;0;0;0;port name;
//   300          300;path;
// The player and the export read lines only through DecodeRecordLine (a line into what it
// stands for: its kind, channel, channel messages, name and sysex data, port name or path),
// so these field numbers live here once. Pure.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/midi_message.h"

namespace records {

// Field k (1 = the kind) of a split line; the empty text when the line has fewer fields.
const std::string& RecordField(const std::vector<std::string>& fields, std::size_t k);
int RecordLineKind(const std::vector<std::string>& fields);
// The voice's name of a voice line (kinds 1-4), whatever fields follow it.
const std::string& VoiceLineName(const std::vector<std::string>& fields, int kind);
// The port name of a 150 or 200 line and the path of a 300 line: the rest of the line, so
// that a ";" inside them survives.
std::string RecordLineTail(std::string_view line, std::size_t leadingFields);

// What the reader of a line decides beyond the line itself.
struct RecordLineRules {
  // "Send MSB LSB": a voice's bank select controllers before its program change.
  bool sendMsbLsb = false;
  // Subtracted from a voice's program before its low seven bits are taken ("Zero Based
  // Prg" replays with 1; the export keeps the program as recorded).
  int programOffset = 0;
  // Every channel message on this channel instead of the line's own (the player's "Send on
  // channel"); its low four bits count.
  std::optional<int> channel;
};

struct DecodedRecordLine {
  std::vector<std::string> fields;  // the line's fields (above)
  int kind = 0;                     // RecordLineKind of the fields
  int channel = 0;                  // field 2 (or the rules' channel), low four bits; counts with messages only
  // In sending order: bank select controllers before the program change; RPN / NRPN
  // parameter number MSB, LSB, then data entry. Controllers and program changes only.
  std::array<midi::Message, 3> messages{};
  std::size_t messageCount = 0;
  std::size_t nameField = 0;  // the field of the voice's, controller's, parameter's or sysex name; 0: none
  std::string tail;           // 150, 200: the port name; 300: the path (RecordLineTail)

  const std::string& Name() const;
  // A 50 line's data text ("F0 ... F7"); empty for other kinds.
  const std::string& SysexData() const;
  bool HasChannel() const;
};

DecodedRecordLine DecodeRecordLine(std::string_view line, const RecordLineRules& rules);

}  // namespace records
