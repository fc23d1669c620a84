#pragma once
// A JACK client with one MIDI input port for end-to-end tests: plays the part of an
// instrument that takes everything our output sends, as fast as JACK delivers it. Unlike
// jack_midi_dump it keeps up with any amount (its store is allocated up front; the process
// callback only copies), so what it lacks was never delivered.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class JackMidiReceiver {
 public:
  // Opens client `clientName` with the input port `portName` on the current server.
  explicit JackMidiReceiver(const std::string& clientName, const std::string& portName = "in",
                            std::size_t capacityBytes = std::size_t{16} << 20,
                            std::size_t capacityEvents = std::size_t{1} << 18);
  ~JackMidiReceiver();
  JackMidiReceiver(const JackMidiReceiver&) = delete;
  JackMidiReceiver& operator=(const JackMidiReceiver&) = delete;

  bool Ok() const;
  // Cycles the server has missed since the client opened (on a loaded machine a server
  // without realtime scheduling misses some, and the MIDI of a missed cycle is lost), and
  // cycles whose start frame did not follow the one before (their stamps are off).
  int Xruns() const;
  std::string PortName() const;  // "client:port"
  std::size_t EventCount() const;
  std::size_t ByteCount() const;
  // True when an event did not fit the store (the test must then not trust the rest).
  bool Overflowed() const;
  // The events so far, each as JACK delivered it, and their absolute frame times.
  std::vector<std::vector<std::uint8_t>> Events() const;
  std::vector<std::uint64_t> Frames() const;
  // Each event's frame within its cycle.
  std::vector<std::uint32_t> CycleOffsets() const;
  // All bytes so far, joined.
  std::vector<std::uint8_t> Bytes() const;
  // Both give up early when nothing has come for a second.
  bool WaitForEvents(std::size_t count, int timeoutMs) const;
  bool WaitForBytes(std::size_t count, int timeoutMs) const;
  // Forgets everything received so far (no cycle may run meanwhile: call it while nothing is sent).
  void Clear();

 private:
  struct Entry {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint64_t frame;
    std::uint32_t cycleOffset;
  };
  static int Process(jack_nframes_t frames, void* self);
  static int OnXrun(void* self);
  std::atomic<int> xruns_{0};
  bool cycleSeen_ = false;  // the process thread's
  jack_nframes_t lastCycleStart_ = 0;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::vector<std::uint8_t> store_;
  std::vector<Entry> entries_;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<bool> overflow_{false};
};
