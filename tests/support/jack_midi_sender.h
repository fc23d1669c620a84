#pragma once
// A JACK MIDI source inside the test process: one JACK client with one output port, for
// sending messages into the program's input port in end-to-end tests. Create it after the
// JackServer, which points this process's clients at the private server.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RtMidiOut;

class JackMidiSender {
 public:
  explicit JackMidiSender(const std::string& clientName);
  ~JackMidiSender();
  JackMidiSender(const JackMidiSender&) = delete;
  JackMidiSender& operator=(const JackMidiSender&) = delete;

  bool Ready() const { return out_ != nullptr; }
  // Full JACK name of the output port ("client:out").
  const std::string& PortName() const { return portName_; }
  // One JACK MIDI event.
  bool Send(const std::vector<std::uint8_t>& message);
  // A message too long for one period's MIDI buffer, as consecutive events of at most
  // `piece` bytes, `pauseMs` apart so that a period never holds more than a few of them.
  bool SendInPieces(const std::vector<std::uint8_t>& message, std::size_t piece, int pauseMs);

 private:
  std::unique_ptr<RtMidiOut> out_;
  std::string portName_;
};
