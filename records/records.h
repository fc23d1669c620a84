#pragma once
// OVK records: recording of selections and port openings, and replay.
#include <string>

// Appends one record line for the current selection while recording is on.
// mode 0 = add. Does nothing while no recording runs.
void RecordStep(const std::string& text, const std::string& extra, int mode);
void ClearRecordSteps();
// Reads a .ovk file into the record step list; returns the number of steps.
int ReadRecordFile(const std::string& path);
void PlayRecord();
