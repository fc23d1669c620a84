#pragma once
// The voice-list files of the voice-file directory and the OVK records of the records
// directory, for the voice-list window's list box and record combo; and the search of a
// program name across the listed voice lists. Main thread only.
#include <string>
#include <string_view>
#include <vector>

#include "base/shell_state.h"

namespace voices {

// A text file is offered as a voice list only when one of its lines contains this.
inline constexpr std::string_view kVoiceListMarker = "ORNAVEK DATA";
inline constexpr const char* kNoRecordings = "No recordings yet...";
inline constexpr const char* kVoiceDirectoryTitle = "Open Voice List Directory...";

// Full paths of the marked voice-list files; item i of the voice list box stands for
// element i while it lists files.
extern std::vector<std::string> gVoiceListFiles;
// Full paths of the records directory's ".ovk" files.
extern std::vector<std::string> gRecordFiles;

// Lists the marked voice-list files in `list` and sets directory mode when there are any;
// returns their number. The files are gathered when the list is empty or the voice-file
// directory has changed since; otherwise they are only checked for the marker again. With
// `askWhenNone` a directory without text files makes the folder dialog ask for another.
int ListVoiceListFiles(ListBoxState& list, bool askWhenNone = true);
// Fills the record combo with the record names ("No recordings yet..." when there are
// none) and selects the first; returns the number of record files.
int ListRecords(ListBoxState& combo);
// Adds one monitor line per listed voice list whose voices contain `text`.
void SearchProgramName(const std::string& text);
// How many voice lines of a voice list's text contain `search` (the "[MSB LSB PRG VOICES]"
// section, else "[PRG VOICES]").
int CountProgramName(std::string_view text, std::string_view search);

// Appends dir + name for every regular file of `dir` whose name matches `pattern` ("*"
// and "?", letters in any case), sorted by name (letters in any case); returns the list's size. A directory that
// cannot be listed (an empty one included) leaves the list and returns 0.
int GatherFiles(const std::string& dir, std::vector<std::string>& list, std::string_view pattern);
// Keeps the paths whose file has a line containing `marker`; returns how many remain.
int KeepMarkedFiles(std::string_view marker, std::vector<std::string>& list);
// Minus the number of the first line containing `text` (-1 for the first line); the
// number of lines read when none does; 0 when the file cannot be opened. Lines end at CR
// LF, LF or CR.
int FindMarkerLine(const std::string& path, std::string_view text);
// The folder dialog, opened in `start` when that is a directory, else in the working
// directory. The chosen folder ends with "/"; empty when cancelled.
std::string ChooseDirectory(const std::string& title, const std::string& start);
// The text after the last "/" or "\", without its extension (from the last "." on, unless
// that "." ends the name or a blank follows it).
std::string DisplayName(std::string_view path);
// "*" any run, "?" any one character; letters in any case.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Empties both file lists (shutdown, tests).
void FreeVoiceListFiles();

}  // namespace voices
