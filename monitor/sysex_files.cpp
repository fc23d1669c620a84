#include "monitor/sysex_files.h"

// Placeholder until the sysex librarian lands.
void ShowSysexDumps() {}
void RemoveSysexNotices() {}
void ListSysexDumps(int) {}
void AskToKeepSysexDumps() {}
void ClearSysexDumps() {}
std::string ChooseSysexSavePath() { return {}; }
bool SaveSysexDumps(const std::string&) { return false; }
std::string ChooseSysexLoadPath() { return {}; }
void LoadSysexFile() {}
void ListSysexFile(const std::string&, int) {}
