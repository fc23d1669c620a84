#pragma once
// OVK records: the steps recorded while "Record all following selections." is down, their
// .ovk file, the player that sends a record at once, and the remove mode that prunes it.
// Main thread only (port openings are recorded from inside the open call, which runs there).
//
// A record line's fields and how they are read: records/record_line.h. A .ovk file holds
// the lines in order, each followed by CR LF; reading also takes LF and a lone CR as line
// ends.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace records {

struct OvkRecord {
  std::vector<std::string> lines;
  // The line last added, read, clicked in remove mode, or the last line after the record
  // was played, written or exported; -1 while there is none.
  int current = -1;
};

// The current record (the record step list).
extern OvkRecord gRecord;

namespace recordmode {
constexpr int kAdd = 0;
constexpr int kReplace = 1;  // any mode but 0 replaces
}  // namespace recordmode

// ---- recording ----
// While recording is on, the line for gSelectionKind is built from `text`, `extra` and the
// selection bytes and added (mode 0) after the current line, or replaces the current line.
// A recorded port step leaves the selection kind at -1. Nothing for kinds without a line.
void RecordStep(const std::string& text, const std::string& extra, int mode);
// The line RecordStep builds for `kind` on `channel`; empty for kinds that record nothing.
std::string BuildRecordLine(int kind, int channel, const std::string& text, const std::string& extra);
void AddRecordLine(OvkRecord& record, std::string line, int mode);
void ClearRecordSteps();

// ---- the .ovk file ----
// Appends the lines of a file's bytes, each becoming the current line.
void ParseRecordText(std::span<const std::uint8_t> bytes, OvkRecord& record);
// The file's content for `record`.
std::string RecordFileText(const OvkRecord& record);
// Appends the lines of the file; false (and `reason`) when it cannot be read. No box.
bool LoadRecordFile(OvkRecord& record, const std::string& path, std::string& reason);
// LoadRecordFile with the "Information" box on failure; the number of lines afterwards.
int ReadRecordFile(OvkRecord& record, const std::string& path);
// Replaces the file's content through a temporary file and a rename. On failure the
// "Information" box is shown and the old file and the record are kept; false.
bool WriteRecordFile(OvkRecord& record, const std::string& path);

// ---- playing ----
// Sends every line at once to the output port (when one is open) and writes its monitor
// lines, each carrying the line's position as a record position.
void PlayRecord(OvkRecord& record);
// The sysex dump list becomes the dumps of a .syx file (nothing else is touched).
void ReloadSysexFile(const std::string& path);

// ---- remove mode ----
// A left click on monitor line `index` while the remove toggle is down: the record line of
// the line's record position is emptied and its monitor lines are removed.
void RemoveRecordPart(std::size_t index);
// Deletes the empty lines, and the monitor lines' record positions follow; the last line
// becomes the current one.
void DeleteEmptyRecordLines(OvkRecord& record);

}  // namespace records
