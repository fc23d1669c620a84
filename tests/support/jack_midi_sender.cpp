#include "support/jack_midi_sender.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
// RtMidi prints warnings to stderr unless a callback takes them.
void QuietErrors(RtMidiError::Type, const std::string&, void*) {}
}  // namespace

JackMidiSender::JackMidiSender(const std::string& clientName) {
  try {
    auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, clientName);
    out->setErrorCallback(QuietErrors, nullptr);
    out->openVirtualPort("out");
    out_ = std::move(out);
    portName_ = clientName + ":out";
  } catch (const RtMidiError&) {
    out_.reset();
  }
}

JackMidiSender::~JackMidiSender() = default;

bool JackMidiSender::Send(const std::vector<std::uint8_t>& message) {
  if (!out_) return false;
  try {
    out_->sendMessage(message.data(), message.size());
  } catch (const RtMidiError&) {
    return false;
  }
  return true;
}

bool JackMidiSender::SendInPieces(const std::vector<std::uint8_t>& message, std::size_t piece, int pauseMs) {
  for (std::size_t at = 0; at < message.size(); at += piece) {
    std::size_t n = std::min(piece, message.size() - at);
    if (!Send(std::vector<std::uint8_t>(message.begin() + static_cast<std::ptrdiff_t>(at),
                                        message.begin() + static_cast<std::ptrdiff_t>(at + n))))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}
