#pragma once
// Everything the program sends leaves through the output port: short message words and
// system-exclusive long messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/midi_message.h"
#include "midi_system/midi_system.h"

// Sends one short message on the output handle held now; nothing when none is open.
// Any thread.
void SendShortMessage(std::uint32_t word);

// The bytes of a sysex text: spaces removed, then each pair of characters read as hex up
// to its first character that is no hex digit; a lone last character is ignored.
std::vector<std::uint8_t> ParseSysexText(std::string_view text);

// Main thread. Both return only once the layer has taken every buffer.
// 1 when the message was sent, 0 after a "MIDI OUT ERROR" box.
int SendSysexText(midisys::Handle handle, const std::string& text, std::int32_t interveningTime);
// Sends every dump of the sysex dump list in order; a dump that cannot be prepared or
// sent is skipped silently.
void SendCapturedDumps(midisys::Handle handle, std::int32_t interveningTime);
// Polls OutUnprepareHeader on the shared output header while it answers "still playing",
// sleeping interveningTime ms between polls; 0 or a negative time polls without sleeping
// (yielding the processor).
void WaitForLongMessage(midisys::Handle handle, std::int32_t interveningTime);

// ---- long sends ----
// A send that may take long (Syx Send, a record replay) runs inside a LongSend: between
// messages and while one is in flight the windows are let paint and answer
// (ui::KeepAlive, at most every kKeepAliveMs), the bytes handed over are counted for the
// progress, and a stop asked for meanwhile (Escape, or a second click of the button that
// started it) ends it after the message in flight, which is cut short by a reset of the
// output. A stopped send says so: "Sending MIDI Output Data Not Finished\t" + sent + " of " +
// total + " bytes sent". A LongSend inside another one is part of it: the outer one's total
// counts its bytes.
// Main thread only.
struct LongSend {
  explicit LongSend(std::uint64_t totalBytes);
  ~LongSend();
  LongSend(const LongSend&) = delete;
  LongSend& operator=(const LongSend&) = delete;
  bool outer = false;
};
namespace longsend {
constexpr int kKeepAliveMs = 15;
bool Running();
// Asks the running send to stop; nothing when none runs.
void RequestStop();
bool Stopping();
// Counts bytes handed over and lets the windows run when it is time.
void Sent(std::uint64_t bytes);
void KeepAlive();
// Waits `ms` milliseconds (a pause between steps) keeping the windows alive; ends early
// when a stop is asked for.
void Pause(std::int32_t ms);
std::uint64_t SentBytes();
std::uint64_t TotalBytes();
}  // namespace longsend
