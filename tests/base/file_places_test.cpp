#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_io.h"
#include "base/file_places.h"
#include "base/monitor_list.h"
#include "base/settings.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder per case. `Install` lays out prefix/bin/ and prefix/share/ornavek/ as an
// install does; HOME and XDG_* point into the scratch folder while the case runs.
struct FilePlacesTest : ::testing::Test {
  std::string root;
  std::string saved[3];
  const char* names[3] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovk-places-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern + "/";
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(names[i]);
      saved[i] = value ? value : "\x01";
    }
    monitor::Clear();
    gSettings = SettingsRecord{};
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      if (saved[i] == "\x01")
        ::unsetenv(names[i]);
      else
        ::setenv(names[i], saved[i].c_str(), 1);
    }
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
    SetProgramDirectory("");
    monitor::Clear();
    gSettings = SettingsRecord{};
  }
  std::string Install() {
    fs::create_directories(root + "usr/bin");
    fs::create_directories(root + "usr/share/ornavek");
    return root + "usr/bin/";
  }
};

TEST_F(FilePlacesTest, APortableCopyKeepsEverythingNextToTheProgram) {
  const FilePlaces places = FindFilePlaces(root, {root + "home", "", ""});
  EXPECT_FALSE(places.installed);
  for (const std::string* dir : {&places.settingsDirectory, &places.userDirectory, &places.voiceDirectory,
                                 &places.recordDirectory, &places.shippedDirectory})
    EXPECT_EQ(*dir, root);
  // Its first run writes the settings file next to it, with the program directory four times.
  SetProgramDirectory(root);
  LoadOrCreateSettings();
  EXPECT_EQ(SettingsFilePath(), root + "OVKPreferences.dat");
  EXPECT_EQ(RegularFileSize(root + "OVKPreferences.dat"), kSettingsSize);
  EXPECT_EQ(gSettings.Text(SettingsText::RecordDirectory), root);
  EXPECT_FALSE(fs::exists(root + "OVK"));
}

// The base directories as the XDG rules give them: set, unset, empty and relative.
TEST_F(FilePlacesTest, AnInstalledCopyUsesTheUsersBaseDirectories) {
  const std::string bin = Install();
  const std::string home = root + "home/";
  struct Case {
    const char* what;
    std::string config, data, wantConfig, wantData;
  } cases[] = {
      {"unset", "", "", home + ".config/ornavek/", home + ".local/share/ornavek/"},
      {"set", root + "cfg", root + "dat/", root + "cfg/ornavek/", root + "dat/ornavek/"},
      {"relative, ignored", "cfg", "dat", home + ".config/ornavek/", home + ".local/share/ornavek/"},
      {"only config", root + "cfg", "", root + "cfg/ornavek/", home + ".local/share/ornavek/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FilePlaces places = FindFilePlaces(bin, {root + "home", c.config, c.data});
    EXPECT_TRUE(places.installed);
    EXPECT_EQ(places.settingsDirectory, c.wantConfig);
    EXPECT_EQ(places.userDirectory, c.wantData);
    EXPECT_EQ(places.voiceDirectory, c.wantData + "voices/");
    EXPECT_EQ(places.recordDirectory, c.wantData + "OVK/");
    EXPECT_EQ(places.shippedDirectory, root + "usr/share/ornavek/");
    EXPECT_EQ(places.moduleDirectory, root + "usr/lib/ornavek/");
  }
}

// Root writes every folder, so as root the rule is asked as the nobody account, in a child.
TEST_F(FilePlacesTest, AFolderTheUserCannotWriteIsAnInstalledCopy) {
  fs::create_directories(root + "opt");
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(root + "opt",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  const auto ask = [&] {
    const FilePlaces places = FindFilePlaces(root + "opt/", {root + "home", "", ""});
    return places.installed && places.settingsDirectory == root + "home/.config/ornavek/";
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(ask());
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(ask() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FilePlacesTest, AnInstalledFirstRunMakesTheUsersFoldersAndWritesTheSettingsThere) {
  const std::string bin = Install();
  ::setenv("HOME", (root + "home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  SetProgramDirectory(bin);
  LoadOrCreateSettings();
  const std::string data = root + "home/.local/share/ornavek/";
  EXPECT_EQ(SettingsFilePath(), root + "home/.config/ornavek/OVKPreferences.dat");
  EXPECT_EQ(RegularFileSize(SettingsFilePath()), kSettingsSize);
  EXPECT_FALSE(fs::exists(bin + "OVKPreferences.dat"));
  EXPECT_TRUE(fs::is_directory(data + "voices"));
  EXPECT_TRUE(fs::is_directory(data + "OVK"));
  SettingsRecord stored;
  ReadSettings(SettingsFilePath(), stored);
  EXPECT_EQ(stored.Text(SettingsText::VoiceDirectory), data + "voices/");
  EXPECT_EQ(stored.Text(SettingsText::RecordDirectory), data + "OVK/");
  EXPECT_EQ(stored.Text(SettingsText::SysexDirectory), data);
  EXPECT_EQ(stored.Text(SettingsText::MidiDirectory), data);
  // The other first-run values are those of a portable copy.
  SettingsRecord portable;
  FillFirstRunSettings(portable);
  for (SettingsText field : {SettingsText::VoiceDirectory, SettingsText::RecordDirectory, SettingsText::SysexDirectory,
                             SettingsText::MidiDirectory})
    stored.SetText(field, ""), portable.SetText(field, "");
  EXPECT_EQ(stored.bytes, portable.bytes);
  EXPECT_TRUE(monitor::AllTexts().empty());
}

// A home whose folders cannot be made (here: a file where .config should be, which stops
// root as well) is said in the monitor list, and the program runs on with the first-run values.
// The folders that can be made are made.
TEST_F(FilePlacesTest, AnUnwritableHomeIsReported) {
  const std::string bin = Install();
  fs::create_directories(root + "home");
  std::ofstream(root + "home/.config") << "not a folder";
  ::setenv("HOME", (root + "home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  SetProgramDirectory(bin);
  LoadOrCreateSettings();
  const auto lines = monitor::AllTexts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Folder Not Made\t" + root + "home/.config/ornavek/\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "Settings Not Saved\t" + root + "home/.config/ornavek/OVKPreferences.dat\tthe folder " + root +
                          "home/.config/ornavek is not there");
  EXPECT_EQ(gSettings.SysexBufferSize(), 1024);
  EXPECT_TRUE(fs::is_directory(root + "home/.local/share/ornavek/OVK"));
  // A later save that fails again says so again.
  EXPECT_FALSE(SaveSettings());
  EXPECT_EQ(monitor::AllTexts().size(), 3u);
}

}  // namespace
