#pragma once
// `ornavek --print FILE` and `ornavek --print-values FILE`: open FILE as the command line
// would, on the virtual MIDI backend without ports and without a window, and write the
// monitor list to `out`, one line each, LF after each. With --print-values every line is
// preceded by its item value in decimal (empty when it carries none) and a tab.
// A record (.ovk) is played with no output port open: its lines carry their record
// positions. `--send-msb-lsb` and `--zero-based-prg` start with those toggle buttons down;
// "Use MIDI Output Set In OVK Records" is as the settings file says.
//
// `ornavek --export RECORD.ovk OUT.mid [--send-msb-lsb]`: writes the bytes Convert would
// write for the record to OUT.mid and prints OUT.mid's path.
//
// Options come in any order. Exit codes: 0 done, 1 the file could not be used (one line
// on `err`; nothing on `out`), 2 usage. The settings file is read, never written.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// True when the arguments (without the program name) ask for printing.
bool IsHeadlessPrintCommand(const std::vector<std::string>& args);
// The exit code: 0 after printing (also for an unreadable MIDI file or an unknown file,
// whose complaint is printed), 1 for a record that cannot be read or when the memory ran
// out (what was printed until then stays), 2 with the usage on `err` when the arguments
// are not usable.
int RunHeadlessPrint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
bool IsHeadlessExportCommand(const std::vector<std::string>& args);
int RunHeadlessExport(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The monitor list as printed.
std::string MonitorPrintText(bool withValues);

// Headless outputs are lines of tab-separated columns: a control character inside a text
// (a line break, an escape, a zero byte) is printed as a blank, as the window shows a line
// break; a tab too where it would stand inside a name (`keepTabs` false).
inline bool IsControlCharacter(char c, bool keepTabs) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && !(keepTabs && c == '\t')) || u == 0x7F;
}
inline std::string BlankControls(std::string_view text, bool keepTabs = false) {
  std::string shown(text);
  for (char& c : shown)
    if (IsControlCharacter(c, keepTabs)) c = ' ';
  return shown;
}
