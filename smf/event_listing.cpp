#include "smf/event_listing.h"

#include <charconv>
#include <cstring>

#include "smf/name_tables.h"

namespace {

// A channel-message line is short and bounded; it is built on the stack because a big file
// lists millions of them.
struct ShortLine {
  char text[160];
  std::size_t length = 0;

  ShortLine& operator<<(std::string_view piece) {
    std::size_t n = piece.size() < sizeof(text) - length ? piece.size() : sizeof(text) - length;
    std::memcpy(text + length, piece.data(), n);
    length += n;
    return *this;
  }
  ShortLine& operator<<(long long number) {
    auto [end, error] = std::to_chars(text + length, text + sizeof(text), number);
    if (error == std::errc()) length = static_cast<std::size_t>(end - text);
    return *this;
  }
  std::string_view View() const { return {text, length}; }
};

void AppendNumber(std::string& line, long long number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
  line.append(digits, end);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHexByte(std::string& line, std::uint8_t byte) {
  line += kHexDigits[byte >> 4];
  line += kHexDigits[byte & 0x0F];
}

// 2^exponent in decimal, exactly, for any exponent a file can hold (0 to 255).
void AppendPowerOfTwo(std::string& line, unsigned exponent) {
  if (exponent < 63) {
    AppendNumber(line, 1LL << exponent);
    return;
  }
  // Little-endian decimal digits, doubled `exponent` times.
  std::string digits = "1";
  for (unsigned i = 0; i < exponent; ++i) {
    int carry = 0;
    for (char& d : digits) {
      int v = (d - '0') * 2 + carry;
      d = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    if (carry) digits += static_cast<char>('0' + carry);
  }
  line.append(digits.rbegin(), digits.rend());
}

void Emit(const ListingSink& sink, std::string_view text) { sink.addLine(sink.user, text, 0, false); }

}  // namespace

std::string EventText(std::span<const std::uint8_t> data) {
  std::string text;
  text.reserve(data.size());
  for (std::uint8_t byte : data) {
    if (byte == 0) break;
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

void ListChannelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time,
                        const ListingSink& sink) {
  ShortLine line;
  line << "Channel\t" << (status & 0x0F);
  switch (status & 0xF0) {
    case 0x80:
      line << "\tNote Of\t" << data1 << "  " << NoteName(data1) << "\tVelocity\t" << data2;
      break;
    case 0x90:
      line << "\tNote On\t" << data1 << "  " << NoteName(data1) << "\tVelocity\t" << data2;
      break;
    case 0xA0:
      line << "\tPoly After touch\t" << data1 << "\tPressure\t" << data2;
      break;
    case 0xB0:
      line << "\tController\t" << data1 << "\tValue\t" << data2 << "\t" << ControllerName(data1);
      break;
    case 0xC0:
      line << "\tProgram\t" << data1 << "\t\t\t" << GmProgramName(data1, 1);
      break;
    case 0xD0:
      line << "\tAfter touch\tPressure\t" << data1;
      break;
    case 0xE0:
      // The second data byte is the most significant one.
      line << "\tPitchWheel \t\tPitch\t" << Combine14Bit(data2, data1);
      break;
    default:
      return;
  }
  sink.addLine(sink.user, line.View(), time, true);
}

void ListMetaEvent(std::uint8_t type, std::span<const std::uint8_t> data, const ListingSink& sink) {
  // Fields past the end of a short (malformed) event read as 0.
  auto b = [&data](std::size_t i) -> unsigned { return i < data.size() ? data[i] : 0u; };
  std::string line;
  switch (type) {
    case 0x00:
      line = "Meta \t\tSequence Number";
      if (!data.empty()) {
        line += " - MidiCue: ";
        AppendNumber(line, b(0) * 256 + b(1));
      }
      break;
    case 0x01: {
      line = EventText(data);
      if (line.find_first_not_of(' ') == std::string::npos) return;
      break;
    }
    case 0x02: line = "Meta \t\tCopyright \t" + EventText(data); break;
    case 0x03: line = "Meta \t\tSeq/Trck Name \t" + EventText(data); break;
    case 0x04: line = "Meta \t\tInstrument Name \t" + EventText(data); break;
    case 0x05: line = "Meta \t\tLyric " + EventText(data); break;
    case 0x06: line = "Meta \t\tMarker " + EventText(data); break;
    case 0x07: line = "Meta \t\tCue Point " + EventText(data); break;
    case 0x08: line = "Meta \t\tProgram Name \t" + EventText(data); break;
    case 0x09: line = "Meta \t\tDevice Name \t" + EventText(data); break;
    case 0x20:
      line = "Meta \t\tMIDI Channel Prefix \t";
      AppendNumber(line, b(0));
      break;
    case 0x21:
      line = "Meta \t\tMIDI Port Prefix\t";
      AppendNumber(line, b(0));
      break;
    case 0x2F: line = "Meta \t\tEnd of Track  "; break;
    case 0x51: {
      unsigned tempo = b(0) * 65536 + b(1) * 256 + b(2);
      line = "Meta \t\tTempo\t\t";
      // A tempo of 0 has no beats per minute; it is shown as 0 and the reading goes on.
      AppendNumber(line, tempo ? 60000000 / tempo : 0);
      line += " BPM";
      break;
    }
    case 0x54:
      line = "Meta \tSMPTE Offset, Hours ";
      AppendNumber(line, b(0));
      line += ", Minutes ";
      AppendNumber(line, b(1));
      line += ", Seconds ";
      AppendNumber(line, b(2));
      line += ", with ";
      AppendNumber(line, b(3));
      line += " Frames and ";
      AppendNumber(line, b(4));
      line += "/100 of Frame";
      break;
    case 0x58:
      line = "Meta \t";
      AppendNumber(line, b(0));
      line += "/";
      AppendPowerOfTwo(line, b(1));
      line += " Time Signature, ";
      AppendNumber(line, b(2));
      line += " Midi Clocks Per Metronome Click, ";
      AppendNumber(line, b(3));
      line += " Notated 32nd Per Quarter Note";
      break;
    case 0x59:
      line = "Meta \t\tKey Signature \t";
      AppendNumber(line, static_cast<std::int8_t>(b(0)));
      line += b(1) != 0 ? " Minor" : " Major";
      break;
    case 0x7F: line = "Meta \t\tUser Specific Data " + EventText(data); break;
    default:
      line = "Meta \t\tUnknown Meta-Event (";
      AppendHexByte(line, type);
      line += ")";
      break;
  }
  Emit(sink, line);
}

void ListSysexEvent(std::span<const std::uint8_t> eventBytes, const ListingSink& sink) {
  // " XX" per byte up to and including the first F7; a line holds 17 bytes (51 characters).
  constexpr std::size_t kBytesPerLine = 17;
  char text[kBytesPerLine * 3];
  std::size_t length = 0;
  for (std::uint8_t byte : eventBytes) {
    text[length++] = ' ';
    text[length++] = kHexDigits[byte >> 4];
    text[length++] = kHexDigits[byte & 0x0F];
    if (length == sizeof(text)) {
      Emit(sink, {text, length});
      length = 0;
    }
    if (byte == 0xF7) break;
  }
  if (length) Emit(sink, {text, length});
}

void ListSysexContinuation(std::span<const std::uint8_t> data, const ListingSink& sink) {
  Emit(sink, "Meta \t\tSysex Continuation " + EventText(data));
}
