#include "monitor/input_decoder.h"

// Placeholder until the decoder lands.
std::atomic<std::int32_t> gFirstDumpTime{0};
void OnInputNotify(midisys::Handle, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}
int CaptureInputBuffer(midisys::Handle, midisys::MidiHeader*) { return 0; }
