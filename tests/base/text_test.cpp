/*
 * Table-driven checks of the text helpers: splitting lines into fields, reading numbers, hex
 * digits, ASCII letter case, UTF-8 validation, conversion to Latin-1 and file extensions. The
 * cases share no state and can run in any order. Most tables sit on the edges of a range, where a
 * wrong comparison would show first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

namespace {

using Lines = std::vector<std::string>;

// A semicolon closes a field, so text after the last one is dropped: "1;Piano" gives only "1". The
// number of fields therefore equals the number of separators, even for empty fields.
TEST(Text, FieldsAreThoseBeforeTheLastSeparator) {
  struct Case {
    const char* line;
    Lines fields;
  } cases[] = {
      {"1;Piano;", {"1", "Piano"}},
      {"1;Piano", {"1"}},
      {"121;1;5;Piano;Pf;after", {"121", "1", "5", "Piano", "Pf"}},
      {";;", {"", ""}},
      {"no separator", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitFields(c.line), c.fields) << c.line;
    EXPECT_EQ(CountSeparators(c.line), static_cast<int>(c.fields.size())) << c.line;
  }
}

// Leading blanks, one sign and then an optional dollar are accepted, and reading stops at the
// first character that does not fit: "12ab" gives 12, "0x10" gives 0. The long number at the end
// is 2^128 + 255, so its low byte is 255.
TEST(Text, NumbersAreDecimalOrHexAfterADollar) {
  struct Case {
    const char* field;
    std::int64_t value;
  } cases[] = {
      {"121", 121}, {"  \t7", 7}, {"-5", -5}, {"+5", 5},  {"$7F", 127}, {"$ff", 255}, {"12ab", 12},  {"Pf", 0},
      {"", 0},      {"$", 0},     {"$G1", 0}, {"- 5", 0}, {" $10", 16}, {"1 2", 1},   {"-$10", -16}, {"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadNumber(c.field), c.value) << c.field;
  // Beyond 64 bits the number wraps, and its low eight bits stay those of the written number.
  EXPECT_EQ(ReadNumber("340282366920938463463374607431768211711") & 0xFF, 0xFF);
}

// The rejected characters include the direct neighbours of the digit and letter ranges. '\xC1' is
// negative where char is signed, which matters if the value is used in a comparison or as an
// index.
TEST(Text, HexDigitsInEitherCaseAndPairsInUpperCase) {
  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'f', 15}, {'F', 15}, {'G', -1},   {'g', -1},
               {' ', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\xC1', -1}};
  for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << c.c;
  EXPECT_EQ(HexPair(0x00), "00");
  EXPECT_EQ(HexPair(0x0F), "0F");
  EXPECT_EQ(HexPair(0xA7), "A7");
  EXPECT_EQ(HexPair(0xFF), "FF");
}

// '@' and '`' differ only in bit 0x20, as 'A' and 'a' do, so changing that bit without a range
// check would make them equal. The second bytes of the accented pair, 0x89 and 0xA9, differ in the
// same bit.
TEST(Text, LetterCaseChangesOnlyAsciiLetters) {
  // Bytes of UTF-8 (here "\xC3\x89", an upper-case E acute) and other bytes stay as they are.
  EXPECT_EQ(AsciiLowerCase("MiXeD 09 [@Z`] \xC3\x89"), "mixed 09 [@z`] \xC3\x89");
  EXPECT_EQ(AsciiLowerCase(""), "");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"[GROUP]", "[group]", true}, {"[Group]", "[GROUP]", true},    {"", "", true},
      {"[GROUP]", "[GROUP", false}, {"\xC3\x89", "\xC3\xA9", false}, {"@", "`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// Zero means that the byte starts no multi-byte sequence, so ASCII gives 0 too. C0 and C1 could
// only start overlong forms, and F5 upwards would lie beyond U+10FFFF.
TEST(Text, Utf8SequenceLengthsFollowTheLeadByte) {
  struct Case {
    unsigned char lead;
    std::size_t length;
  } cases[] = {{0x41, 0}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2}, {0xDF, 2},
               {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0}};
  // Braces turn the byte into an int, so a failure prints a number and not a raw character.
  for (const Case& c : cases) EXPECT_EQ(Utf8SequenceLength(c.lead), c.length) << int{c.lead};
}

// A malformed sequence gives one U+FFFD (EF BF BD) for each of its bytes, while one cut short by
// the end of the text gives a single mark. After a stray E9 the following space survives.
TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"Caf\xE9 x", "Caf\xEF\xBF\xBD x"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"},
      {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},  // cut short at the end
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The edges of the overlong three- and four-byte forms and of the valid ranges.
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x9F\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},  // U+0800
      {"\xF0\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, below the surrogates
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out);
}

TEST(Text, Latin1TextKeepsLatin1AndMarksTheRest) {
  EXPECT_EQ(Latin1Text("Piano"), "Piano");
  EXPECT_EQ(Latin1Text("Caf\xC3\xA9 \xC2\xA0"), "Caf\xE9 \xA0");
  EXPECT_EQ(Latin1Text("\xE6\x97\xA5\xE6\x9C\xAC Koto"), "?? Koto");
  EXPECT_EQ(Latin1Text("\xF0\x9F\x8E\xB9"), "?");
  EXPECT_EQ(Latin1Text("bad \xC3 \xFF end \xC3"), "bad ? ? end ?");
  EXPECT_EQ(Latin1Text("\xC0\x80"), "??");  // an overlong zero
  // The edges of Latin-1: U+0080 and U+00FF are one byte each, U+0100 (C4 80) is not one.
  EXPECT_EQ(Latin1Text("\xC2\x80"), "\x80");
  EXPECT_EQ(Latin1Text("\xC3\xBF"), "\xFF");
  EXPECT_EQ(Latin1Text("\xC4\x80"), "?");
  EXPECT_EQ(Latin1Text("\xC3\xBF\xC4\x80\xC3\xBF"), "\xFF?\xFF");
}

// A backslash ends a folder name just as a slash does. A name whose only dot comes first has no
// extension, and neither has one with a blank after the dot, as in "v 2".
TEST(Text, FileExtensionIsTheTextAfterTheLastDotOfTheFileNameInLowerCase) {
  struct Case {
    const char* path;
    const char* extension;
  };
  const Case cases[] = {
      {"dump", ""},       {"dump.syx", "syx"}, {"dump.BIN", "bin"},  {"dump.", ""},       {".hidden", ""},
      {"/a/.hidden", ""}, {"my.dir/dump", ""}, {"my.dir\\dump", ""}, {"my dump.v 2", ""}, {"/a b/c.syx", "syx"},
      {"", ""},           {"a..b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExtension(c.path), c.extension) << c.path;
}

}  // namespace
