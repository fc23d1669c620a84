#include "smf/event_listing.h"

#include <array>
#include <charconv>
#include <cstring>

#include "base/midi_message.h"
#include "base/name_tables.h"

namespace smf {

namespace {

// Channel-message lines are assembled from precomputed pieces: a big file lists millions of
// them. Each piece is copied with one fixed-size copy into a line buffer that has room for it.
struct Piece {
  char text[47];
  std::uint8_t length;
};

constexpr Piece MakePiece(std::string_view text) {
  Piece piece{};
  for (std::size_t i = 0; i < text.size() && i < sizeof piece.text; ++i) piece.text[i] = text[i];
  piece.length = static_cast<std::uint8_t>(text.size() < sizeof piece.text ? text.size() : sizeof piece.text);
  return piece;
}

constexpr Piece kVelocity = MakePiece("\tVelocity\t");
constexpr Piece kPressure = MakePiece("\tPressure\t");
constexpr Piece kValue = MakePiece("\tValue\t");

struct ChannelPieces {
  Piece prefix[0x70];     // by status - 0x80: "Channel\t" n and the message kind
  Piece number[256];      // decimal
  Piece note[256];        // the note number and its name, for Note On and Off
  Piece controller[256];  // "\t" and the controller name
  Piece program[256];     // three tabs and the General MIDI name
};

ChannelPieces MakeChannelPieces() {
  constexpr std::string_view kKinds[7] = {"\tNote Of\t",
                                          "\tNote On\t",
                                          "\tPoly After touch\t",
                                          "\tController\t",
                                          "\tProgram\t",
                                          "\tAfter touch\tPressure\t",
                                          "\tPitchWheel \t\tPitch\t"};
  ChannelPieces pieces{};
  for (int status = 0x80; status < 0xF0; ++status) {
    const auto byte = static_cast<std::uint8_t>(status);
    pieces.prefix[status - 0x80] = MakePiece("Channel\t" + std::to_string(midi::ChannelOf(byte)) +
                                             std::string(kKinds[(status >> 4) - 8]));
  }
  for (int n = 0; n < 256; ++n) {
    auto byte = static_cast<std::uint8_t>(n);
    pieces.number[n] = MakePiece(std::to_string(n));
    pieces.note[n] = MakePiece(std::to_string(n) + "  " + NoteName(n));
    pieces.controller[n] = MakePiece("\t" + std::string(ControllerName(byte)));
    pieces.program[n] = MakePiece("\t\t\t" + std::string(GmProgramName(byte, 1)));
  }
  return pieces;
}

const ChannelPieces& Pieces() {
  static const ChannelPieces pieces = MakeChannelPieces();
  return pieces;
}

// A line written into a caller's buffer of kChannelLineRoom bytes: every piece is copied
// whole, so the buffer holds the longest line plus one piece.
struct ShortLine {
  char* text;
  std::size_t length = 0;

  void Add(const Piece& piece) {
    std::memcpy(text + length, piece.text, sizeof piece);
    length += piece.length;
  }
  void AddNumber(unsigned number) {
    length = static_cast<std::size_t>(std::to_chars(text + length, text + kChannelLineRoom, number).ptr - text);
  }
};
// At most four pieces of up to 47 characters a line, the last one copied whole.
static_assert(3 * sizeof(Piece::text) + sizeof(Piece) <= kChannelLineRoom);

void AppendNumber(std::string& line, long long number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
  line.append(digits, end);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Windows-1252, the code page that files made on Windows carry their texts in, for the
// bytes 0x80..0x9F where it differs from Latin-1 (curly quotes, dashes, the ellipsis, the
// euro sign). The five bytes it leaves undefined keep their Latin-1 meaning.
constexpr auto kWindows1252High = std::to_array<std::uint16_t>({
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
});
static_assert(kWindows1252High.size() == 0x20);

// Upper-case hex without a leading zero (sysex bytes are always written as two digits).
void AppendHex(std::string& line, std::uint8_t byte) {
  if (byte >> 4) line += kHexDigits[byte >> 4];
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

}  // namespace

std::string EventText(std::span<const std::uint8_t> data) {
  std::string text;
  text.reserve(data.size());
  for (std::uint8_t byte : data) {
    if (byte == 0) break;
    // A line break would split the listing line (and a printed listing's one line per line).
    if (byte == '\r' || byte == '\n') byte = ' ';
    std::uint32_t code = byte < 0x80 || byte >= 0xA0 ? byte : kWindows1252High[byte - 0x80];
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

std::size_t ChannelMessageText(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, char* out) {
  if (status < 0x80 || status > 0xEF) return 0;
  const ChannelPieces& pieces = Pieces();
  ShortLine line{out};
  line.Add(pieces.prefix[status - 0x80]);
  switch (midi::KindOf(status)) {
    case midi::kNoteOff:
    case midi::kNoteOn:
      line.Add(pieces.note[data1]);
      line.Add(kVelocity);
      line.Add(pieces.number[data2]);
      break;
    case midi::kPolyPressure:
      line.Add(pieces.number[data1]);
      line.Add(kPressure);
      line.Add(pieces.number[data2]);
      break;
    case midi::kControlChange:
      line.Add(pieces.number[data1]);
      line.Add(kValue);
      line.Add(pieces.number[data2]);
      line.Add(pieces.controller[data1]);
      break;
    case midi::kProgramChange:
      line.Add(pieces.number[data1]);
      line.Add(pieces.program[data1]);
      break;
    case midi::kChannelPressure: line.Add(pieces.number[data1]); break;
    default:
      // The second data byte is the most significant one.
      line.AddNumber(Combine14Bit(data2, data1));
      break;
  }
  return line.length;
}

void ListChannelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time,
                        const ListingSink& sink) {
  if (status < 0x80 || status > 0xEF) return;
  if (sink.addChannelMessage) {
    sink.addChannelMessage(sink.user, status, data1, data2, time);
    return;
  }
  char text[kChannelLineRoom];
  sink.addLine(sink.user, {text, ChannelMessageText(status, data1, data2, text)}, time, true);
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
      AppendHex(line, type);
      line += ")";
      break;
  }
  AddListingLine(sink, line);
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
      AddListingLine(sink, {text, length});
      length = 0;
    }
    if (byte == 0xF7) break;
  }
  if (length) AddListingLine(sink, {text, length});
}

void ListSysexContinuation(std::span<const std::uint8_t> data, const ListingSink& sink) {
  AddListingLine(sink, "Meta \t\tSysex Continuation " + EventText(data));
}

}  // namespace smf
