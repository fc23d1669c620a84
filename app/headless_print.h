#pragma once
// `ornavek --print FILE` and `ornavek --print-values FILE`: open FILE as the command line
// would, on the virtual MIDI backend without ports and without a window, and write the
// monitor list to `out`, one line each, LF after each. With --print-values every line is
// preceded by its item value in decimal (empty when it carries none) and a tab.

#include <cstdio>
#include <string>
#include <vector>

// True when the arguments (without the program name) ask for printing.
bool IsHeadlessPrintCommand(const std::vector<std::string>& args);
// The exit code: 0 after printing (also for an unreadable or unknown file, whose
// complaint is printed), 2 with a usage line on `err` when the file argument is missing,
// 1 with a line on `err` when the memory ran out (what was printed until then stays).
int RunHeadlessPrint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The monitor list as printed.
std::string MonitorPrintText(bool withValues);
