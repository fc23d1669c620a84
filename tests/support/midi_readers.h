#pragma once
// Two MIDI file readers that are not ours, midicsv and python3-mido (both installed by
// scripts/install-deps), read a file back. Each reader's view is brought into one common
// form, one text per event with its absolute time:
//   "64 cc 0 7 100"  "64 pc 0 5"  "64 sysex 126 127 9 1"  "64 meta 4 Piano"  "64 end"
// (sysex bytes after the length, without a final F7; meta texts as UTF-8).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace midireaders {

struct Run {
  int exitCode = -1;
  std::string output;
};

inline Run RunCommand(const std::string& command) {
  Run run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The Debian interpreter: python3-mido is installed for it, whatever python3 comes first
// on the PATH.
inline const char* kPython = "/usr/bin/python3";

inline bool HaveMidicsv() { return RunCommand("command -v midicsv >/dev/null 2>&1").exitCode == 0; }
inline bool HaveMido() { return RunCommand(std::string(kPython) + " -c 'import mido' >/dev/null 2>&1").exitCode == 0; }

inline std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// midicsv's quoted text: "" is a quote, \ooo an octal byte, \\ a backslash.
inline std::string CsvText(const std::string& quoted) {
  std::string raw;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '"' && quoted[i + 1] == '"') {
      raw.push_back('"');
      ++i;
    } else if (c == '\\' && i + 3 < quoted.size() && quoted[i + 1] >= '0' && quoted[i + 1] <= '7') {
      raw.push_back(static_cast<char>(std::stoi(quoted.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else if (c == '\\' && quoted[i + 1] == '\\') {
      raw.push_back('\\');
      ++i;
    } else {
      raw.push_back(c);
    }
  }
  return Latin1ToUtf8(raw);
}

inline std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.push_back(field);
      field.clear();
      while (i + 1 < line.size() && line[i + 1] == ' ') ++i;
    } else {
      field.push_back(c);
    }
  }
  fields.push_back(field);
  return fields;
}

// The events midicsv finds in track 1, or a failure naming what went wrong.
inline std::vector<std::string> ReadWithMidicsv(const std::string& path) {
  if (!HaveMidicsv()) {
    ADD_FAILURE() << "midicsv is not installed (bash scripts/install-deps installs it)";
    return {};
  }
  const Run run = RunCommand("midicsv '" + path + "' 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> events;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = SplitCsv(line);
    if (f.size() < 3 || f[0] != "1") continue;
    const std::string& kind = f[2];
    std::string event = f[1] + " ";
    auto rest = [&](std::size_t from) {
      std::string text;
      for (std::size_t i = from; i < f.size(); ++i) text += (text.empty() ? "" : " ") + f[i];
      return text;
    };
    if (kind == "Start_track") continue;
    if (kind == "Control_c") {
      event += "cc " + rest(3);
    } else if (kind == "Program_c") {
      event += "pc " + rest(3);
    } else if (kind == "System_exclusive") {
      std::vector<std::string> bytes(f.begin() + 4, f.end());
      if (!bytes.empty() && bytes.back() == "247") bytes.pop_back();
      event += "sysex";
      for (const std::string& b : bytes) event += " " + b;
    } else if (kind == "Text_t") {
      event += "meta 1 " + CsvText(f[3]);
    } else if (kind == "Instrument_name_t") {
      event += "meta 4 " + CsvText(f[3]);
    } else if (kind == "Unknown_meta_event") {
      // Device names (FF 09) are no event midicsv has a name for: type, length, bytes.
      std::string raw;
      for (std::size_t i = 5; i < f.size(); ++i) raw.push_back(static_cast<char>(std::stoi(f[i])));
      event += "meta " + f[3] + " " + Latin1ToUtf8(raw);
    } else if (kind == "End_track") {
      event += "end";
    } else {
      event += kind + " " + rest(3);
    }
    events.push_back(event);
  }
  return events;
}

inline std::vector<std::string> ReadWithMido(const std::string& path) {
  if (!HaveMido()) {
    ADD_FAILURE() << "python3-mido is not installed (bash scripts/install-deps installs it)";
    return {};
  }
  static const char* kScript =
      "import sys, mido\n"
      "f = mido.MidiFile(sys.argv[1])\n"
      "assert f.type == 0 and len(f.tracks) == 1 and f.ticks_per_beat == 480\n"
      "t = 0\n"
      "for m in f.tracks[0]:\n"
      "    t += m.time\n"
      "    if m.type == 'control_change': s = 'cc %d %d %d' % (m.channel, m.control, m.value)\n"
      "    elif m.type == 'program_change': s = 'pc %d %d' % (m.channel, m.program)\n"
      "    elif m.type == 'sysex': s = ' '.join(['sysex'] + [str(b) for b in m.data])\n"
      "    elif m.type == 'text': s = 'meta 1 ' + m.text\n"
      "    elif m.type == 'instrument_name': s = 'meta 4 ' + m.name\n"
      "    elif m.type == 'device_name': s = 'meta 9 ' + m.name\n"
      "    elif m.type == 'end_of_track': s = 'end'\n"
      "    else: s = str(m)\n"
      "    print('%d %s' % (t, s))\n";
  const Run run = RunCommand("PYTHONIOENCODING=utf-8 " + std::string(kPython) + " -c \"$(cat <<'EOF'\n" + kScript +
                             "EOF\n)\" '" + path + "' 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> events;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) events.push_back(line);
  return events;
}

// Both readers take the file without complaint and find exactly `expected`.
inline void ExpectBothReaders(const std::string& path, const std::vector<std::string>& expected) {
  EXPECT_EQ(ReadWithMidicsv(path), expected) << "midicsv, " << path;
  EXPECT_EQ(ReadWithMido(path), expected) << "mido, " << path;
}

}  // namespace midireaders
