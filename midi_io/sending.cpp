/*
 * Sends short words straight to the open output port, and long messages through one shared header
 * that is filled, prepared, sent and then polled until the layer gives it back. The header must be
 * free again before the next long message is set up, so each successful long send ends in
 * WaitForLongMessage. A LongSend object keeps the nesting depth, byte counts and stop flag that
 * the polling loop reads, which is how a click handled during a send can end it.
 */
#include "midi_io/sending.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>
#include <thread>

#include "base/monitor_list.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "base/sysex_dumps.h"
#include "base/text.h"
#include "midi_system/code_text.h"

namespace midiio {

namespace {

// One header for every long message; each send waits for completion, so only one is
// ever in flight.
midisys::MidiHeader gOutputHeader;

using midisys::CodeText;

constexpr CodeText kPrepareTexts[] = {
    {midisys::kInvalidParam, "The specified address is invalid or the given stream buffer is greater than 64K."},
    {midisys::kInvalidHandle, "The specified device handle is invalid."},
    {midisys::kNoMemory, "The system is unable to allocate or lock memory."},
};
static_assert(std::size(kPrepareTexts) == 3);

constexpr CodeText kSendTexts[] = {
    {midisys::kNotReady, "The hardware is busy with other data."},
    {midisys::kUnprepared, "The buffer pointed to by lpMidiOutHdr has not been prepared."},
    {midisys::kInvalidHandle, "The specified device handle is invalid."},
    {midisys::kInvalidParam, "The specified pointer or structure is invalid."},
};
static_assert(std::size(kSendTexts) == 4);

// A code found in the table shows its fixed text; any other code falls back to the system's own
// description.
void ShowSendError(std::span<const CodeText> table, midisys::Result code) {
  std::string_view fixed = midisys::FindCodeText(table, code);
  if (fixed.empty()) {
    ShowMidiError("MIDI OUT ERROR", code, false);
    return;
  }
  ShowPortBox("MIDI OUT ERROR", std::string(fixed));
}

struct LongSendState {
  int depth = 0;
  bool stop = false;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point lastKeepAlive;
};
LongSendState gLongSend;

// Clearing the whole header drops the flags and byte count of the previous message. The header
// only borrows the data, so the buffer must outlive the wait.
void SetOutputHeader(std::uint8_t* data, std::size_t length) {
  gOutputHeader = {};
  gOutputHeader.data = data;
  gOutputHeader.bufferLength = static_cast<std::uint32_t>(length);
  gOutputHeader.flags = 0;
}

}  // namespace

void SendShortMessage(std::uint32_t word) {
  midisys::Handle handle = gOutputHandle.load();
  if (handle != 0) midisys::OutShortMsg(handle, word);
}

std::vector<std::uint8_t> ParseSysexText(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != ' ') compact.push_back(c);
  // Halving rounds down: "F0 7E F" becomes "F07EF", five characters, giving the two bytes F0 and
  // 7E.
  std::vector<std::uint8_t> bytes(compact.size() / 2);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // "7F" gives 7 * 16 + 15 = 127, "4G" gives 4 and "G4" gives 0.
    int high = HexDigitValue(compact[2 * k]);
    if (high < 0) continue;  // stays 0
    int low = HexDigitValue(compact[2 * k + 1]);
    bytes[k] = static_cast<std::uint8_t>(low < 0 ? high : high * 16 + low);
  }
  return bytes;
}

int SendSysexText(midisys::Handle handle, const std::string& text, std::int32_t interveningTime) {
  std::vector<std::uint8_t> block = ParseSysexText(text);
  SetOutputHeader(block.data(), block.size());
  if (midisys::Result r = midisys::OutPrepareHeader(handle, &gOutputHeader); r != midisys::kNoError) {
    ShowSendError(kPrepareTexts, r);
    return 0;
  }
  if (midisys::Result r = midisys::OutLongMsg(handle, &gOutputHeader); r != midisys::kNoError) {
    ShowSendError(kSendTexts, r);
    // The header was already prepared, so it is released before the block it points to goes out of
    // scope.
    midisys::OutUnprepareHeader(handle, &gOutputHeader);
    return 0;
  }
  WaitForLongMessage(handle, interveningTime);
  return 1;
}

