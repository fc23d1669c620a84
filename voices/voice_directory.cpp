#include "voices/voice_directory.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/file_io.h"
#include "base/file_places.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/ui_seam.h"
#include "voices/voice_list.h"
#include "base/state_reset.h"

namespace voices {

// ShowFiles builds the box items in this order, so item i stands for path i; reordering one
// without the other would open the wrong file.
std::vector<std::string> gVoiceListFiles;
std::vector<std::string> gRecordFiles;

namespace {

// The directories the two lists were gathered from: a changed setting gathers anew.
std::string gVoiceListFilesDirectory;
std::string gRecordFilesDirectory;

bool EndsWithSeparator(std::string_view path) { return !path.empty() && (path.back() == '/' || path.back() == '\\'); }

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

void ShowFiles(const std::vector<std::string>& files, ListBoxState& list) {
  list.items.clear();
  list.selected = -1;
  for (const std::string& file : files) list.items.push_back(DisplayName(file));
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // Iterative matching with one backtrack point: linear enough for file names.
  std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int GatherFiles(const std::string& dir, std::vector<std::string>& list, std::string_view pattern) {
  // An empty setting (a cancelled dialog of old) names no directory; it is not the root.
  if (dir.empty()) return 0;
  const std::string base = EndsWithSeparator(dir) ? dir : dir + "/";
  std::error_code ec;
  std::filesystem::directory_iterator it(base, ec);
  if (ec) return 0;
  std::vector<std::string> names;
  // Stepped with an error code: a listing that fails half-way keeps what it found.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    std::string name = it->path().filename().string();
    if (MatchesPattern(name, pattern)) names.push_back(std::move(name));
  }
  // The system lists a directory in no fixed order; the window lists it by name, as a file
  // manager does (letters in any case, then byte by byte).
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto lowerLess = [](char x, char y) { return AsciiLower(x) < AsciiLower(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), lowerLess)) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), lowerLess)) return false;
    return a < b;
  });
  for (const std::string& name : names) list.push_back(base + name);
  return static_cast<int>(list.size());
}

int FindMarkerLine(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  // A file too large to be loaded is no voice list to offer: it is not read at all.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kWholeFileLimit) {
    ::close(fd);
    return 0;
  }
  // Only the end of a long line is kept, as much as the marker could still start in: a
  // file without line ends costs no more memory than a short line.
  constexpr std::size_t kLineKept = 65536;
  int lines = 0;
  std::string line;
  bool afterCr = false;  // a LF right after a CR ends no second line
  char buffer[16384];
  auto endLine = [&]() {
    ++lines;
    const bool found = !text.empty() && line.find(text) != std::string::npos;
    line.clear();
    return found;
  };
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '\n' && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = c == '\r';
      if (c == '\r' || c == '\n') {
        if (endLine()) {
          ::close(fd);
          return -lines;
        }
      } else {
        line.push_back(c);
        if (line.size() >= kLineKept && !text.empty()) {
          if (line.find(text) != std::string::npos) {
            ::close(fd);
            return -(lines + 1);
          }
          line.erase(0, line.size() - std::min(line.size(), text.size() - 1));
        }
      }
    }
  }
  ::close(fd);
  if (!line.empty() && endLine()) return -lines;
  return lines;
}

int KeepMarkedFiles(std::string_view marker, std::vector<std::string>& list) {
  // Zero or more means no marker was found, which also drops files that could not be opened.
  std::erase_if(list, [marker](const std::string& path) { return FindMarkerLine(path, marker) >= 0; });
  return static_cast<int>(list.size());
}

// An empty result means cancelled or no dialog installed; any other result ends with a separator.
std::string ChooseDirectory(const std::string& title, const std::string& start) {
  std::string from = start;
  if (!IsDirectory(from)) {
    std::error_code ec;
    from = std::filesystem::current_path(ec).string();
  }
  const auto& choose = ui::Dialogs().chooseFolder;
  if (!choose) return {};
  std::string chosen = choose(title, from);
  if (!chosen.empty() && !EndsWithSeparator(chosen)) chosen += '/';
  return chosen;
}

