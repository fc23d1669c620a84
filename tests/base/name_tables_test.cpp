/*
 * Pins down the lookups that turn MIDI numbers into display names, odd spellings included, and the
 * joining of two 7-bit values into one 14-bit value. The functions are called directly and share
 * no state here.
 */
#include <gtest/gtest.h>

#include "base/name_tables.h"

namespace {

TEST(NameTables, NoteNamesCountOctavesFromMinusTwo) {
  EXPECT_EQ(NoteName(0), "C-2");
  EXPECT_EQ(NoteName(11), "B-2");
  EXPECT_EQ(NoteName(59), "B2");
  // Twelve notes make an octave: 60 / 12 is 5 with remainder 0, and 5 - 2 gives C3.
  EXPECT_EQ(NoteName(60), "C3");
  EXPECT_EQ(NoteName(61), "C#3");
  EXPECT_EQ(NoteName(127), "G8");
  // A malformed file's data bytes above 127 continue the rule.
  EXPECT_EQ(NoteName(128), "G#8");
  EXPECT_EQ(NoteName(132), "C9");
}

TEST(NameTables, ProgramNamesKeepTheirSpellingAndWrapTheKey) {
  EXPECT_EQ(GmProgramName(0, 1), "Acoustic Grand");
  EXPECT_EQ(GmProgramName(21, 1), "Accoridan");
  EXPECT_EQ(GmProgramName(23, 1), "Tango Accordian");
  EXPECT_EQ(GmProgramName(77, 1), "Skakuhachi");
  EXPECT_EQ(GmProgramName(127, 1), "Gunshot");
  // The two arguments are added and wrapped at 256 to form the key. Keys 1 to 128 have names, so 0
  // and 201 give an empty text.
  EXPECT_EQ(GmProgramName(0, 0), "");
  EXPECT_EQ(GmProgramName(200, 1), "");
  EXPECT_EQ(GmProgramName(255, 1), "");  // key 0 after the wrap
  EXPECT_EQ(GmProgramName(1, 0), "Acoustic Grand");
}

TEST(NameTables, ControllerNames) {
  EXPECT_EQ(ControllerName(7), "Volume");
  EXPECT_EQ(ControllerName(32), "Undefined Controller");
  EXPECT_EQ(ControllerName(66), "Sustenuto Pedal (on/off)");
  EXPECT_EQ(ControllerName(122), "Local Keyboard On/Off ");  // the trailing blank is part of it
  EXPECT_EQ(ControllerName(5), ControllerName(84));
  EXPECT_EQ(ControllerName(119), "Undefined Controller");
  EXPECT_EQ(ControllerName(127), "Polyphonic Mode On");
  EXPECT_EQ(ControllerName(128), "Undefined Controller");
  EXPECT_EQ(ControllerName(255), "Undefined Controller");
}

TEST(NameTables, Combine14Bit) {
  // The first argument supplies the upper seven bits: 0x40 * 128 + 0 is 8192.
  EXPECT_EQ(Combine14Bit(0x40, 0x00), 8192);
  EXPECT_EQ(Combine14Bit(0x7F, 0x7F), 16383);
  EXPECT_EQ(Combine14Bit(0x00, 0x01), 1);
}

}  // namespace
