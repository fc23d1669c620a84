// The program's MIDI thru for the thru latency benchmark: opens the input and the output port
// named on the command line through the port layer with the chosen backend (jack, the
// default, or rtmidi), exactly as a click on the port lists does, so every incoming message
// takes the decoder's path (line, thru from the callback thread). The main thread keeps doing
// its chores (posted work, and emptying the monitor list so that it does not grow without
// bound) until SIGINT or SIGTERM.
//
//   thru_ports [--backend jack|rtmidi] INPUT-PORT-NAME OUTPUT-PORT-NAME
//     e.g. "latency:out" "latency:in" on JACK

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/startup.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/ui_seam.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

int IndexOf(const ListBoxState& list, const std::string& name) {
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (list.items[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string backend = "jack";
  if (argc == 5 && std::string(argv[1]) == "--backend") {
    backend = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 3 || (backend != "jack" && backend != "rtmidi")) {
    std::fprintf(stderr, "usage: thru_ports [--backend jack|rtmidi] INPUT-PORT-NAME OUTPUT-PORT-NAME\n");
    return 2;
  }
  ui::Dialogs().messageBox = [](const std::string& title, const std::string& text, ui::Icon) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  };
  // The input handler of an opened port comes through the hooks, as in the program.
  InstallProgramHooks();
  midisys::SelectBackend(backend);
  gSettings.SetSysexBufferSize(1024);
  ListInputPorts(gInputPorts);
  ListOutputPorts(gOutputPorts);
  int input = IndexOf(gInputPorts, argv[1]);
  int output = IndexOf(gOutputPorts, argv[2]);
  if (input < 0 || output < 0) {
    std::fprintf(stderr, "thru_ports: no input port \"%s\" or no output port \"%s\"\n", argv[1], argv[2]);
    return 1;
  }
  gOutputPorts.selected = output;
  OpenOutputPort(output);
  gInputPorts.selected = input;
  OpenInputPort(input);
  if (gInputHandle == 0 || gOutputHandle == 0) return 1;

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::printf("ready\n");
  std::fflush(stdout);
  while (gStop == 0) {
    ui::RunPostedWork();
    monitor::Clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  gInputHandle = CloseInputPort(gInputHandle);
  gOutputHandle = ReleaseOutputPort(gOutputHandle);
  return 0;
}
