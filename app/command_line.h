#pragma once
// The program's command line: an optional file to open and a few options.
//
//   ornavek [FILE]                          open FILE at start-up (MIDI, .syx or .ovk)
//   --midi-backend auto|jack|rtmidi|virtual the MIDI system backend (default auto: jack when
//                                           a JACK server runs, else rtmidi)
//   --virtual-ports "In A,In B;Out A,Out B" devices of the virtual backend (implies it)
//   --screenshot PNG                        write a picture of the main window and quit
//   --print FILE, --print-values FILE       see app/headless_print.h
//   --export RECORD.ovk OUT.mid             see app/headless_print.h
//   --monitor ..., --list-ports             see app/headless_monitor.h
//   --voice-list ..., --import-midnam ...   see app/headless_voice_list.h, headless_import_midnam.h
//   --help, -h, --version                   print the usage or the version, exit 0
#include <cstdio>
#include <string>
#include <vector>

struct CommandLine {
  std::string file;
  std::string backend = "auto";
  std::vector<std::string> virtualInputs;
  std::vector<std::string> virtualOutputs;
  std::string screenshot;
  // Empty when the command line is usable.
  std::string error;
};

// `args` without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
// Every command's usage, for a usage error (on standard error, exit 2).
extern const char* const kCommandLineUsage;
// --help: every command and option with a line on each, exit codes and files.
extern const char* const kHelpText;
// --version: "ornavek X.Y.Z" and a line feed, X.Y.Z from the CMake project.
extern const char* const kVersionText;
// --help/-h or --version anywhere on the command line: the text on `out` and 0; otherwise
// -1 and nothing printed. Needs no display.
int RunInformationCommand(const std::vector<std::string>& args, std::FILE* out);
