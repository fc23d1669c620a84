#pragma once
// The settings record: a raw 3195-byte image stored byte for byte in OVKPreferences.dat
// next to the program, or in the user's config folder for an installed copy
// (base/file_places.h). Integers are little-endian; texts are 260 UTF-16LE units, zero
// padded, and a text of 260 units or more is kept as its first 260 units without a
// terminator. The logic works in UTF-8; conversion happens here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t kSettingsSize = 3195;
constexpr std::size_t kSettingsTextUnits = 260;

// Offsets of the text fields.
enum class SettingsText : std::size_t {
  VoiceDirectory = 72,
  RecordDirectory = 592,
  SysexDirectory = 1112,
  MidiDirectory = 1632,
  AuditionFile = 2152,
  LastFile = 2672,
};

struct SettingsRecord {
  std::array<std::uint8_t, kSettingsSize> bytes{};

  std::int32_t InterveningTime() const;  // offset 0, ms
  void SetInterveningTime(std::int32_t ms);
  std::int32_t SysexBufferSize() const;  // offset 4, bytes
  void SetSysexBufferSize(std::int32_t size);
  std::string Text(SettingsText field) const;
  void SetText(SettingsText field, const std::string& utf8);
  // The file `name` in the directory of `field`, joined with a "/" where the directory does
  // not end with one (a hand-made or cut-off setting); just `name` for an empty directory.
  std::string DirectoryFile(SettingsText field, const std::string& name) const;
  bool InputLock() const;  // offset 3192
  void SetInputLock(bool on);
  bool OutputLock() const;  // offset 3193
  void SetOutputLock(bool on);
  bool UseRecordOutput() const;  // offset 3194
  void SetUseRecordOutput(bool on);
};

extern SettingsRecord gSettings;

// The directory of the executable, ending with the path separator.
std::string ProgramDirectory();
// Tests point the program directory elsewhere.
void SetProgramDirectory(const std::string& directory);

std::string SettingsFilePath();
// Reads at most 3195 bytes into the start of `record`; returns the file's size, 0 when it
// is missing, not a regular file, unreadable or empty. A huge file costs no more than the
// record's bytes.
std::uint64_t ReadSettings(const std::string& path, SettingsRecord& record);
// Writes through a temporary file and a rename, so a failed write leaves the old file.
bool WriteSettings(const std::string& path, const SettingsRecord& record, std::size_t size = kSettingsSize);
// The values of a new file: the four directories = the program directory (an installed
// copy: the user's data folder, its voices/ and OVK/), intervening
// time 1, buffer size 1024, both locks on; everything else zero.
void FillFirstRunSettings(SettingsRecord& record);
// Reads the file into gSettings, or fills the first-run values when there is nothing to
// read; true when the file gave bytes. Writes nothing.
bool ReadSettingsOrFirstRun();
// Start-up: make an installed copy's folders, read the file, or fill the first-run values
// and write it.
void LoadOrCreateSettings();
// Writes gSettings to SettingsFilePath(); a failed write puts a "Settings Not Saved" line
// with the path and the reason in the monitor list.
bool SaveSettings();

// Why `directory` cannot be a directory setting, for the user; empty when it can. A path
// longer than a text field would be cut, and its files would land in another folder.
std::string DirectoryProblem(const std::string& directory);

// UTF-8 <-> UTF-16 for the text fields.
std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& utf16);
