/*
 * Sends MIDI on two paths: a short message goes straight to the output handle held at that moment,
 * while a sysex block goes through one shared header. Each block follows the same order: fill the
 * header, prepare it, send it, then poll until the layer lets it be unprepared. The shared header
 * and the memory it points to must stay untouched until that poll ends, so long sends may not
 * overlap. A typed sysex text reports its failures in a box, whereas captured dumps are skipped
 * without one.
 */
#include "midi_io/sending.h"

#include <chrono>
#include <iterator>
#include <span>
#include <thread>

#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "base/sysex_dumps.h"
#include "midi_system/code_text.h"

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

// The table's wording wins; a code without a row falls back to ShowMidiError, which gets the code
// itself.
void ShowSendError(std::span<const CodeText> table, midisys::Result code) {
  std::string_view fixed = midisys::FindCodeText(table, code);
  if (fixed.empty()) {
    ShowMidiError("MIDI OUT ERROR", code, false);
    return;
  }
  ShowPortBox("MIDI OUT ERROR", std::string(fixed));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Call this only when the previous message has been unprepared, since it wipes every field,
// including whatever state the layer left there.
void SetOutputHeader(std::uint8_t* data, std::size_t length) {
  gOutputHeader = {};
  gOutputHeader.data = data;
  gOutputHeader.bufferLength = static_cast<std::uint32_t>(length);
  gOutputHeader.flags = 0;
}

}  // namespace

void SendShortMessage(std::uint32_t word) {
  // Loaded once, so the handle tested is the handle used even if another thread changes it in
  // between.
  midisys::Handle handle = gOutputHandle.load();
  if (handle != 0) midisys::OutShortMsg(handle, word);
}

std::vector<std::uint8_t> ParseSysexText(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != ' ') compact.push_back(c);
  // The division rounds down: "F0 7" becomes "F07" and gives one byte, 0xF0. Only spaces were
  // removed, so a tab or line break still fills half a pair.
  std::vector<std::uint8_t> bytes(compact.size() / 2);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    int high = HexDigit(compact[2 * k]);
    if (high < 0) continue;  // stays 0
    int low = HexDigit(compact[2 * k + 1]);
    // A bad second digit leaves the first as the whole value: "4G" gives 4, not 0x40, while "G4"
    // gives 0.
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
    // The wait below is skipped on this path, so the prepared header has to be released here.
    midisys::OutUnprepareHeader(handle, &gOutputHeader);
    return 0;
  }
  // Must finish before the function returns, because the header points into the local block.
  WaitForLongMessage(handle, interveningTime);
  return 1;
}

void SendCapturedDumps(midisys::Handle handle, std::int32_t interveningTime) {
  // A snapshot: the input thread may append meanwhile, and a dump is never seen half-way.
  for (const SysexDump& dump : sysexdumps::Snapshot()) {
    // The layer only reads an output buffer.
    SetOutputHeader(const_cast<std::uint8_t*>(dump->data()), dump->size());
    // Nothing was prepared, so there is nothing to undo before the next dump.
    if (midisys::OutPrepareHeader(handle, &gOutputHeader) != midisys::kNoError) continue;
    if (midisys::OutLongMsg(handle, &gOutputHeader) != midisys::kNoError) {
      midisys::OutUnprepareHeader(handle, &gOutputHeader);
      continue;
    }
    WaitForLongMessage(handle, interveningTime);
  }
}

void WaitForLongMessage(midisys::Handle handle, std::int32_t interveningTime) {
  // The successful poll is also the release, so callers don't unprepare again. Any other error
  // ends the loop too.
  while (midisys::OutUnprepareHeader(handle, &gOutputHeader) == midisys::kStillPlaying) {
    if (interveningTime > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(interveningTime));
    else
      std::this_thread::yield();
  }
}
