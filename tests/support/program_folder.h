#pragma once
// A case in a program directory of its own, so that a settings file written by mistake is
// seen there; the program's state is reset before and after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/program_state.h"
#include "base/settings.h"

struct ProgramFolderTest : ::testing::Test {
  std::string dir;  // with a slash at the end

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovk-case-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
    SetProgramDirectory(dir);
    ResetProgramState();
  }
  void TearDown() override {
    ResetProgramState();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    SetProgramDirectory("");
  }
};
