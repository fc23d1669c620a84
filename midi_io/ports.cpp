#include "midi_io/ports.h"

// Placeholder until the port layer lands.
std::atomic<midisys::Handle> gInputHandle{0};
std::atomic<midisys::Handle> gOutputHandle{0};
bool gBackgroundFlag = false;
midisys::MidiHeader gInputHeader;

int ListInputPorts(ListBoxState&) { return 0; }
int ListOutputPorts(ListBoxState&) { return 0; }
void OpenInputPort(int) {}
int OpenInputDevice(midisys::Handle*, midisys::MidiCallback, int) { return 0; }
midisys::MidiHeader* StartInput(midisys::Handle, std::int32_t) { return nullptr; }
midisys::Handle CloseInputPort(midisys::Handle) { return 0; }
void OpenOutputPort(int) {}
int OpenOutputDevice(midisys::Handle*, midisys::MidiCallback, int) { return 0; }
bool ResetOutput(midisys::Handle) { return true; }
bool CloseOutputDevice(midisys::Handle) { return true; }
midisys::Handle ReleaseOutputPort(midisys::Handle) { return 0; }
int SetOutputVolume(midisys::Handle, std::uint32_t) { return 1; }
void OnOutputNotify(midisys::Handle, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}
void ReleasePortsInBackground(bool) {}
void ShowMidiError(const std::string&, midisys::Result, bool) {}
