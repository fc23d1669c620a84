// The RtMidi backend (real ports). Until it lands it lists no devices; the timer is real.
#include "midi_io/midi_backend.h"

namespace {

using namespace midisys;

// With a count of 0 the listing loops in ports.cpp make no pass, so no item is appended and NoCaps
// is not reached from there.
std::uint32_t NoDevices() { return 0; }
Result NoCaps(std::uint32_t, std::string&) { return kBadDeviceId; }
// Leaves the handle unwritten, so a caller must start it at 0, as OpenInputDevice does, and go by
// the result.
Result NoOpen(Handle*, std::uint32_t, MidiCallback, std::uintptr_t, std::uint32_t) { return kBadDeviceId; }
Result NoHeader(Handle, MidiHeader*) { return kInvalidHandle; }
Result NoHandle(Handle) { return kInvalidHandle; }
// Fills both outShortMsg and outSetVolume, whose signatures match.
Result NoWord(Handle, std::uint32_t) { return kInvalidHandle; }

}  // namespace

namespace midisys {

// Designated initializers must follow the declaration order of Backend's members. Input and output
// slots share one function wherever the signatures agree, so a real version of one side needs its
// own function.
const Backend kRtMidiBackend = {
    .name = "rtmidi",
    .inGetNumDevs = NoDevices,
    .inGetDevCaps = NoCaps,
    .inOpen = NoOpen,
    .inPrepareHeader = NoHeader,
    .inUnprepareHeader = NoHeader,
    .inAddBuffer = NoHeader,
    .inStart = NoHandle,
    .inStop = NoHandle,
    .inReset = NoHandle,
    .inClose = NoHandle,
    .inGetErrorText = ErrorText,
    .outGetNumDevs = NoDevices,
    .outGetDevCaps = NoCaps,
    .outOpen = NoOpen,
    .outShortMsg = NoWord,
    .outPrepareHeader = NoHeader,
    .outLongMsg = NoHeader,
    .outUnprepareHeader = NoHeader,
    .outReset = NoHandle,
    .outClose = NoHandle,
    .outSetVolume = NoWord,
    .outGetErrorText = ErrorText,
    .timeGetDevCaps = TimerGetDevCaps,
    .timeBeginPeriod = TimerBeginPeriod,
    .timeSetEvent = TimerSetEvent,
    .timeKillEvent = TimerKillEvent,
};

}  // namespace midisys
