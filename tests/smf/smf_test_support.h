#pragma once
// Fixtures shared by the MIDI file tests: a temporary folder and listings rendered as
// readable text (a tab shows as \t, a line's value as " @value").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/program_state.h"
#include "base/monitor_list.h"
#include "smf/event_listing.h"
#include "smf/midi_file_reader.h"
#include "support/smf_writer.h"

using namespace smf;

namespace smftest {

inline std::string Render(std::string_view text, std::int32_t value, bool hasValue) {
  std::string line;
  for (char c : text) {
    if (c == '\t')
      line += "\\t";
    else
      line += c;
  }
  if (hasValue) line += " @" + std::to_string(value);
  return line;
}

inline void CollectLine(void* user, std::string_view text, std::int32_t value, bool hasValue) {
  static_cast<std::vector<std::string>*>(user)->push_back(Render(text, value, hasValue));
}

// Reads `bytes` and returns the listing lines; the events and what else was read go to
// `events` and `read` when given.
inline std::vector<std::string> Listing(const smfw::Bytes& bytes, EventList* events = nullptr,
                                        MidiFileRead* read = nullptr) {
  std::vector<std::string> lines;
  ListingSink sink{&CollectLine, &lines};
  EventList scratch;
  MidiFileRead result = ReadMidiData(bytes, events ? *events : scratch, &sink);
  if (read) *read = std::move(result);
  return lines;
}

// The monitor list's lines, rendered.
inline std::vector<std::string> MonitorLines() {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < monitor::Count(); ++i)
    lines.push_back(Render(monitor::Text(i), monitor::Value(i), monitor::HasValue(i)));
  return lines;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

struct FileFixture : ::testing::Test {
  std::filesystem::path folder;

  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("ornavek-smf-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ResetProgramState();
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    ResetProgramState();
  }
  std::string Write(const std::string& name, const smfw::Bytes& bytes) {
    std::string path = (folder / name).string();
    EXPECT_TRUE(smfw::WriteFile(path, bytes));
    return path;
  }
};

}  // namespace smftest
