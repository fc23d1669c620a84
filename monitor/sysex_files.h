#pragma once
// The sysex librarian: showing, saving, loading and listing the dumps of the sysex dump
// list and .syx files. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>

void ShowSysexDumps();
void RemoveSysexNotices();
void ListSysexDumps(int lineWidth);
void AskToKeepSysexDumps();
void ClearSysexDumps();
std::string ChooseSysexSavePath();
// True when the file was written.
bool SaveSysexDumps(const std::string& path);
std::string ChooseSysexLoadPath();
void LoadSysexFile();
void ListSysexFile(const std::string& path, int lineWidth);
