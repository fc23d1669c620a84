// Reads a MIDI file into an event list without a listing and prints the event count:
//   smf_load FILE
#include <cstdio>

#include "smf/midi_file_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  smf::EventList events;
  std::printf("%d\n", smf::ReadMidiFile(argv[1], events, false).eventCount);
  return 0;
}
