#pragma once
// The sysex librarian: showing, saving, loading and listing the dumps of the sysex dump
// list and .syx files. Main thread only.
//
// A .syx file is the raw concatenation of sysex messages, each running from a byte 0xF0 to
// the next byte 0xF7; no header, no separators.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/monitor_list.h"
#include "base/sysex_dumps.h"

// ---- the main window's commands ----
// Syx Show: replaces the capture notices by a hex listing of the dumps (width 81).
void ShowSysexDumps();
void RemoveSysexNotices();
void ListSysexDumps(int lineWidth);
// Clear and Syx Load: asks whether to save the dumps, then discards them and disables the
// three sysex buttons. When the user asked for a save and it failed, the dumps and the
// buttons are kept (after a warning box) and the result is false.
bool AskToKeepSysexDumps();
void ClearSysexDumps();
std::string ChooseSysexSavePath();
// True when the file was written. A file that cannot be written gives a warning box.
bool SaveSysexDumps(const std::string& path);
std::string ChooseSysexLoadPath();
void LoadSysexFile();
// A dropped or named .syx file: its bytes in hex lines and the count of its 0xF7 bytes,
// added to the monitor list in one block. The dump list is not touched.
void ListSysexFile(const std::string& path, int lineWidth);

// ---- byte-span parsing (no files, no dialogs) ----
struct SysexRun {
  std::size_t offset;
  std::size_t size;
};
// The F0..F7 runs of a .syx image in file order. A 0xF7 closes the run from the last 0xF0
// before it, so a second 0xF7 without a new 0xF0 gives a longer copy of the same run; a
// 0xF7 before any 0xF0 closes a run from the first byte (a file that starts inside a dump
// keeps that dump's tail). The runs together hold at most `byteBudget` bytes: the scan
// stops at the run that would pass it.
std::vector<SysexRun> FindSysexRuns(std::span<const std::uint8_t> bytes, std::size_t byteBudget);
// Appends the runs of a .syx image to the dump list; returns how many were appended.
std::size_t AppendSysexRuns(std::span<const std::uint8_t> bytes);
// The bytes of the dumps that AppendSysexRuns would take from the file at `path` (0 when
// it cannot be read).
std::uint64_t SysexFileDumpBytes(const std::string& path);
// The lines of ListSysexFile for a file's bytes, the total line included, as one block.
monitor::LineBlock SysexFileListing(std::span<const std::uint8_t> bytes, int lineWidth);
// The same lines one by one, for a listing written elsewhere: `hexLine` gets each line's
// bytes (its text is SysexHexText of them: three characters a byte); the result is the
// text of the total line after them.
using SysexHexLine = void (*)(void* user, const std::uint8_t* bytes, std::size_t count);
std::string ForEachSysexFileLine(std::span<const std::uint8_t> bytes, int lineWidth, SysexHexLine hexLine, void* user);
// Writes the text of a hex line (two upper-case digits and a blank a byte) at `at`.
void SysexHexText(const std::uint8_t* bytes, std::size_t count, char* at);
// The lines of ListSysexDumps: the width, then every dump in hex, each on new lines.
monitor::LineBlock SysexDumpListing(const std::vector<SysexDump>& dumps, int lineWidth);

// ---- path rules ----
// The file-name part (after the last "/") is a name the file system can take: not empty,
// not "." or "..", no zero byte. Colons, quotes, backslashes and the like are all allowed.
bool IsValidFileName(const std::string& path);
