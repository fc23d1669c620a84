#pragma once
// The windows live in a module of their own, `ornavek_window.so` next to the program, so that
// the program links no window library and the headless commands start without loading one.
// The module holds no copy of the logic: its calls into the logic go to the program's own
// (the program exports its symbols), so every piece of program state exists once.
#include <cstdio>
#include <string>

// The module's file name, in the program's directory.
extern const char* const kWindowModuleFile;
// The module beside the program, or where an install keeps it (lib/ornavek/ next to bin/).
std::string WindowModulePath();

// The module's entry: starts the windows with the command line (Qt takes its own options out
// of it) and runs them until they end; returns the program's exit code.
extern "C" int OrnavekWindowMain(int argc, char** argv);

// Loads the window module at `path` and runs its entry. When it cannot be loaded (a missing
// file, an entry or a symbol of the logic that is not there): 1, with a line on `err`.
int RunWindowModule(const std::string& path, int argc, char** argv, std::FILE* err);
