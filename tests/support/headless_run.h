#pragma once
// Running a headless command in the test's own process, with its standard output and error
// caught in temporary files.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct HeadlessOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The whole text of a file written so far, and the file closed.
inline std::string DrainFile(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// `command` is one of the Run* entries (args, out, err) -> exit code.
template <typename Command>
HeadlessOutcome RunHeadless(Command command, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  HeadlessOutcome run;
  run.code = command(args, out, err);
  run.out = DrainFile(out);
  run.err = DrainFile(err);
  return run;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
