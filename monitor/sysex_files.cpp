#include "monitor/sysex_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/file_io.h"
#include "base/hooks.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/ui_seam.h"
#include "monitor/input_decoder.h"

namespace {

constexpr char kNoticeText[] = "Sysex bulk received from ";
constexpr char kQuestionTitle[] = "ABOUT SYSEX DATA...";
constexpr char kQuestionText[] =
    "There exist sysex data in the buffer ...\r\rYes, To Save else Remove the sysex data ?";
constexpr char kSaveTitle[] = "Save the sysex data.";
constexpr char kLoadTitle[] = "Load the sysex data.";
// Name and pattern pairs, the first selected.
constexpr char kFilter[] = "Sysex File (*.syx)|*.syx|All (*.*)|*.*";
// Always this name: there is no running number.
constexpr char kDefaultName[] = "Sysex Data 000.syx";
constexpr char kLoadedText[] = " Sysex Dumps loaded from ";
constexpr char kTotalText[] = "Total number of Sysexdumps found (EOX Counted) ";
constexpr char kSaveErrorTitle[] = "SYSEX SAVE ERROR";

// Real dumps never overlap, so they never hold more than the file. Only a run of stray 0xF7
// bytes after one 0xF0 (or before any) does: every 0xF7 copies the growing run again, which for a few
// megabytes of 0xF7 would ask for terabytes. Loading stops at this much.
constexpr std::size_t kLoadBudgetFloor = std::size_t{256} << 20;

constexpr std::uint8_t kSysexStart = 0xF0;
constexpr std::uint8_t kSysexEnd = 0xF7;

// "00 " .. "FF ": two upper-case digits and a blank per byte.
constexpr std::array<char, 256 * 3> MakeHexTable() {
  std::array<char, 256 * 3> table{};
  for (std::size_t b = 0; b < 256; ++b) {
    table[b * 3] = kHexDigits[b >> 4];
    table[b * 3 + 1] = kHexDigits[b & 15];
    table[b * 3 + 2] = ' ';
  }
  return table;
}
constexpr std::array<char, 256 * 3> kHex = MakeHexTable();

// Bytes a hex line holds: its text reaches the width after this many (at least one).
std::size_t BytesPerLine(int lineWidth) { return lineWidth > 0 ? (static_cast<std::size_t>(lineWidth) + 2) / 3 : 1; }

// One hex line of `bytes`, written straight into the block.
void AddHexLine(monitor::LineBlock& block, const std::uint8_t* bytes, std::size_t count) {
  SysexHexText(bytes, count, block.AddUnwritten(count * 3));
}

void AddHexLineTo(void* block, const std::uint8_t* bytes, std::size_t count) {
  AddHexLine(*static_cast<monitor::LineBlock*>(block), bytes, count);
}

// The sysex directory, or the current directory, with a final separator.
std::string SysexDirectory() {
  std::string d = gSettings.Text(SettingsText::SysexDirectory);
  if (d.empty()) {
    std::error_code ec;
    d = std::filesystem::current_path(ec).string();
    if (!d.empty() && d.back() != '/') d += '/';
  }
  return d;
}

void TellSysexEvent(SysexEvent event) {
  if (gHooks.sysexDumps) gHooks.sysexDumps(event);
  ui::StateChanged();
}

}  // namespace

// ---- path rules ----

bool IsValidFileName(const std::string& path) {
  // The file system takes every name but these; whatever else it refuses (a name too long)
  // shows as a failed save.
  const std::string_view name = std::string_view(path).substr(std::min(path.rfind('/') + 1, path.size()));
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}

// ---- byte-span parsing ----

std::vector<SysexRun> FindSysexRuns(std::span<const std::uint8_t> bytes, std::size_t byteBudget) {
  std::vector<SysexRun> runs;
  std::size_t total = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == kSysexStart) {
      start = i;
    } else if (bytes[i] == kSysexEnd) {
      std::size_t size = i - start + 1;
      if (size > byteBudget - total) break;
      total += size;
      runs.push_back({start, size});
    }
  }
  return runs;
}

std::size_t AppendSysexRuns(std::span<const std::uint8_t> bytes) {
  std::vector<SysexRun> runs = FindSysexRuns(bytes, std::max(bytes.size(), kLoadBudgetFloor));
  for (const SysexRun& run : runs) sysexdumps::Append(bytes.data() + run.offset, run.size);
  return runs.size();
}

std::uint64_t SysexFileDumpBytes(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) return 0;
  std::uint64_t total = 0;
  for (const SysexRun& run : FindSysexRuns(*bytes, std::max(bytes->size(), kLoadBudgetFloor))) total += run.size;
  return total;
}

monitor::LineBlock SysexFileListing(std::span<const std::uint8_t> bytes, int lineWidth) {
  const std::size_t perLine = BytesPerLine(lineWidth);
  const auto eoxCount = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), kSysexEnd));
  monitor::LineBlock block;
  // Every 0xF7 ends a line and may leave a short one before it.
  const std::size_t lines = bytes.size() / perLine + eoxCount + 2;
  block.Reserve(lines, bytes.size() * 3 + lines * 2 + sizeof kTotalText + 20);
  block.Add(ForEachSysexFileLine(bytes, lineWidth, &AddHexLineTo, &block));
  return block;
}

std::string ForEachSysexFileLine(std::span<const std::uint8_t> bytes, int lineWidth, SysexHexLine hexLine, void* user) {
  const std::size_t perLine = BytesPerLine(lineWidth);
  std::size_t eoxCount = 0;
  // A line ends after its 0xF7 or when it holds a full line of bytes.
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  while (at < end) {
    const std::size_t room = std::min<std::size_t>(perLine, static_cast<std::size_t>(end - at));
    const void* eox = std::memchr(at, kSysexEnd, room);
    const std::size_t count = eox ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(eox) - at) + 1 : room;
    eoxCount += eox != nullptr;
    hexLine(user, at, count);
    at += count;
  }
  return kTotalText + std::to_string(eoxCount);
}

