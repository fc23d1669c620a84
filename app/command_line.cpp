/*
 * Holds the usage, help and version texts and turns the program's arguments into answers or
 * settings. RunInformationCommand looks for a request for one of the texts, TakeMidiBackendOption
 * cuts the backend choice out of the list so that what is left can be matched without it, and
 * ParseCommandLine reads the arguments of a start with windows into a CommandLine. Problems travel
 * back as text in an error string, not as exceptions, so a caller has to look at that string
 * before it uses the result.
 */
#include "app/command_line.h"

#ifndef ORNAVEK_VERSION
// Used when the build defines no version. The value has to be a string literal, because
// kVersionText joins it to its neighbours at compile time; with this one the text is "ornavek
// 0.0.0".
#define ORNAVEK_VERSION "0.0.0"
#endif

// Ends in a line feed and has no leading program prefix, since main prints it straight after its
// own "ornavek: ..." error line. Nothing ties these texts to the parsers, so a new option has to
// be entered by hand here, in kHelpText and in the code that reads it.
const char* const kCommandLineUsage =
    "usage: ornavek [--midi-backend auto|jack|rtmidi|virtual] [--virtual-ports \"IN,...;OUT,...\"] "
    "[--screenshot FILE.png] [FILE]\n"
    "       ornavek --print FILE | --print-values FILE [--send-msb-lsb] [--zero-based-prg]\n"
    "       ornavek --export RECORD.ovk OUT.mid [--send-msb-lsb]\n"
    "       ornavek --voice-list FILE [--group K]\n"
    "       ornavek --import-midnam IN.midnam [OUT.txt] | --import-midnam IN.midnam... --out-dir DIR\n"
    "       ornavek --monitor [IN-PORT-NAME] [--thru OUT-PORT-NAME] | --list-ports\n"
    "       ornavek --help | --version\n";

const char* const kVersionText = "ornavek " ORNAVEK_VERSION "\n";

const char* const kHelpText =
    "ORNAVEK: a MIDI monitor, sysex librarian, MIDI file player, voice-list and record tool.\n"
    "\n"
    "  ornavek [FILE]                   open the windows; FILE (.mid, .syx or .ovk) is opened as if dropped\n"
    "  ornavek --print FILE             print FILE's monitor listing, one line each, without a window\n"
    "  ornavek --print-values FILE      the same, each line after its item value and a tab\n"
    "  ornavek --export RECORD.ovk OUT.mid  write a record as a Standard MIDI File, as Convert does\n"
    "  ornavek --voice-list FILE [--group K]  print a voice-list file as the voice-list window shows it\n"
    "  ornavek --import-midnam IN.midnam [OUT.txt]  turn a MIDI Name Document into a voice list\n"
    "  ornavek --import-midnam IN.midnam... --out-dir DIR  each IN into DIR/NAME.txt\n"
    "  ornavek --monitor [IN-PORT-NAME] [--thru OUT-PORT-NAME]  print incoming MIDI until Ctrl-C\n"
    "  ornavek --list-ports             print the MIDI input and output ports\n"
    "  ornavek --help, -h               print this text\n"
    "  ornavek --version                print the program's version\n"
    "\n"
    "Options:\n"
    "  --midi-backend auto|jack|rtmidi|virtual  the MIDI system, for every command (auto: JACK when a\n"
    "                                   server runs, else RtMidi for the ALSA sequencer, else JACK once it starts)\n"
    "  --virtual-ports \"IN,...;OUT,...\"  in-process MIDI ports for tests (implies the virtual backend)\n"
    "  --screenshot FILE.png            write a picture of the main window and quit\n"
    "  --send-msb-lsb                   --print, --export: as with \"Send MSB LSB\" down\n"
    "  --zero-based-prg                 --print: as with \"Zero Based Prg\" down\n"
    "  --group K                        --voice-list: choose item K (from 0) of the group box\n"
    "\n"
    "Exit status: 0 done, 1 failed (one line why on standard error), 2 usage error.\n"
    "Settings: OVKPreferences.dat next to the program when its folder is writable, else in\n"
    "$XDG_CONFIG_HOME/ornavek/ (~/.config/ornavek/); records and voice lists in\n"
    "$XDG_DATA_HOME/ornavek/ (~/.local/share/ornavek/). See ornavek(1).\n";