void SendCapturedDumps(midisys::Handle handle, std::int32_t interveningTime) {
  // A snapshot: the input thread may append meanwhile, and a dump is never seen half-way.
  const std::vector<SysexDump> dumps = sysexdumps::Snapshot();
  std::uint64_t total = 0;
  for (const SysexDump& dump : dumps) total += dump->size();
  // Lives until the function returns, so its destructor closes the progress even when the loop
  // breaks early.
  const LongSend send(total);
  for (const SysexDump& dump : dumps) {
    if (longsend::Stopping()) break;
    // The layer only reads an output buffer.
    SetOutputHeader(const_cast<std::uint8_t*>(dump->data()), dump->size());
    if (midisys::OutPrepareHeader(handle, &gOutputHeader) != midisys::kNoError) continue;
    if (midisys::OutLongMsg(handle, &gOutputHeader) != midisys::kNoError) {
      midisys::OutUnprepareHeader(handle, &gOutputHeader);
      continue;
    }
    WaitForLongMessage(handle, interveningTime);
  }
}

void WaitForLongMessage(midisys::Handle handle, std::int32_t interveningTime) {
  bool reset = false;
  // The unprepare call is both the poll and the release; any answer other than "still playing",
  // errors included, ends the loop.
  while (midisys::OutUnprepareHeader(handle, &gOutputHeader) == midisys::kStillPlaying) {
    if (interveningTime > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(interveningTime));
    else
      std::this_thread::yield();
    longsend::KeepAlive();
    // A reset hands the message back with what went out of it; the poll then ends.
    if (!reset && longsend::Stopping()) {
      midisys::OutReset(handle);
      reset = true;
    }
  }
  // Capped at the buffer length, and counted only inside a LongSend; after a reset this may be
  // less than the full message.
  if (gLongSend.depth > 0) longsend::Sent(std::min(gOutputHeader.bytesRecorded, gOutputHeader.bufferLength));
}

// ---- long sends ----

LongSend::LongSend(std::uint64_t totalBytes) {
  // The depth is compared before it grows, so only the outermost object sees 0 and resets the
  // counts.
  outer = gLongSend.depth++ == 0;
  if (outer) {
    gLongSend.stop = false;
    gLongSend.sent = 0;
    gLongSend.total = totalBytes;
    gLongSend.lastKeepAlive = std::chrono::steady_clock::now();
  }
}

LongSend::~LongSend() {
  if (--gLongSend.depth > 0) return;
  if (gLongSend.stop) {
    monitor::Append("Sending MIDI Output Data Not Finished\t" + std::to_string(gLongSend.sent) + " of " +
                    std::to_string(gLongSend.total) + " bytes sent");
    monitor::SelectLast();
  }
  // The depth is already 0 here, so a stop requested during this final call is ignored.
  ui::KeepAlive(gLongSend.sent, gLongSend.total, true);
  gLongSend.stop = false;
}

namespace longsend {

bool Running() { return gLongSend.depth > 0; }

void RequestStop() {
  if (gLongSend.depth > 0) gLongSend.stop = true;
}

bool Stopping() { return gLongSend.depth > 0 && gLongSend.stop; }

void Sent(std::uint64_t bytes) {
  gLongSend.sent += bytes;
  KeepAlive();
}

void KeepAlive() {
  if (gLongSend.depth == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - gLongSend.lastKeepAlive < std::chrono::milliseconds(kKeepAliveMs)) return;
  // Stored before the windows run, so a nested call made from there within the interval returns at
  // once.
  gLongSend.lastKeepAlive = now;
  ui::KeepAlive(gLongSend.sent, gLongSend.total, false);
}

// Sleeps in slices so that a stop is noticed early: 40 ms becomes roughly 15, 15 and 10.
void Pause(std::int32_t ms) {
  if (ms <= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until || Stopping()) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(kKeepAliveMs)));
    KeepAlive();
  }
}

// Both counts keep their last values after a send ends, until the next outermost LongSend starts.
std::uint64_t SentBytes() { return gLongSend.sent; }
std::uint64_t TotalBytes() { return gLongSend.total; }

}  // namespace longsend

}  // namespace midiio
