#pragma once
// State of the main window's controls that the logic reads or changes, and the note
// settings shared with the senders. The shell owns these records; the Qt layer shows them
// and writes user changes back through the window's operations.
//
// Values that the MIDI input and timer threads read are atomics; everything else is
// touched on the main thread only.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/colours.h"

struct ListBoxState {
  std::vector<std::string> items;
  int selected = -1;  // -1: no item selected
};

// Panel colours behind the play button.
constexpr std::uint32_t kPanelGrey = colour::kWindowGrey;
constexpr std::uint32_t kPanelGreen = colour::kGreen;
constexpr std::uint32_t kPanelRed = colour::kRed;

struct MainWindowState {
  ListBoxState midiIn;
  ListBoxState midiOut;
  int channelSpin = 0;                // 0..15
  int velocityScroll = 90;            // 0..127
  std::string velocityText = "90";
  std::string noteLabel = "0 = C-2";
  std::atomic<bool> cLink{false};     // read by the input handler
  std::atomic<bool> filter{false};    // read by the input handler
  bool inputLock = true;
  bool outputLock = true;
  bool syxSaveEnabled = false;
  bool syxShowEnabled = false;
  bool syxSendEnabled = false;
  std::string playButtonText = "Play Notes";
  std::uint32_t panelColour = kPanelGrey;
  int clientHeight = 380;
  bool voiceWindowVisible = false;
  // While Play Notes runs the windows ignore user input.
  bool inputBlocked = false;
};

struct NoteSettings {
  std::atomic<int> outputChannel{0};   // 0..15
  std::atomic<int> sendingChannel{0};  // copy of the output channel; C.Link and records change it
  std::atomic<int> velocity{90};       // 0..127
  std::atomic<int> soundingNote{63};
  int noteDuration = 100;              // ms, fixed
};

extern MainWindowState gMain;
extern NoteSettings gNotes;
// Id of the timer playing the file or the audition pattern; 0 while none plays.
extern std::atomic<std::uint32_t> gPlaybackTimerId;
// 1 ms ticks since playback of the list started.
extern std::atomic<std::int32_t> gPlaybackTicks;

// Puts every value above back to its start-up value (tests use this between cases).
void ResetShellState();
