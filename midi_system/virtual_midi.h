#pragma once
// Control surface of the virtual MIDI backend: in-process devices for tests. Its ports follow
// the same port core as the real ones (midi_system/port_core.h).
// Scripted incoming messages are delivered on the calling thread (the test plays the part
// of the MIDI system's thread); outgoing bytes are recorded per output device, a long
// message once the port's sender thread has handed it over.

#include <cstdint>
#include <string>
#include <vector>

#include "midi_system/midi_system.h"
#include "midi_system/port_core.h"

namespace virtualmidi {

// Every call of the layer whose result a test may force.
using Call = midisys::portcore::Call;

struct SentMessage {
  bool isLong = false;
  std::uint32_t word = 0;           // short messages
  std::vector<std::uint8_t> bytes;  // the message's bytes (1 to 3 for short messages)
  std::uint64_t dueUs = 0;          // OutShortMsgAt's due time; 0: sent untimed
};

// Removes all devices, recorded output, forced failures and held input, and makes the
// virtual backend the current one (tests call this first). Long messages still queued on a
// port left open are sent and done first.
void Reset();
// Adds a device and returns its number.
std::uint32_t AddInputDevice(const std::string& name);
std::uint32_t AddOutputDevice(const std::string& name);

// The system's ports coming and going, told to the program as a MIDI server would
// (kSysPortsChanged, kSysServerStopped, kSysServerBack), on the calling thread. A device
// that is not present is not listed (the program's device numbers count the listed ones;
// the numbers of this file stay as AddInputDevice gave them); an open port of it, or of a
// stopped server (also after the server runs again), takes nothing (its sends answer
// kPortGone or kServerStopped) and hands nothing in, but can be reset and closed.
void SetDevicePresent(bool input, std::uint32_t device, bool present);
void SetServerRunning(bool running);

// The next `count` calls of `call` fail with `code` (count < 0: every call from now on).
void FailCall(Call call, midisys::Result code, int count = 1);

// Time stamps of the next incoming messages, in ms since InStart; by default the real
// elapsed time is used.
void SetTimeStamp(std::uint32_t ms);
void UseRealTime();

// Incoming data for the open input port of `device`; nothing happens unless it is started.
void SendShort(std::uint32_t device, std::uint32_t word);
// A sysex message (F0 .. F7 or any bytes): fills the queued input buffer and hands it back
// with MIM_LONGDATA; what does not fit waits in the layer until the next buffer is added.
void SendSysex(std::uint32_t device, const std::vector<std::uint8_t>& bytes);
// A raw notification (MIM_ERROR, MIM_MOREDATA, ...) to the input callback of `device`.
void SendNotification(std::uint32_t device, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2);

// What the program sent on output `device`, in order.
std::vector<SentMessage> Sent(std::uint32_t device);
std::vector<std::uint8_t> SentBytes(std::uint32_t device);
void ClearSent();

// While held, long messages wait in the layer as for a busy device: queued, not sent, still
// playing. Releasing sends them; OutReset hands them back unsent.
void HoldLongMessages(bool hold);
// After a long message, OutUnprepareHeader answers kStillPlaying this many times.
void SetStillPlayingCount(int count);
// A device without volume control answers OutSetVolume with kNotSupported (8).
void SetVolumeSupported(std::uint32_t device, bool supported);
// Bytes the layer holds for a port whose buffer is out (bounded; see the backend).
std::size_t HeldInputBytes(std::uint32_t device);

}  // namespace virtualmidi