// The first match from the left decides: "--version --help" prints the version. main takes a
// result of 0 or more as the exit code and goes on at -1, and it calls this before the backend is
// checked, so help appears even beside a bad backend name.
int RunInformationCommand(const std::vector<std::string>& args, std::FILE* out) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelpText, out);
      return 0;
    }
    if (arg == "--version") {
      std::fputs(kVersionText, out);
      return 0;
    }
  }
  return -1;
}

namespace {
bool KnownBackend(const std::string& name) {
  return name == "auto" || name == "jack" || name == "rtmidi" || name == "virtual";
}

// Empty names are dropped and spaces are kept: "A,, B," gives "A" and " B".
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  for (char c : text) {
    if (c == ',') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  // The last name has no comma after it to push it.
  if (!name.empty()) names.push_back(name);
  return names;
}
}  // namespace

std::string TakeMidiBackendOption(std::vector<std::string>& args, std::string& error) {
  std::string backend = "auto";
  // The index moves on only past arguments that stay. After an erase the next argument already
  // stands at i, and stepping would skip it.
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] != "--midi-backend") {
      ++i;
      continue;
    }
    // Both error returns leave the bad option in args and still hand back a valid backend name, so
    // only `error` tells the caller of the failure.
    if (i + 1 >= args.size()) {
      error = "--midi-backend needs a value";
      return backend;
    }
    if (!KnownBackend(args[i + 1])) {
      error = "unknown MIDI backend: " + args[i + 1];
      return backend;
    }
    backend = args[i + 1];
    // Removes the option and its value: with i = 1, {"--print", "--midi-backend", "jack", "a.mid"}
    // becomes {"--print", "a.mid"}. If the option is repeated, the last one wins.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  return backend;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool virtualPorts = false;
  // Needed beside line.backend, where a named "auto" looks the same as the default. With virtual
  // ports the default gives way, but a named "auto" is an error.
  bool backendNamed = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A reference to the element, so `arg` still names the option after ++i has moved on to its
    // value.
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--midi-backend" || arg == "--virtual-ports" || arg == "--screenshot") {
      if (!hasValue) {
        line.error = arg + " needs a value";
        return line;
      }
      const std::string& value = args[++i];
      if (arg == "--midi-backend") {
        if (!KnownBackend(value)) {
          line.error = "unknown MIDI backend: " + value;
          return line;
        }
        line.backend = value;
        backendNamed = true;
      } else if (arg == "--virtual-ports") {
        auto semicolon = value.find(';');
        // "In A,In B;Out A" gives two inputs and one output. Without a semicolon, find returns
        // npos, substr takes the whole text as inputs and there are no outputs.
        line.virtualInputs = SplitNames(value.substr(0, semicolon));
        line.virtualOutputs = semicolon == std::string::npos ? std::vector<std::string>{}
                                                             : SplitNames(value.substr(semicolon + 1));
        virtualPorts = true;
      } else {
        line.screenshot = value;
      }
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // Reached only by words longer than "--" itself; a bare "--" or a word with one dash counts
      // as a file name.
      line.error = "unknown option: " + arg;
      return line;
    } else if (line.file.empty()) {
      // The first argument that is not an option names the file; others are ignored.
      line.file = arg;
    }
  }
  // Virtual ports imply the virtual backend; they make no sense with real ports.
  if (virtualPorts && backendNamed && line.backend != "virtual")
    line.error = "--virtual-ports needs the virtual MIDI backend";
  else if (virtualPorts)
    line.backend = "virtual";
  return line;
}
