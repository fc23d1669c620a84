#pragma once
// Text rules that several file formats and monitor lines share: ";" fields and their
// numbers, hexadecimal digits, ASCII letter case, UTF-8, file name extensions. Pure
// functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- fields and numbers (voice lists, records) ----
// The fields before the last separator (none when the line has none).
std::vector<std::string> SplitFields(std::string_view line, char separator = ';');
int CountSeparators(std::string_view line, char separator = ';');
// Optional blanks and tabs, an optional sign, then decimal digits, or hexadecimal digits
// after "$"; reading stops at any other character and no digits read as 0. Wraps at 64
// bits, so the low eight bits (what a MIDI data byte takes) are always right.
std::int64_t ReadNumber(std::string_view field);

// ---- hexadecimal ----
// Upper-case digits, indexed by their value.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
// The value of a digit in either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// A byte as two upper-case digits ("0F").
std::string HexPair(std::uint8_t value);

// ---- letter case: ASCII letters only; other bytes (UTF-8 among them) stay as they are ----
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLowerCase(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// ---- UTF-8 ----
// The length of the sequence that `lead` starts (2 for C2..DF, 3 for E0..EF, 4 for F0..F4);
// 0 for an ASCII byte, a continuation byte or a byte that never leads.
constexpr std::size_t Utf8SequenceLength(unsigned char lead) {
  return lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}
// Invalid UTF-8 becomes U+FFFD (one for the longest broken start of a sequence), so every
// text the window or the command line shows is UTF-8.
std::string ValidUtf8(std::string_view text);
// UTF-8 text as Latin-1 bytes; a character outside Latin-1 (or a broken sequence) is "?".
// Only the lead byte and the continuation bytes' top bits are checked: a whole sequence
// that is overlong or a surrogate is one "?".
std::string Latin1Text(std::string_view utf8);

// ---- file names ----
// The text after the last "." of the path, in lower case; empty when that dot starts the
// file name or a blank, "\" or "/" follows it. Decides a file's kind and whether a sysex
// save gets ".syx" appended.
std::string FileExtension(const std::string& path);
