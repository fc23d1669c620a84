#pragma once
// The monitor for terminals and scripts, on the real MIDI ports (the backend of the
// start-up rule, "auto", or the one named with --midi-backend), without a window:
//
//   ornavek --monitor [IN-PORT-NAME] [--thru OUT-PORT-NAME]
//     opens the input port of that name (the first listed one when no name is given) and,
//     with --thru, the output port of that name, as clicks on the port lists would, and
//     writes every line the monitor list gets (the port lines too) to `out`, one per line
//     with its tabs, LF after each, as they come, until SIGINT or SIGTERM (or
//     RequestMonitorStop); then it closes the ports and writes their lines. The lists follow
//     the system as in the window: a port that goes away and comes back is opened again.
//     Exit code 0; 1 when a named port is not listed or a port does not open, or when no
//     MIDI server runs (said so on `err`); 2 with a usage line on `err` for arguments it
//     cannot use.
//   ornavek --list-ports
//     writes "in\t" + name for every input port, then "out\t" + name for every output port;
//     exit code 0; with no MIDI server it says so on `err` and exits 1.
//
// Boxes go to `err` as "TITLE: text", never to `out`. The settings are read (the sysex
// buffer size) but never written.

#include <cstdio>
#include <string>
#include <vector>

// True when the arguments (without the program name) ask for one of the two.
bool IsHeadlessMonitorCommand(const std::vector<std::string>& args);
int RunHeadlessMonitor(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// Ends a running --monitor as SIGINT does. Async-signal-safe; any thread.
void RequestMonitorStop();
// The backend the two use ("auto" until set).
void SetHeadlessMidiBackend(const std::string& name);
