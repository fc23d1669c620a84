#pragma once
// Module state that goes back to its start: between test cases, and (the release half) at
// shutdown. Each module registers its reset beside the state it defines, so the program's
// reset (`ResetProgramState`, app/) cannot pass over a new piece of state:
//
//   [[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kPlayback, &ResetPlayback);
//
// A rank orders the resets: higher ranks first, which is the floors from the top down (a
// module's reset may still use the modules below it). Main thread only.

namespace statereset {

// The ranks, from the top floor down.
enum Rank : int {
  kVoiceSender = 90,
  kPlayback = 80,
  kInputDecoder = 70,
  kKeyboard = 60,
  kTimerSlots = 50,
  kPorts = 45,
  kShellState = 30,
  kSelection = 25,
  kMonitorList = 20,
  kSettings = 15,
};
// The ranks of the release half: long-lived containers emptied, in this order.
enum ReleaseRank : int {
  kSysexDumps = 90,
  kRecordSteps = 80,
  kFileEvents = 70,
  kVoiceListFiles = 60,
  kVoiceList = 50,
  kAudition = 40,
  kLoadedFile = 30,
  kFigures = 20,
};

// Adds `reset`; always true (for a namespace-scope constant that runs it at start-up).
bool Register(Rank rank, void (*reset)());
bool RegisterRelease(ReleaseRank rank, void (*release)());

// Every registered reset, highest rank first (equal ranks in registration order).
void ResetAll();
// Every registered release, highest rank first.
void ReleaseAll();
// How many are registered (tests).
int RegisteredResets();
int RegisteredReleases();

}  // namespace statereset
