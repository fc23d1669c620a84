#include "midi_io/sending.h"

// Placeholder until sending lands.
void SendShortMessage(std::uint32_t) {}
int SendSysexText(midisys::Handle, const std::string&, std::int32_t) { return 0; }
void SendCapturedDumps(midisys::Handle, std::int32_t) {}
void WaitForLongMessage(midisys::Handle, std::int32_t) {}
