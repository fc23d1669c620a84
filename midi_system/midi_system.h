#pragma once
// The MIDI system layer: the program's only door to MIDI devices and the 1 ms timer.
// It has the shape of the classic multimedia MIDI interface the rest of the program was
// designed against: device counts and names, open with a callback and an instance value,
// one input buffer cycle for sysex, short messages with millisecond time stamps, long
// messages that answer "still playing" until sent, and the same result and notification
// codes. Three backends serve it (see SelectBackend).
//
// Threads: every call may be made from the main thread. OutShortMsg may also be called
// from the input callback and timer threads. Callbacks run on the calling thread for open
// and close notifications (inside InOpen/InClose/OutOpen/OutClose) and on a thread of the
// layer for data, long data, errors and MOM_DONE. The system callback (SetSystemCallback)
// runs on a thread of the layer.

#include <cstdint>
#include <string>

namespace midisys {

using Handle = std::uintptr_t;  // 0 = no port
using Result = std::uint32_t;

// Result codes.
constexpr Result kNoError = 0;
constexpr Result kError = 1;
constexpr Result kBadDeviceId = 2;
constexpr Result kAllocated = 4;
constexpr Result kInvalidHandle = 5;
constexpr Result kNoDriver = 6;
constexpr Result kNoMemory = 7;
constexpr Result kNotSupported = 8;  // e.g. a device without volume control
constexpr Result kInvalidFlag = 10;
constexpr Result kInvalidParam = 11;
constexpr Result kUnprepared = 64;
constexpr Result kStillPlaying = 65;
constexpr Result kNotReady = 67;
constexpr Result kNoDevice = 68;
constexpr Result kTimerNoCanDo = 97;  // timer period or delay out of range
// Failures the classic interface has no code for: its devices never went away under it.
constexpr Result kServerStopped = 72;  // the MIDI server (JACK) stopped; its ports are gone
constexpr Result kPortGone = 73;       // the device's port left the system since the listing

// Notification codes passed to the callbacks.
constexpr std::uint32_t kMimOpen = 0x3C1;
constexpr std::uint32_t kMimClose = 0x3C2;
constexpr std::uint32_t kMimData = 0x3C3;      // p1 = short message word, p2 = ms since InStart
constexpr std::uint32_t kMimLongData = 0x3C4;  // p1 = MidiHeader*, p2 = ms since InStart
constexpr std::uint32_t kMimError = 0x3C5;
constexpr std::uint32_t kMimLongError = 0x3C6;
constexpr std::uint32_t kMimMoreData = 0x3CC;
constexpr std::uint32_t kMomOpen = 0x3C7;
constexpr std::uint32_t kMomClose = 0x3C8;
constexpr std::uint32_t kMomDone = 0x3C9;  // p1 = MidiHeader*; its bytesRecorded = bytes sent

// System notifications: the ports of the system changed without a call of the program.
constexpr std::uint32_t kSysPortsChanged = 1;   // ports came or went: list them again
constexpr std::uint32_t kSysServerStopped = 2;  // the MIDI server went; its open ports are dead
constexpr std::uint32_t kSysServerBack = 3;     // the MIDI server runs again: list and open anew
constexpr std::uint32_t kSysServerStarted = 4;  // a MIDI server answers for the first time: list
using SystemCallback = void (*)(std::uint32_t event);

// Open flags.
constexpr std::uint32_t kCallbackFunction = 0x30000;
constexpr std::uint32_t kMidiIoStatus = 0x20;

// Header flags.
constexpr std::uint32_t kHeaderDone = 0x1;
constexpr std::uint32_t kHeaderPrepared = 0x2;
constexpr std::uint32_t kHeaderInQueue = 0x4;

// One long-message buffer. The program owns it; the layer fills (input) or reads
// (output) it between AddBuffer/LongMsg and the notification that hands it back. For an
// output buffer bytesRecorded tells at MOM_DONE how many bytes really went out: fewer than
// bufferLength after a reset, or when the port or its server went away during the send.
struct MidiHeader {
  std::uint8_t* data = nullptr;
  std::uint32_t bufferLength = 0;
  std::uint32_t bytesRecorded = 0;
  std::uintptr_t user = 0;
  std::uint32_t flags = 0;
};

using MidiCallback = void (*)(Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t param1,
                              std::uintptr_t param2);

// Text buffers of error descriptions hold 256 characters, terminator included.
constexpr std::size_t kErrorTextLength = 256;

// ---- input ----
std::uint32_t InGetNumDevs();
Result InGetDevCaps(std::uint32_t device, std::string& productName);
Result InOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
              std::uint32_t flags);
Result InPrepareHeader(Handle handle, MidiHeader* header);
Result InUnprepareHeader(Handle handle, MidiHeader* header);
Result InAddBuffer(Handle handle, MidiHeader* header);
Result InStart(Handle handle);
Result InStop(Handle handle);
Result InReset(Handle handle);  // returns a queued buffer with 0 bytes recorded
Result InClose(Handle handle);
Result InGetErrorText(Result code, std::string& text);
// kNoError while the port's device is there; kServerStopped once its MIDI server has gone,
// kPortGone once the device has left (the port itself stays open until closed).
Result InGetStatus(Handle handle);

