#pragma once
// Standard MIDI File reader and the file classifier of dropped or named files.
#include <string>

#include "smf/timed_event.h"

// The file event list that the main window loads and the playback plays.
extern EventList gFileEvents;

// 0 not usable, 1 MIDI file, 2 sysex file, 3 OVK record file. For the three known kinds
// the monitor list is emptied and the path written into it; otherwise a complaint is added.
int ClassifyFile(const std::string& path);
// Reads `path` into `events`; with `listing` the header and event lines go to the monitor
// list in one batch. Returns the number of events.
int ReadMidiFile(const std::string& path, EventList& events, bool listing);
