#include "app/command_line.h"

const char* const kCommandLineUsage =
    "usage: ornavek [--midi-backend auto|jack|rtmidi|virtual] [--virtual-ports \"IN,...;OUT,...\"] "
    "[--screenshot FILE.png] [FILE]\n"
    "       ornavek --print FILE | --print-values FILE [--send-msb-lsb] [--zero-based-prg]\n"
    "       ornavek --export RECORD.ovk OUT.mid [--send-msb-lsb]\n"
    "       ornavek --monitor [IN-PORT-NAME] [--thru OUT-PORT-NAME] | --list-ports\n"
    "       ornavek --import-midnam IN.midnam [OUT.txt] | --import-midnam IN.midnam... --out-dir DIR\n";

namespace {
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
  if (!name.empty()) names.push_back(name);
  return names;
}
}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool virtualPorts = false;
  bool backendNamed = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--midi-backend" || arg == "--virtual-ports" || arg == "--screenshot") {
      if (!hasValue) {
        line.error = arg + " needs a value";
        return line;
      }
      const std::string& value = args[++i];
      if (arg == "--midi-backend") {
        if (value != "auto" && value != "jack" && value != "rtmidi" && value != "virtual") {
          line.error = "unknown MIDI backend: " + value;
          return line;
        }
        line.backend = value;
        backendNamed = true;
      } else if (arg == "--virtual-ports") {
        auto semicolon = value.find(';');
        line.virtualInputs = SplitNames(value.substr(0, semicolon));
        line.virtualOutputs = semicolon == std::string::npos ? std::vector<std::string>{}
                                                             : SplitNames(value.substr(semicolon + 1));
        virtualPorts = true;
      } else {
        line.screenshot = value;
      }
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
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
