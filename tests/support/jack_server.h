#pragma once
// A private JACK server for end-to-end tests (dummy driver, no sound hardware), and child
// processes of the JACK example tools that talk to it.
#include <cstdint>
#include <string>
#include <vector>

class JackServer {
 public:
  // Starts `jackd -n <unique name> -d dummy -r 48000 -p <period>` and points this
  // process's JACK clients (RtMidi's too) at it through JACK_DEFAULT_SERVER. The MIDI layer's
  // clients are named UniqueJackName("ORNAVEK") meanwhile.
  explicit JackServer(int periodFrames = 256);
  ~JackServer();  // stops it by its PID
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool Running() const;
  // Ends the server now, as when it quits under a running program.
  void Stop();
  // Kills it (SIGKILL), as when it crashes: it says goodbye to nobody.
  void Kill();
  // Stops it (SIGSTOP) and lets it go on (SIGCONT): a server that does not answer.
  void Pause();
  void Resume();
  // Starts it again under the same name (after Stop or Kill); true when it answers.
  bool Restart();
  const std::string& Name() const;
  int PeriodFrames() const;
  double PeriodMs() const;

 private:
  void Start();

  std::string name_;
  std::string log_;
  int period_;
  int pid_ = -1;
  bool paused_ = false;
};

// A child process (jack_midi_dump, a sender, ...) with its standard output captured.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();  // SIGINT, then SIGKILL
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  int Pid() const;
  std::string Output();  // everything printed so far
  bool WaitForOutput(const std::string& needle, int timeoutMs);
  int Wait(int timeoutMs);  // exit code, -1 on time-out
  void Stop();

 private:
  int pid_ = -1;
  int outFd_ = -1;
  std::string output_;
  void Drain();
};

// `base` made unique to this process ("base-<pid>"), for JACK client names: clients of one
// name on different servers share a socket path, so tests running side by side must not
// use the same names.
std::string UniqueJackName(const std::string& base);

// Connects two JACK ports by their full names; true when connected.
bool JackConnect(const std::string& from, const std::string& to);
// Full names of the JACK ports whose names contain `pattern`.
std::vector<std::string> JackPorts(const std::string& pattern = "");
// Waits until a port containing `pattern` exists.
bool WaitForJackPort(const std::string& pattern, int timeoutMs);
// Full names of the ports connected to the port `name`, sorted.
std::vector<std::string> JackConnections(const std::string& name);

// How many times a repeated end-to-end case runs: `ciCount`, times ORNAVEK_E2E_REPEAT when
// that is set to a number above 1 (for long runs by hand).
int E2eRepeats(int ciCount);
// The MIDI messages in jack_midi_dump's output, in order.
std::vector<std::vector<std::uint8_t>> ParseMidiDump(const std::string& output);
// Each message's time in frames, as jack_midi_dump prints it (same order).
std::vector<std::int64_t> ParseMidiDumpTimes(const std::string& output);
