/*
 * Decodes the text of one record line without touching files or ports. DecodeRecordLine splits it,
 * settles kind and channel first, and then fills in the messages through MessageList, which works
 * on the very result being built. Fields count from 1 and are read through RecordField, where a
 * missing one is the empty text, so a short line needs no checks of its own.
 */
#include "records/record_line.h"

#include "base/controllers.h"
#include "base/midi_message.h"
#include "base/selection.h"
#include "base/text.h"

namespace records {

namespace {

// The field of a voice line's program (kinds 1-4): it follows the kind's bank fields.
std::size_t ProgramField(int kind) {
  // One bank field moves the program from field 3 to 4, two move it to 5.
  return kind == selection::kPrgVoice ? 3 : kind == selection::kMsbLsbPrgVoice ? 5 : 4;
}

// A field is read as a whole number; the makers keep its low bits.
struct MessageList {
  DecodedRecordLine& line;
  std::int64_t Number(std::size_t field) const { return ReadNumber(RecordField(line.fields, field)); }
  // Has no bounds check: the array's three places are just filled by MSB, LSB and program, or by a
  // parameter's three controllers.
  void Add(const midi::Message& message) { line.messages[line.messageCount++] = message; }
  void Controller(std::uint8_t controller, std::size_t valueField) {
    Add(midi::ControlChange(line.channel, controller, Number(valueField)));
  }
};

}  // namespace

// The result refers into `fields` and lives no longer than they do, except for the shared empty
// text. Field 0 is valid and means "none".
const std::string& RecordField(const std::vector<std::string>& fields, std::size_t k) {
  static const std::string empty;
  return k >= 1 && k <= fields.size() ? fields[k - 1] : empty;
}

int RecordLineKind(const std::vector<std::string>& fields) {
  if (fields.empty()) return selection::kNone;
  const std::int64_t kind = ReadNumber(fields.front());
  // The range is tested before narrowing, so that a huge number cannot wrap into a valid kind.
  // Numbers between the known kinds pass and are left to the callers' default cases.
  return kind >= -1 && kind <= selection::kSysexFileLoaded ? static_cast<int>(kind) : selection::kNone;
}

const std::string& VoiceLineName(const std::vector<std::string>& fields, int kind) {
  // prg;name; msb;prg;name; lsb;prg;name; msb;lsb;prg;name; after kind;channel;
  return RecordField(fields, ProgramField(kind) + 1);
}

// Cuts between the last leading ";" and the final one: "300;a;b.syx;" with one leading field gives
// "a;b.syx".
std::string RecordLineTail(std::string_view line, std::size_t leadingFields) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < leadingFields; ++i) {
    const std::size_t at = line.find(';', from);
    if (at == std::string_view::npos) return {};
    from = at + 1;
  }
  const std::size_t last = line.rfind(';');
  // Without a closing ";" the last one found is a leading one: "300;path" gives the empty text.
  if (last == std::string_view::npos || last < from) return {};
  return std::string(line.substr(from, last - from));
}

const std::string& DecodedRecordLine::Name() const { return RecordField(fields, nameField); }

const std::string& DecodedRecordLine::SysexData() const {
  return RecordField(fields, kind == selection::kSysex ? 3 : 0);
}

bool DecodedRecordLine::HasChannel() const { return messageCount != 0; }

DecodedRecordLine DecodeRecordLine(std::string_view text, const RecordLineRules& rules) {
  DecodedRecordLine line;
  line.fields = SplitFields(text);
  line.kind = RecordLineKind(line.fields);
  // Has to come before any message is made, since they all take line.channel. Only the low four
  // bits stay: 17 becomes 1.
  line.channel = midi::ChannelBits(rules.channel ? *rules.channel : ReadNumber(RecordField(line.fields, 2)));
  MessageList messages{line};
  switch (line.kind) {
    case selection::kPrgVoice:
    case selection::kMsbPrgVoice:
    case selection::kLsbPrgVoice:
    case selection::kMsbLsbPrgVoice: {
      // Bank selects go first because a bank takes effect with the next program change. Leaving
      // them out does not move the program's field, which depends on the kind alone.
      if (rules.sendMsbLsb) {
        if (line.kind == selection::kMsbPrgVoice || line.kind == selection::kMsbLsbPrgVoice)
          messages.Controller(controller::kBankSelectMsb, 3);
        if (line.kind == selection::kLsbPrgVoice) messages.Controller(controller::kBankSelectLsb, 3);
        if (line.kind == selection::kMsbLsbPrgVoice) messages.Controller(controller::kBankSelectLsb, 4);
      }
      const std::size_t programField = ProgramField(line.kind);
      // With an offset of 1, program 1 goes out as 0, and 0 becomes -1, whose low seven bits are
      // 127.
      messages.Add(midi::ProgramChange(line.channel, messages.Number(programField) - rules.programOffset));
      line.nameField = programField + 1;
      break;
    }
    case selection::kController:
      messages.Add(midi::ControlChange(line.channel, messages.Number(3), messages.Number(4)));
      line.nameField = 5;
      break;
    case selection::kRpn:
    case selection::kNrpn:
    case selection::kNrpnNoteVariable: {
      for (const midi::Message& m : midi::ParameterChange(line.kind == selection::kRpn, line.channel,
                                                          messages.Number(3), messages.Number(4), messages.Number(5)))
        messages.Add(m);
      line.nameField = 6;
      break;
    }
    case selection::kSysex: line.nameField = 2; break;
    case selection::kOutputPortOpened:
    // Taken from the unsplit text, past kind, device and three zeros, because the split fields
    // would break a name at its ";".
    case selection::kInputPortOpened: line.tail = RecordLineTail(text, 5); break;
    case selection::kSysexFileLoaded: line.tail = RecordLineTail(text, 1); break;
    default: break;
  }
  return line;
}

}  // namespace records
