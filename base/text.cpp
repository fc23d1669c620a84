/*
 * Parses separated fields and lenient numbers, and compares or converts text byte by byte,
 * independent of the locale. Malformed input gives a defined result instead of an error: a number
 * stops at the first foreign character, and broken UTF-8 turns into replacement characters. Both
 * UTF-8 loops advance by at least one byte per round, so they end on any input.
 */
#include "base/text.h"

#include <algorithm>

std::vector<std::string> SplitFields(std::string_view line, char separator) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  // Text after the last separator is dropped: "a;b;c" gives "a" and "b", while "a;;" gives "a" and
  // an empty field.
  for (std::size_t at = line.find(separator); at != std::string_view::npos; at = line.find(separator, from)) {
    fields.emplace_back(line.substr(from, at - from));
    from = at + 1;
  }
  return fields;
}

int CountSeparators(std::string_view line, char separator) {
  return static_cast<int>(std::count(line.begin(), line.end(), separator));
}

std::int64_t ReadNumber(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  // Unsigned, because overflow must wrap; in a signed type it would be undefined.
  std::uint64_t value = 0;
  if (i < field.size() && field[i] == '$') {
    for (++i; i < field.size(); ++i) {
      const int digit = HexDigitValue(field[i]);
      if (digit < 0) break;
      value = value * 16 + static_cast<std::uint64_t>(digit);
    }
  } else {
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
      value = value * 10 + static_cast<std::uint64_t>(field[i] - '0');
  }
  // The sign applies to hexadecimal too: "-$10" gives -16, whose low byte is F0.
  if (negative) value = 0 - value;
  return static_cast<std::int64_t>(value);
}

std::string HexPair(std::uint8_t value) { return {kHexDigits[value >> 4], kHexDigits[value & 0xF]}; }

std::string AsciiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(c);
    std::uint32_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c == 0xE0) low = 0xA0;              // no overlong forms
    if (c == 0xED) high = 0x9F;             // no surrogates
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    // Counts the bytes that fit so far. For E2 82 41 it stops at 2, so one replacement covers E2
    // 82 and 41 is read next as "A". For ED A0 80 the second byte is over 9F, so it stays 1, and
    // A0 and 80 then get a replacement each.
    std::size_t valid = length == 0 ? 0 : 1;
    while (valid != 0 && valid < length && i + valid < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + valid]);
      const bool ok = valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!ok) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // One replacement for the longest broken start of a sequence.
      out.append(kReplacement);
      // A byte that cannot lead has a count of 0; without the minimum of 1 the loop would never
      // move on.
      i += std::max<std::size_t>(valid, 1);
    }
  }
  return out;
}

std::string Latin1Text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(b);
    // The length test comes first, so a sequence cut off by the end of the text is never read past
    // it.
    bool whole = length != 0 && i + length <= utf8.size();
    for (std::size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      out.push_back('?');
      ++i;
      continue;
    }
    // Two-byte sequences led by C2 or C3 are U+0080..U+00FF, the rest of Latin-1.
    out.push_back(length == 2 && b <= 0xC3
                      ? static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F))
                      : '?');
    i += length;
  }
  return out;
}

std::string FileExtension(const std::string& path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::size_t nameStart = path.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  // A dot before the name belongs to a folder, as in "a.b/c", and a leading one, as in ".syx",
  // makes a name without extension.
  if (dot == nameStart || dot < nameStart) return {};
  std::string extension = path.substr(dot + 1);
  if (extension.find_first_of(" \\/") != std::string::npos) return {};
  for (char& c : extension) c = AsciiLower(c);
  return extension;
}
