#include "app/headless_monitor.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

#include "app/startup.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/sysex_dumps.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "midi_system/midi_system.h"

namespace {

constexpr const char* kUsage = "usage: ornavek --monitor [IN-PORT-NAME] [--thru OUT-PORT-NAME] | --list-ports\n";
// Printed lines are taken out of the monitor list once this many have gathered.
constexpr std::size_t kPrintedLimit = 4096;
constexpr auto kPollPeriod = std::chrono::milliseconds(2);

std::atomic<bool> gStop{false};
std::string gBackend = "auto";
constexpr const char* kNoServer =
    "ornavek: no MIDI server runs (no JACK or PipeWire server answers, and there is no ALSA sequencer)\n";
// The signal handler stores to this flag, and an atomic that used a lock inside could deadlock
// there.
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int) { RequestMonitorStop(); }

struct MonitorArgs {
  bool ok = false;
  std::string input;  // empty: the first listed input port
  std::string thru;   // empty: no output
};

// Starts at 1 because args[0] is the command. Every early return leaves ok false. "--monitor A
// --thru B" gives input A and thru B, in either order; a second bare name, an unknown option or an
// empty name is refused.
MonitorArgs ParseMonitorArgs(const std::vector<std::string>& args) {
  MonitorArgs parsed;
  bool haveInput = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--thru") {
      // A filled thru marks a repeated option; this works because empty names are refused here.
      if (i + 1 >= args.size() || args[i + 1].empty() || !parsed.thru.empty()) return parsed;
      parsed.thru = args[++i];
    } else if (args[i].rfind("--", 0) == 0 || haveInput || args[i].empty()) {
      return parsed;
    } else {
      parsed.input = args[i];
      haveInput = true;
    }
  }
  parsed.ok = true;
  return parsed;
}

// With duplicate names the first one wins; -1 means the name is not listed.
int IndexOf(const ListBoxState& list, const std::string& name) {
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (list.items[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The real ports, the hooks, the settings (read only) and both lists, as start-up has them.
void PrepareHeadless(std::FILE* err) {
  ui::Dialogs().messageBox = [err](const std::string& title, const std::string& text, ui::Icon) {
    std::fprintf(err, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(err);
  };
  midisys::SelectBackend(gBackend);
  InstallProgramHooks();
  ReadSettingsOrFirstRun();
  midiio::gPortOptions.inputLock = gSettings.InputLock();
  midiio::gPortOptions.outputLock = gSettings.OutputLock();
  midiio::ListInputPorts(midiio::gInputPorts);
  midiio::ListOutputPorts(midiio::gOutputPorts);
}

// Writes the monitor lines from `printed` on; takes printed lines out of the list now and
// then, so that a monitor left running for days does not grow. False (errno set) when
// standard output takes no more: a reader that went away (`| head -1`) or a failed write.
bool PrintNewLines(std::FILE* out, std::size_t& printed) {
  ui::RunPostedWork();
  monitor::ApplyInbox();
  const std::size_t count = monitor::Count();
  errno = 0;
  for (; printed < count; ++printed) {
    const std::string_view text = monitor::Text(printed);
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fputc('\n', out) == EOF) break;
  }
  if (std::fflush(out) != 0 || std::ferror(out)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  // Nothing here shows, saves or sends captured dumps: let them go as they come.
  if (sysexdumps::Count() != 0) sysexdumps::Clear();
  if (printed < kPrintedLimit) return true;
  // Lines that came in since the count above stay: only the first `printed` go.
  std::size_t seen = 0;
  const std::size_t removed = monitor::RemoveIf(
      [&](std::string_view, std::int32_t, bool, bool) { return seen++ < printed; });
  printed -= removed;
  return true;
}

// A closed pipe ends the monitor as it ends other tools (exit 0); any other failed write is
// an error with its reason.
int OutputFailed(int error, std::FILE* err) {
  if (midiio::gInputHandle != 0) midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
  if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  ShutDown();
  if (error == EPIPE) return 0;
  std::fprintf(err, "ornavek: cannot write the standard output: %s\n", std::strerror(error));
  std::fflush(err);
  return 1;
}

int ListPorts(std::FILE* out) {
  for (const std::string& name : midiio::gInputPorts.items) std::fprintf(out, "in\t%s\n", name.c_str());
  for (const std::string& name : midiio::gOutputPorts.items) std::fprintf(out, "out\t%s\n", name.c_str());
  std::fflush(out);
  return 0;
}

}  // namespace

bool IsHeadlessMonitorCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "--monitor" || args[0] == "--list-ports");
}

void RequestMonitorStop() { gStop.store(true); }

void SetHeadlessMidiBackend(const std::string& name) { gBackend = name; }

int RunHeadlessMonitor(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const bool list = args[0] == "--list-ports";
  MonitorArgs parsed;
  if (list) {
    parsed.ok = args.size() == 1;
  } else {
    parsed = ParseMonitorArgs(args);
  }
  if (!parsed.ok) {
    std::fputs(kUsage, err);
    return 2;
  }
  gStop.store(false);
  PrepareHeadless(err);
  const bool server = midisys::MidiServerAnswers();
  if (list) {
    const int code = server ? ListPorts(out) : 1;
    if (!server) std::fputs(kNoServer, err);
    ShutDown();
    return code;
  }

  const int input = parsed.input.empty() ? (midiio::gInputPorts.items.empty() ? -1 : 0)
                                         : IndexOf(midiio::gInputPorts, parsed.input);
  const int output = parsed.thru.empty() ? -1 : IndexOf(midiio::gOutputPorts, parsed.thru);
  if (input < 0 || (!parsed.thru.empty() && output < 0)) {
    if (!server) {
      std::fputs(kNoServer, err);
    } else if (input < 0 && parsed.input.empty()) {
      std::fputs("ornavek: no MIDI input port\n", err);
    }
    if (server && input < 0 && !parsed.input.empty())
      std::fprintf(err, "ornavek: no MIDI input port \"%s\"\n", parsed.input.c_str());
    if (server && !parsed.thru.empty() && output < 0)
      std::fprintf(err, "ornavek: no MIDI output port \"%s\"\n", parsed.thru.c_str());
    ShutDown();
    return 1;
  }
  std::size_t printed = 0;
  // A write to a pipe whose reader has gone then fails with EPIPE, which ends the monitor,
  // rather than killing it (or, where libjack's threads leave SIGPIPE blocked, being lost).
  struct sigaction ignore = {};
  struct sigaction oldPipe = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  struct PipeRestore {
    struct sigaction& old;
    ~PipeRestore() { sigaction(SIGPIPE, &old, nullptr); }
  } restore{oldPipe};
  if (output >= 0) {
    midiio::gOutputPorts.selected = output;
    midiio::OpenOutputPort(output);
  }
  midiio::gInputPorts.selected = input;
  midiio::OpenInputPort(input);
  if (!PrintNewLines(out, printed)) return OutputFailed(errno, err);
  if (midiio::gInputHandle == 0 || (output >= 0 && midiio::gOutputHandle == 0)) {
    ShutDown();
    PrintNewLines(out, printed);
    return 1;
  }

  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt = {};
  struct sigaction oldTerm = {};
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  bool written = true;
  while (!gStop.load() && (written = PrintNewLines(out, printed))) std::this_thread::sleep_for(kPollPeriod);
  const int error = errno;
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (!written) return OutputFailed(error, err);
  PrintNewLines(out, printed);
  // The close lines come last.
  if (midiio::gInputHandle != 0) midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
  if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  PrintNewLines(out, printed);
  ShutDown();
  return 0;
}
