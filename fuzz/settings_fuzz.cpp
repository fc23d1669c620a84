// The settings reader on arbitrary files: the input is written as OVKPreferences.dat and
// read back the way start-up reads it. Checks that at most the record is read, that the
// file's size is reported, that every text field reads as valid UTF-8 that stores and
// reads back the same, and that a first run or a save gives the record back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "fuzz/utf8_check.h"
#include "base/file_io.h"
#include "base/settings.h"

namespace {

// A folder of its own, in memory where there is one: every input is saved with an fsync.
// Kept on the heap so that it outlives the static destructors and the clean-up at exit.
const std::string& Directory() {
  static const std::string* dir = [] {
    std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                          "/ovk-settings-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    auto* made = new std::string(pattern + "/");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Directory(), ec);
    });
    return made;
  }();
  return *dir;
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) __builtin_trap();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
  std::fclose(file);
}

constexpr SettingsText kTexts[] = {SettingsText::VoiceDirectory, SettingsText::RecordDirectory,
                                   SettingsText::SysexDirectory, SettingsText::MidiDirectory,
                                   SettingsText::AuditionFile,   SettingsText::LastFile};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetProgramDirectory(Directory());
  const std::string path = SettingsFilePath();
  WriteInput(path, data, size);

  SettingsRecord record;
  if (ReadSettings(path, record) != size) __builtin_trap();
  const std::size_t kept = size < kSettingsSize ? size : kSettingsSize;
  if (kept != 0 && std::memcmp(record.bytes.data(), data, kept) != 0) __builtin_trap();
  for (std::size_t i = kept; i < kSettingsSize; ++i)
    if (record.bytes[i] != 0) __builtin_trap();

  // Start-up: a file with bytes is used as it is, an empty one is a first run; neither
  // loses a byte when it is saved and read again.
  LoadOrCreateSettings();
  if (size != 0 && gSettings.bytes != record.bytes) __builtin_trap();
  if (size == 0 && (gSettings.SysexBufferSize() != 1024 || !gSettings.InputLock())) __builtin_trap();
  const SettingsRecord started = gSettings;
  if (!SaveSettings()) __builtin_trap();
  SettingsRecord back;
  if (ReadSettings(path, back) != kSettingsSize || back.bytes != started.bytes) __builtin_trap();

  // Every text field: UTF-8 that stores and reads back the same.
  for (SettingsText field : kTexts) {
    const std::string text = started.Text(field);
    if (!IsUtf8(text) || text.find('\0') != std::string::npos) __builtin_trap();
    SettingsRecord copy = started;
    copy.SetText(field, text);
    if (copy.Text(field) != text) __builtin_trap();
  }
  // The values the program takes from the record read without trouble.
  (void)started.InterveningTime();
  (void)started.SysexBufferSize();
  (void)started.InputLock();
  (void)started.OutputLock();
  (void)started.UseRecordOutput();
  return 0;
}
