#pragma once
// A JACK client with one MIDI output port for end-to-end tests: plays the part of an
// instrument sending into one of our input ports.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class JackMidiSender {
 public:
  // Opens client `clientName` with the output port "out" on the current server.
  explicit JackMidiSender(const std::string& clientName);
  ~JackMidiSender();
  JackMidiSender(const JackMidiSender&) = delete;
  JackMidiSender& operator=(const JackMidiSender&) = delete;

  bool Ok() const;
  // Cycles the server has missed since the client opened (on a loaded machine a server
  // without realtime scheduling misses some, and the MIDI of a missed cycle is lost).
  int Xruns() const;
  std::string PortName() const;  // "client:out"
  // Queues a message for the next process cycles. With maxEventBytes > 0 a longer message
  // goes out as several events, the later ones continuing it (as a sysex split in transit).
  void Send(const std::vector<std::uint8_t>& bytes, std::size_t maxEventBytes = 0);
  // Sends `bytes` `count` times, one every `intervalFrames` frames from the next cycle on, each
  // at its own frame (a clock, say), after what Send queued before.
  void SendEvery(const std::vector<std::uint8_t>& bytes, int count, jack_nframes_t intervalFrames);
  // The same for a series of messages, one every `intervalFrames` frames.
  void SendSeries(const std::vector<std::vector<std::uint8_t>>& messages, jack_nframes_t intervalFrames);
  // At most this many queued events go out in one cycle (0, the default: as many as the
  // port buffer takes).
  void SetEventsPerCycle(std::size_t limit);
  // Waits until every queued event has been written to the port.
  bool WaitUntilSent(int timeoutMs);

 private:
  static int Process(jack_nframes_t frames, void* self);
  static int OnXrun(void* self);
  std::atomic<int> xruns_{0};
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> events_;
  std::size_t perCycle_ = 0;
  // The SendEvery series: what is left of it and the frame of its next event.
  std::vector<std::vector<std::uint8_t>> periodic_;
  std::size_t periodicNextIndex_ = 0;
  int periodicLeft_ = 0;
  jack_nframes_t periodicInterval_ = 0;
  bool periodicStarted_ = false;
  std::uint64_t periodicNext_ = 0;
};
