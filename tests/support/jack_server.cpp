#include "support/jack_server.h"

#include "midi_system/midi_system.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> gServerCount{0};

// Sends `signal` and gives the child up to `graceMs` to go; true when it has.
bool SignalAndWait(int pid, int signal, int graceMs) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return true;
  kill(pid, signal);
  auto until = Clock::now() + std::chrono::milliseconds(graceMs);
  while (Clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Ends a child with `first`, then SIGKILL when it does not go within `graceMs`.
void EndChild(int pid, int first, int graceMs) {
  if (pid <= 0) return;
  if (SignalAndWait(pid, first, graceMs)) return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// argv as the exec family wants it; the strings must outlive the call.
std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// A short-lived client of the test's server for port queries and connections, under a name
// of its own so that queries from several threads do not collide.
jack_client_t* OpenUniqueQueryClient() {
  static std::atomic<int> counter{0};
  std::string name = "ornavek-q" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  jack_status_t status{};
  return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

void Quiet(const char*) {}
void ToStderr(const char* message) { fprintf(stderr, "%s\n", message); }

bool IsHexByte(const std::string& token) {
  return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
         std::isxdigit(static_cast<unsigned char>(token[1]));
}

// One line of jack_midi_dump: "<time>: <hex bytes> [description]". False for other lines.
bool ParseDumpLine(const std::string& line, std::int64_t& time, std::vector<std::uint8_t>& bytes) {
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::string head = line.substr(0, colon);
  std::size_t first = head.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  head = head.substr(first);
  for (char c : head) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  std::istringstream rest(line.substr(colon + 1));
  std::string token;
  bytes.clear();
  while (rest >> token && IsHexByte(token)) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
  if (bytes.empty()) return false;
  time = std::stoll(head);
  return true;
}

// ORNAVEK_E2E_SERVER=pipewire: the servers are private headless PipeWire daemons, and the
// test program runs under pw-jack (tests/pipewire/pipewire_e2e.sh), so that every JACK
// client of the tests, ours and the peers, is PipeWire's.
bool PipeWireServers() {
  const char* server = getenv("ORNAVEK_E2E_SERVER");
  return server != nullptr && std::string(server) == "pipewire";
}

// Starts jackd under `name` (or a PipeWire daemon in a runtime folder of that name, which
// this process and its children then use), its output going to `log`; the PID or -1.
int StartJackd(const std::string& name, int periodFrames, const std::string& log) {
  std::vector<std::string> args = {
      "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", std::to_string(periodFrames)};
  if (PipeWireServers()) {
    const std::string runtime = "/tmp/" + name + "-run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    args = {"pipewire"};
  }
  std::vector<char*> argv = ArgvOf(args);
  int pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

bool LogSays(const std::string& log, const std::string& text) {
  int fd = open(log.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::string content;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  return content.find(text) != std::string::npos;
}

}  // namespace

JackServer::JackServer(int periodFrames) : period_(periodFrames) {
  name_ = "ornavek-test-" + std::to_string(getpid()) + "-" + std::to_string(gServerCount++);
  log_ = "/tmp/" + name_ + ".log";
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  // A client whose server is gone must fail, not start a default server of its own.
  setenv("JACK_NO_START_SERVER", "1", 1);
  midisys::SetClientName(UniqueJackName("ORNAVEK"));
  Start();
}

void JackServer::Start() {
  const std::string& log = log_;
  const int periodFrames = period_;
  // libjack complains on stderr about every attempt before the server is up.
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  pid_ = StartJackd(name_, periodFrames, log);
  auto until = Clock::now() + std::chrono::seconds(20);
  while (pid_ > 0 && Clock::now() < until) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // JACK runs at most a few servers at a time; tests running side by side (ours and
      // other programs') may have taken them all for a moment.
      if (!LogSays(log, "Too many servers")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + getpid() % 100));
      pid_ = StartJackd(name_, periodFrames, log);
      continue;
    }
    if (jack_client_t* client = OpenUniqueQueryClient()) {
      jack_client_close(client);
      // PipeWire's cycle (quantum) is the period asked for.
      if (PipeWireServers()) {
        const std::string quantum = "pw-metadata -n settings 0 clock.force-quantum " + std::to_string(periodFrames) +
                                    " >/dev/null 2>&1";
        if (std::system(quantum.c_str()) != 0) fprintf(stderr, "pw-metadata did not set the quantum\n");
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  jack_set_error_function(ToStderr);
}

JackServer::~JackServer() {
  Resume();
  if (pid_ > 0) EndChild(pid_, SIGTERM, 3000);
  midisys::SetClientName("");
  const char* current = getenv("JACK_DEFAULT_SERVER");
  if (current != nullptr && name_ == current) unsetenv("JACK_DEFAULT_SERVER");
}

void JackServer::Pause() {
  if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void JackServer::Resume() {
  if (pid_ > 0 && paused_) kill(pid_, SIGCONT);
  paused_ = false;
}

void JackServer::Stop() {
  Resume();
  if (pid_ > 0) EndChild(pid_, SIGTERM, 3000);
  pid_ = -1;
}

void JackServer::Kill() {
  if (pid_ > 0) EndChild(pid_, SIGKILL, 3000);
  pid_ = -1;
}

bool JackServer::Restart() {
  if (pid_ > 0) return Running();
  Start();
  return Running();
}

bool JackServer::Running() const {
  if (pid_ <= 0) return false;
  int status = 0;
  return waitpid(pid_, &status, WNOHANG) == 0;
}

const std::string& JackServer::Name() const { return name_; }
int JackServer::PeriodFrames() const { return period_; }
double JackServer::PeriodMs() const { return period_ * 1000.0 / 48000.0; }

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Through stdbuf, so that a tool printing to a pipe is seen line by line while it runs.
  std::vector<std::string> args = {"stdbuf", "-oL"};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> execArgv = ArgvOf(args);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    execvp(execArgv[0], execArgv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  outFd_ = fds[0];
  fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  Stop();
  if (outFd_ >= 0) close(outFd_);
}

bool ChildProcess::Started() const { return pid_ > 0; }
int ChildProcess::Pid() const { return pid_; }

void ChildProcess::Drain() {
  if (outFd_ < 0) return;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(outFd_, chunk, sizeof chunk);
    if (got > 0) {
      output_.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
}

std::string ChildProcess::Output() {
  Drain();
  return output_;
}

bool ChildProcess::WaitForOutput(const std::string& needle, int timeoutMs) {
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Drain();
    if (output_.find(needle) != std::string::npos) return true;
    if (Clock::now() >= until) return false;
    pollfd wait{outFd_, POLLIN, 0};
    poll(&wait, 1, 10);
  }
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Drain();
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      Drain();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  // The JACK example tools close their client on SIGINT (and SIGHUP) only; killed by SIGTERM
  // they leave the server waiting for a client that is gone.
  EndChild(pid_, SIGINT, 2000);
  pid_ = -1;
  Drain();
}

std::string UniqueJackName(const std::string& base) { return base + "-" + std::to_string(getpid()); }

bool JackConnect(const std::string& from, const std::string& to) {
  jack_client_t* client = OpenUniqueQueryClient();
  if (client == nullptr) return false;
  int result = jack_connect(client, from.c_str(), to.c_str());
  jack_client_close(client);
  return result == 0 || result == EEXIST;
}

namespace {

std::vector<std::string> PortsOf(jack_client_t* client, const std::string& pattern) {
  std::vector<std::string> names;
  if (const char** ports = jack_get_ports(client, nullptr, nullptr, 0)) {
    for (const char** port = ports; *port != nullptr; ++port) {
      std::string name = *port;
      if (name.find(pattern) != std::string::npos) names.push_back(name);
    }
    jack_free(ports);
  }
  return names;
}

}  // namespace

std::vector<std::string> JackPorts(const std::string& pattern) {
  jack_client_t* client = OpenUniqueQueryClient();
  if (client == nullptr) return {};
  std::vector<std::string> names = PortsOf(client, pattern);
  jack_client_close(client);
  return names;
}

// One client for the whole wait: libjack has been seen to hang in jack_client_close when
// clients are opened and closed in quick succession.
bool WaitForJackPort(const std::string& pattern, int timeoutMs) {
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  jack_client_t* client = OpenUniqueQueryClient();
  if (client == nullptr) return false;
  bool found = false;
  for (;;) {
    found = !PortsOf(client, pattern).empty();
    if (found || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  jack_client_close(client);
  return found;
}

std::vector<std::string> JackConnections(const std::string& name) {
  std::vector<std::string> names;
  jack_client_t* client = OpenUniqueQueryClient();
  if (client == nullptr) return names;
  if (jack_port_t* port = jack_port_by_name(client, name.c_str())) {
    if (const char** connections = jack_port_get_all_connections(client, port)) {
      for (const char** c = connections; *c != nullptr; ++c) names.emplace_back(*c);
      jack_free(connections);
    }
  }
  jack_client_close(client);
  std::sort(names.begin(), names.end());
  return names;
}

int E2eRepeats(int ciCount) {
  const char* factor = getenv("ORNAVEK_E2E_REPEAT");
  const int k = factor != nullptr ? std::atoi(factor) : 1;
  return k > 1 ? ciCount * k : ciCount;
}

std::vector<std::vector<std::uint8_t>> ParseMidiDump(const std::string& output) {
  std::vector<std::vector<std::uint8_t>> messages;
  std::istringstream lines(output);
  std::string line;
  std::int64_t time = 0;
  std::vector<std::uint8_t> bytes;
  while (std::getline(lines, line)) {
    if (ParseDumpLine(line, time, bytes)) messages.push_back(bytes);
  }
  return messages;
}

std::vector<std::int64_t> ParseMidiDumpTimes(const std::string& output) {
  std::vector<std::int64_t> times;
  std::istringstream lines(output);
  std::string line;
  std::int64_t time = 0;
  std::vector<std::uint8_t> bytes;
  while (std::getline(lines, line)) {
    if (ParseDumpLine(line, time, bytes)) times.push_back(time);
  }
  return times;
}