void SysexHexText(const std::uint8_t* bytes, std::size_t count, char* at) {
  for (std::size_t i = 0; i < count; ++i, at += 3) std::memcpy(at, &kHex[std::size_t{bytes[i]} * 3], 3);
}

monitor::LineBlock SysexDumpListing(const std::vector<SysexDump>& dumps, int lineWidth) {
  const std::size_t perLine = BytesPerLine(lineWidth);
  std::size_t bytes = 0;
  for (const SysexDump& dump : dumps) bytes += dump->size();
  monitor::LineBlock block;
  const std::size_t lines = 1 + bytes / perLine + dumps.size();
  block.Reserve(lines, bytes * 3 + lines * 2 + 12);
  block.Add(std::to_string(lineWidth));
  // Every dump starts on a new line; its rest after the last full line is a line of its own.
  for (const SysexDump& dump : dumps)
    for (std::size_t at = 0; at < dump->size(); at += perLine)
      AddHexLine(block, dump->data() + at, std::min(perLine, dump->size() - at));
  return block;
}

// ---- the commands ----

void RemoveSysexNotices() {
  monitor::RemoveIf(
      [](std::string_view text, std::int32_t, bool, bool) { return text.find(kNoticeText) != std::string_view::npos; });
  monitor::Select(static_cast<int>(monitor::Count()) - 1);
}

void ListSysexDumps(int lineWidth) {
  monitor::AppendBlock(SysexDumpListing(sysexdumps::Snapshot(), lineWidth));
  monitor::SelectLast();
}

void ShowSysexDumps() {
  // Notices first: a dump captured meanwhile is then listed (its notice may stay), never
  // lost from view.
  RemoveSysexNotices();
  ListSysexDumps(81);
  gFirstDumpTime = 0;
  TellSysexEvent(SysexEvent::Shown);
}

void ClearSysexDumps() { sysexdumps::Clear(); }

std::string ChooseSysexSavePath() {
  const ui::Seam& seam = ui::Dialogs();
  if (!seam.saveFile) return {};
  // The dialog opens on directory + name: the sysex directory and "Sysex Data 000.syx".
  return seam.saveFile(kSaveTitle, SysexDirectory(), kFilter, kDefaultName);
}

std::string ChooseSysexLoadPath() {
  const ui::Seam& seam = ui::Dialogs();
  if (!seam.openFile) return {};
  return seam.openFile(kLoadTitle, SysexDirectory(), kFilter, "");
}

bool SaveSysexDumps(const std::string& path) {
  if (path.empty()) return false;
  std::vector<SysexDump> dumps = sysexdumps::Snapshot();
  if (dumps.empty()) return false;
  std::string target = FileExtension(path).empty() ? path + ".syx" : path;
  std::size_t total = 0;
  for (const SysexDump& dump : dumps) total += dump->size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  for (const SysexDump& dump : dumps) bytes.insert(bytes.end(), dump->begin(), dump->end());
  errno = 0;
  if (WriteFileAtomically(target, bytes.data(), bytes.size())) return true;
  std::string reason = LastWriteProblem();
  if (reason.empty()) reason = "write failed";
  ui::MessageBox(kSaveErrorTitle, "The sysex data could not be written to " + target + " (" + reason + ").",
                 ui::Icon::Warning);
  return false;
}

bool AskToKeepSysexDumps() {
  if (sysexdumps::Count() > 0) {
    if (ui::AskYesNo(kQuestionTitle, kQuestionText) == ui::Answer::Yes) {
      std::string path = ChooseSysexSavePath();
      // A cancelled dialog discards the dumps; a save that was asked for and failed keeps
      // them, so that nothing the user meant to keep is lost.
      if (!path.empty()) {
        bool saved = false;
        if (IsValidFileName(path)) {
          saved = SaveSysexDumps(path);
        } else {
          ui::MessageBox(kSaveErrorTitle, "The sysex data could not be written to " + path + " (invalid file name).",
                         ui::Icon::Warning);
        }
        if (!saved) return false;
      }
    }
    ClearSysexDumps();
  }
  TellSysexEvent(SysexEvent::Cleared);
  return true;
}

void LoadSysexFile() {
  // Loading into kept dumps would mix them; after a failed save the command ends.
  if (sysexdumps::Count() > 0 && !AskToKeepSysexDumps()) return;
  std::string path = ChooseSysexLoadPath();
  if (RegularFileSize(path) == 0) return;
  LoadWholeFile(path);
  if (std::string problem = LastReadProblemText(); !problem.empty()) {
    monitor::Append(path + ": " + problem);
    monitor::SelectLast();
    return;
  }
  std::size_t loaded = AppendSysexRuns(LoadedFileBytes());
  if (gHooks.sysexFileLoaded) gHooks.sysexFileLoaded(path);
  FreeLoadedFile();
  if (loaded > 0) {
    monitor::Append(std::to_string(loaded) + kLoadedText + path);
    monitor::SelectLast();
    TellSysexEvent(SysexEvent::Loaded);
  }
}

void ListSysexFile(const std::string& path, int lineWidth) {
  // A file that cannot be read lists as empty: only the total line, with 0.
  std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
  std::span<const std::uint8_t> span;
  if (bytes) span = *bytes;
  // A file too large or failing to read says why above its total line.
  if (std::string problem = LastReadProblemText(); !problem.empty()) monitor::Append(problem);
  monitor::AppendBlock(SysexFileListing(span, lineWidth));
}