// ---- output ----
std::uint32_t OutGetNumDevs();
Result OutGetDevCaps(std::uint32_t device, std::string& productName);
Result OutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
               std::uint32_t flags);
Result OutShortMsg(Handle handle, std::uint32_t word);
// Timed sends. `dueUs` is a moment on the program clock (NowUs) at which the message is to
// go: the moment it was due in a playback, say, rather than the later one at which a timer
// got round to it. The JACK backend writes every message one period after its moment (the
// moment of the call for OutShortMsg and OutLongMsg), so that the spacing of the messages is
// kept to the frame; a moment already that far gone goes out as soon as possible, and a
// message never goes before one handed over earlier. The other backends send at once.
Result OutShortMsgAt(Handle handle, std::uint32_t word, std::uint64_t dueUs);
Result OutPrepareHeader(Handle handle, MidiHeader* header);
Result OutLongMsg(Handle handle, MidiHeader* header);
Result OutLongMsgAt(Handle handle, MidiHeader* header, std::uint64_t dueUs);
Result OutUnprepareHeader(Handle handle, MidiHeader* header);  // kStillPlaying until sent
Result OutReset(Handle handle);                                // all notes and sustain off on all 16 channels
Result OutClose(Handle handle);
Result OutSetVolume(Handle handle, std::uint32_t volume);
Result OutGetErrorText(Result code, std::string& text);
Result OutGetStatus(Handle handle);  // as InGetStatus

// ---- thru in the system ----
// MidiConnect asks the system to pass every short message of the open input port on to the
// open output port itself, in its own time (the JACK backend does it in the very cycle the
// message arrives in), as the program's own thru would: the messages that would come as
// MIM_DATA, without system messages (status 0xF0 and above) when kConnectNoSystem is given.
// The link lasts until either port closes; a second call replaces it. The program still
// gets every message; InMessageLinked tells, inside a MIM_DATA notification, that the
// message came over a link, which has passed it on or left it out by its rule as it came
// in, so that the program passes on only the others (none are lost, doubled or put out of
// order when a link comes or changes). kNotSupported where the system cannot do it (RtMidi,
// virtual): the program then passes everything on itself.
constexpr std::uint32_t kConnectNoSystem = 0x1;
Result MidiConnect(Handle in, Handle out, std::uint32_t flags);
bool InMessageLinked();

// ---- timer ----
// The program clock: monotonic (CLOCK_MONOTONIC), in microseconds; a test's fake timer clock
// (SetTimerClock) stands in for it. Timed sends and the JACK backend's frame placement count
// on it.
std::uint64_t NowUs();
struct TimeCaps {
  std::uint32_t periodMin = 0;
  std::uint32_t periodMax = 0;
};
constexpr std::uint32_t kTimePeriodic = 0x1;
using TimerCallback = void (*)(std::uint32_t timerId, std::uint32_t msg, std::uintptr_t user, std::uintptr_t reserved1,
                               std::uintptr_t reserved2);
Result TimeGetDevCaps(TimeCaps* caps);
Result TimeBeginPeriod(std::uint32_t period);
// Periodic timer on a thread of its own; returns its id, 0 when none could be created.
std::uint32_t TimeSetEvent(std::uint32_t delayMs, std::uint32_t resolutionMs, TimerCallback callback,
                           std::uintptr_t user, std::uint32_t flags);
Result TimeKillEvent(std::uint32_t timerId);
// Ticks of any timer so far that began more than a millisecond after they were due (the
// timer thread did not get the processor in time, as on a loaded machine). A timing test
// reads it as it reads a JACK server's xrun count: a run that saw it grow is run again.
std::uint64_t TimerLateTicks();

// ---- backend choice ----
// "jack" (JACK ports through libjack), "rtmidi" (real ports through RtMidi: ALSA, and JACK
// when the native backend is not chosen; WinMM and CoreMIDI where it builds), "virtual"
// (in-process devices for tests), or "auto": the start-up rule in midi_system.cpp.
// Returns false for an unknown name. "jack" may be chosen while no server runs: its ports
// appear when one starts. Choose before the first device call.
bool SelectBackend(const std::string& name);
const char* CurrentBackend();
// Whether the current backend has a MIDI server to talk to now: a JACK server that answers
// (jack), a JACK server or the ALSA sequencer (rtmidi); always for virtual.
bool MidiServerAnswers();

// Told of kSys* events of the current backend, on a thread of the layer; nullptr: nobody.
// Once it has returned, the callback set before is not running and is not called again.
void SetSystemCallback(SystemCallback callback);

// At the program's end, after its ports are closed: the system callback is cleared and the
// layer's own threads (the servers' watchers, the JACK request thread) are stopped and
// joined, so that nothing of the layer calls into the program while its static state goes.
// A thread held up inside a server that does not answer is waited for a short while only.
// The layer starts them again if it is used afterwards.
void EndMidiSystem();

// The name of the program's JACK and ALSA clients, "ORNAVEK" unless set (empty: back to
// "ORNAVEK"). The jack backend's client has the ports "in" and "out"; RtMidi's clients
// call their port "ORNAVEK". Tests that run side by side on private JACK servers set a
// name of their own: JACK clients of one name share a socket path even on different
// servers. Takes effect for the next listing or opening.
void SetClientName(const std::string& name);

}  // namespace midisys
