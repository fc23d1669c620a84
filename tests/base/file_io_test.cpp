#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_io.h"

namespace {

namespace fs = std::filesystem;

struct LoadedFile : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-file-io-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override {
    FreeLoadedFile();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST_F(LoadedFile, TextEndsAtTheFirstZeroWhileTheBlockKeepsEveryByte) {
  std::ofstream(dir + "t.txt", std::ios::binary) << std::string("ab\xC3\xA9\0c", 6);
  EXPECT_EQ(LoadWholeFile(dir + "t.txt"), "ab\xC3\xA9");
  EXPECT_EQ(LoadedFileBytes().size(), 6u);
  // A failed read frees the block of the read before.
  EXPECT_EQ(LoadWholeFile(dir + "missing.txt"), "");
  EXPECT_TRUE(LoadedFileBytes().empty());
  LoadWholeFile(dir + "t.txt");
  FreeLoadedFile();
  EXPECT_TRUE(LoadedFileBytes().empty());
}

}  // namespace
