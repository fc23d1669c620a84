#include "base/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "base/file_places.h"
#include "base/monitor_list.h"
#include "base/state_reset.h"

SettingsRecord gSettings;

namespace {

std::int32_t GetInt32(const SettingsRecord& r, std::size_t at) {
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more never shifts
  // into the sign bit of an int. Bytes 00 04 00 00 give 1024.
  return static_cast<std::int32_t>(std::uint32_t(r.bytes[at]) | std::uint32_t(r.bytes[at + 1]) << 8 |
                                   std::uint32_t(r.bytes[at + 2]) << 16 | std::uint32_t(r.bytes[at + 3]) << 24);
}

void PutInt32(SettingsRecord& r, std::size_t at, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) r.bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string gProgramDirectory;

}  // namespace

std::int32_t SettingsRecord::InterveningTime() const { return GetInt32(*this, 0); }
void SettingsRecord::SetInterveningTime(std::int32_t ms) { PutInt32(*this, 0, ms); }
std::int32_t SettingsRecord::SysexBufferSize() const { return GetInt32(*this, 4); }
void SettingsRecord::SetSysexBufferSize(std::int32_t size) { PutInt32(*this, 4, size); }
bool SettingsRecord::InputLock() const { return bytes[3192] != 0; }
void SettingsRecord::SetInputLock(bool on) { bytes[3192] = on ? 1 : 0; }
bool SettingsRecord::OutputLock() const { return bytes[3193] != 0; }
void SettingsRecord::SetOutputLock(bool on) { bytes[3193] = on ? 1 : 0; }
bool SettingsRecord::UseRecordOutput() const { return bytes[3194] != 0; }
void SettingsRecord::SetUseRecordOutput(bool on) { bytes[3194] = on ? 1 : 0; }

std::string SettingsRecord::Text(SettingsText field) const {
  // The enum value is itself the byte offset. A field spans 260 * 2 = 520 bytes, so VoiceDirectory
  // at 72 ends where RecordDirectory starts, at 592.
  auto at = static_cast<std::size_t>(field);
  std::u16string units;
  for (std::size_t i = 0; i < kSettingsTextUnits; ++i) {
    char16_t u = static_cast<char16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16ToUtf8(units);
}

void SettingsRecord::SetText(SettingsText field, const std::string& utf8) {
  auto at = static_cast<std::size_t>(field);
  std::u16string units = Utf8ToUtf16(utf8);
  for (std::size_t i = 0; i < kSettingsTextUnits; ++i) {
    // Units past the end of the text are written as zero, which terminates a short text and wipes
    // what a longer earlier one left.
    char16_t u = i < units.size() ? units[i] : 0;
    bytes[at + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
    bytes[at + 2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
}

std::string SettingsRecord::DirectoryFile(SettingsText field, const std::string& name) const {
  std::string path = Text(field);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

std::string DirectoryProblem(const std::string& directory) {
  const std::size_t units = Utf8ToUtf16(directory).size();
  if (units <= kSettingsTextUnits) return {};
  return "The folder " + directory + " cannot be kept: its path has " + std::to_string(units) +
         " characters, and the settings file holds at most " + std::to_string(kSettingsTextUnits) +
         ". Choose a folder with a shorter path.";
}

std::string ProgramDirectory() {
  if (gProgramDirectory.empty()) {
    std::error_code ec;
    // On Linux this link names the running executable; if it can't be read, the current directory
    // stands in.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string dir = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
    if (dir.empty() || dir.back() != '/') dir += '/';
    gProgramDirectory = dir;
  }
  return gProgramDirectory;
}

void SetProgramDirectory(const std::string& directory) {
  ForgetFilePlaces();
  gProgramDirectory = directory;
  if (!gProgramDirectory.empty() && gProgramDirectory.back() != '/') gProgramDirectory += '/';
}

std::string SettingsFilePath() { return Places().settingsDirectory + "OVKPreferences.dat"; }

std::uint64_t ReadSettings(const std::string& path, SettingsRecord& record) {
  // Only the record's bytes are read, whatever the file's size: a longer file contributes
  // its first 3195 bytes, a shorter one leaves the rest of the record as it was.
  std::vector<std::uint8_t> start;
  const std::uint64_t size = ReadFileStart(path, kSettingsSize, start);
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (!start.empty()) std::memcpy(record.bytes.data(), start.data(), start.size());
  return size;
}

bool WriteSettings(const std::string& path, const SettingsRecord& record, std::size_t size) {
  if (size > kSettingsSize) size = kSettingsSize;
  return WriteFileAtomically(path, record.bytes.data(), size);
}

void FillFirstRunSettings(SettingsRecord& record) {
  record = SettingsRecord{};
  const FilePlaces& places = Places();
  record.SetText(SettingsText::VoiceDirectory, places.voiceDirectory);
  record.SetText(SettingsText::RecordDirectory, places.recordDirectory);
  record.SetText(SettingsText::SysexDirectory, places.userDirectory);
  record.SetText(SettingsText::MidiDirectory, places.userDirectory);
  record.SetInterveningTime(1);
  record.SetSysexBufferSize(1024);
  record.SetInputLock(true);
  record.SetOutputLock(true);
}

namespace {
// The settings at their first-run values, after the floors above have let go of theirs.
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kSettings,
                                                                    [] { FillFirstRunSettings(gSettings); });
}  // namespace

bool ReadSettingsOrFirstRun() {
  // Zeroed first because a short file overwrites no more than its own length: an 8-byte file sets
  // the two integers, and both locks then read as off.
  gSettings = SettingsRecord{};
  if (ReadSettings(SettingsFilePath(), gSettings) != 0) return true;
  FillFirstRunSettings(gSettings);
  return false;
}

void LoadOrCreateSettings() {
  // An installed copy's folders are made at every start: a user may have removed them.
  for (const std::string& problem : MakeUserFolders(Places())) monitor::Append("Folder Not Made\t" + problem);
  // A missing, unreadable or empty file counts as a first run; a failed write is reported
  // and tried again at the next save.
  if (!ReadSettingsOrFirstRun()) SaveSettings();
}

bool SaveSettings() {
  const std::string path = SettingsFilePath();
  if (WriteSettings(path, gSettings, kSettingsSize)) return true;
  const int error = errno;
  const std::string problem = LastWriteProblem();
  monitor::Append("Settings Not Saved\t" + path + "\t" + (problem.empty() ? std::strerror(error) : problem));
  return false;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 0x6) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c >> 4) == 0xE) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c >> 3) == 0x1E) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + len > s.size()) {
      out.push_back(0xFFFD);
      break;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) {
        ok = false;
        break;
      }
      cp = cp << 6 | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80)
      out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}
