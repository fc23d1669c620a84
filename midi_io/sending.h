#pragma once
// Everything the program sends leaves through the output port: short message words and
// system-exclusive long messages.

#include <cstdint>
#include <string>

#include "midi_io/midi_system.h"

constexpr std::uint32_t ShortMessageWord(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return std::uint32_t(status) + std::uint32_t(data1) * 256u + std::uint32_t(data2) * 65536u;
}

// Sends one short message on the output handle held now; nothing when none is open.
void SendShortMessage(std::uint32_t word);

int SendSysexText(midisys::Handle handle, const std::string& text, std::int32_t interveningTime);
void SendCapturedDumps(midisys::Handle handle, std::int32_t interveningTime);
void WaitForLongMessage(midisys::Handle handle, std::int32_t interveningTime);
