#include "smf/midi_file_reader.h"

// Placeholder until the reader lands.
EventList gFileEvents;
int ClassifyFile(const std::string&) { return 0; }
int ReadMidiFile(const std::string&, EventList& events, bool) {
  events.clear();
  return 0;
}
