#pragma once
// The readable lines of a MIDI file listing: one line per event (several for a long sysex),
// written while the reader walks the tracks. Channel-message lines carry the event's tick
// time as their value; every other line carries none.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace smf {

// Where listing lines go: the monitor list, standard output, or nowhere (fuzzing).
struct ListingSink {
  void (*addLine)(void* user, std::string_view text, std::int32_t value, bool hasValue) = nullptr;
  void* user = nullptr;
  // When set, channel messages come here as their bytes instead of as a text line (the
  // monitor list keeps them so and draws them with ChannelMessageText when shown).
  void (*addChannelMessage)(void* user, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                            std::int32_t time) = nullptr;
};

// Room a channel-message line needs in ChannelMessageText's buffer.
constexpr std::size_t kChannelLineRoom = 192;
// The listing line of a channel message (status 0x80..0xEF), written to `out`, which has
// room for kChannelLineRoom bytes; returns its length (0 for any other status).
std::size_t ChannelMessageText(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, char* out);

inline void AddListingLine(const ListingSink& sink, std::string_view text) { sink.addLine(sink.user, text, 0, false); }

// Status 0x80..0xEF with its data bytes (data2 is 0 for program change and channel pressure).
void ListChannelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time,
                        const ListingSink& sink);
// A meta event (status 0xFF) of `type` with its data bytes.
void ListMetaEvent(std::uint8_t type, std::span<const std::uint8_t> data, const ListingSink& sink);
// A sysex event: its bytes from the 0xF0 status on (status, length quantity, data).
void ListSysexEvent(std::span<const std::uint8_t> eventBytes, const ListingSink& sink);
// A sysex continuation (status 0xF7) with its data bytes.
void ListSysexContinuation(std::span<const std::uint8_t> data, const ListingSink& sink);

// The text of a text-carrying event: its bytes up to the first zero byte, read as
// Windows-1252 and returned as UTF-8; a carriage return or line feed becomes a blank.
std::string EventText(std::span<const std::uint8_t> data);

}  // namespace smf