std::string DisplayName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(name);
  // A blank after the last dot means it starts no extension: "Vol. 2" stays whole, while "Vol.
  // 2.txt" becomes "Vol. 2".
  if (name.find_first_of(" \t", dot) != std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {
// The voice lists of `dir`, and for an installed copy the lists it ships after them; a list
// of the user's with the same name is the one offered.
int GatherVoiceLists(const std::string& dir, std::vector<std::string>& list) {
  GatherFiles(dir, list, "*.txt");
  const FilePlaces& places = Places();
  if (!places.installed || places.shippedDirectory == dir) return static_cast<int>(list.size());
  std::vector<std::string> shipped;
  GatherFiles(places.shippedDirectory, shipped, "*.txt");
  const std::size_t own = list.size();
  for (std::string& path : shipped) {
    const std::string_view name = std::string_view(path).substr(places.shippedDirectory.size());
    const bool shadowed = std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(own),
                                      [&](const std::string& mine) { return mine.ends_with("/" + std::string(name)); });
    if (!shadowed) list.push_back(std::move(path));
  }
  return static_cast<int>(list.size());
}
}  // namespace

int ListVoiceListFiles(ListBoxState& list, bool askWhenNone) {
  std::string dir = gSettings.Text(SettingsText::VoiceDirectory);
  if (gVoiceListFiles.empty() || dir != gVoiceListFilesDirectory) {
    gVoiceListFiles.clear();
    gVoiceListFilesDirectory = dir;
    if (GatherVoiceLists(dir, gVoiceListFiles) == 0 && askWhenNone) {
      const std::string chosen = ChooseDirectory(kVoiceDirectoryTitle, dir);
      // A cancelled dialog keeps the directory the user had, and so does a folder whose
      // path the settings file cannot hold.
      const std::string problem = chosen.empty() ? std::string() : DirectoryProblem(chosen);
      if (!problem.empty()) ui::MessageBox("Information", problem, ui::Icon::Information);
      if (!chosen.empty() && problem.empty()) {
        gSettings.SetText(SettingsText::VoiceDirectory, chosen);
        gVoiceListFilesDirectory = chosen;
        GatherVoiceLists(chosen, gVoiceListFiles);
        SaveSettings();
      }
    }
  }
  KeepMarkedFiles(kVoiceListMarker, gVoiceListFiles);
  if (!gVoiceListFiles.empty()) {
    ShowFiles(gVoiceListFiles, list);
    gVoice.listMode = VoiceWindowState::kDirectoryMode;
  }
  return static_cast<int>(gVoiceListFiles.size());
}

int ListRecords(ListBoxState& combo) {
  const std::string dir = gSettings.Text(SettingsText::RecordDirectory);
  if (gRecordFiles.empty() || dir != gRecordFilesDirectory) {
    gRecordFiles.clear();
    gRecordFilesDirectory = dir;
    GatherFiles(dir, gRecordFiles, "*.ovk");
  }
  if (gRecordFiles.empty()) {
    combo.items = {kNoRecordings};
  } else {
    ShowFiles(gRecordFiles, combo);
  }
  // ShowFiles leaves nothing selected, so the first item is chosen here. With no recordings that
  // item is the placeholder, which has no path behind it; the returned 0 tells the two apart.
  combo.selected = 0;
  return static_cast<int>(gRecordFiles.size());
}

int CountProgramName(std::string_view text, std::string_view search) {
  if (search.empty()) return 0;
  std::vector<std::string> blocks;
  if (SplitIntoBlocks(text, blocks) == 0) return 0;
  int b = FindSection(blocks, voiceheader::kMsbLsbPrgVoices);
  // FindSection's 0 stands for "not found", so the second header is tried only when the first is
  // absent.
  if (b == 0) b = FindSection(blocks, voiceheader::kPrgVoices);
  if (b == 0) return 0;
  int count = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one. Case matters.
  for (const std::string& line : SectionLines(blocks[static_cast<std::size_t>(b)], 1))
    if (line.find(search) != std::string::npos) ++count;
  return count;
}

void SearchProgramName(const std::string& text) {
  if (gVoice.listMode != VoiceWindowState::kDirectoryMode) return;
  bool found = false;
  for (const std::string& path : gVoiceListFiles) {
    // Working storage of its own: the loaded voice list stays as it is.
    const int count = CountProgramName(ValidUtf8(LoadWholeFile(path)), text);
    FreeLoadedFile();
    if (count == 0) continue;
    monitor::Append(text + "\tfound\t" + std::to_string(count) + "\ttimes in\t" + DisplayName(path));
    found = true;
  }
  if (found) monitor::SelectLast();
}

void FreeVoiceListFiles() {
  // Swapping with an empty temporary gives the storage back, whereas clear() would keep the
  // capacity.
  std::vector<std::string>().swap(gVoiceListFiles);
  std::vector<std::string>().swap(gRecordFiles);
  gVoiceListFilesDirectory.clear();
  gRecordFilesDirectory.clear();
}

namespace {
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kVoiceListFiles,
                                                                             &FreeVoiceListFiles);
}  // namespace

}  // namespace voices
