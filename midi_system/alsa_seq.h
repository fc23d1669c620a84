#pragma once
// Internal to the MIDI system layer: the ALSA sequencer ports of the rtmidi backend, through
// libasound. RtMidi lists them (and names them), but it hands a sysex to the sequencer as one
// event, which arrives cut or not at all past about 4 KiB, and it only prints an input
// overrun; these ports send sysex in parts paced to what the receiver takes, and tell of
// input that was lost.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "midi_system/midi_system.h"

namespace midisys::alsaseq {

struct Address {
  int client = -1;
  int port = -1;
};

// The client:port numbers at the end of a raw ALSA port name ("Synth:Synth MIDI 1 20:0").
bool ParseAddress(const std::string& raw, Address& address);

// Sysex goes out as events of this many bytes: every client and pool takes them whole.
constexpr std::size_t kPartBytes = 256;
// How far a long message may run ahead of its slowest receiver (a software receiver's queue
// in the sequencer, or the 4 KiB buffer of a card's raw MIDI port): half of what the smallest
// of them holds.
constexpr std::size_t kAheadBytes = 2048;

class Output {
 public:
  // Opens a client of the sequencer with one port and connects it to `to`.
  static std::unique_ptr<Output> Open(const std::string& clientName, const std::string& portName, Address to,
                                      Result& result);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Result SendShort(const std::uint8_t* bytes, std::size_t size);
  // Sends bytes of a sysex in parts of kPartBytes, each once every receiver has room for it;
  // stops when stop(context) says so, when the port it was connected to left, or when a
  // receiver took nothing for a long time. Answers how many bytes were handed over.
  std::size_t SendLong(const std::uint8_t* bytes, std::size_t size, bool (*stop)(const void*), const void* context,
                       Result& result);

 private:
  struct Impl;
  explicit Output(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Input {
 public:
  // Whole messages (a sysex from F0 to F7), and input the sequencer dropped because it came
  // faster than it was read; both called on the input's own thread.
  using Deliver = void (*)(void* user, const std::uint8_t* bytes, std::size_t size);
  using Lost = void (*)(void* user);

  static std::unique_ptr<Input> Open(const std::string& clientName, const std::string& portName, Address from,
                                     Deliver deliver, Lost lost, void* user, Result& result);
  // Stops the input's thread.
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

 private:
  struct Impl;
  explicit Input(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace midisys::alsaseq
