#pragma once
// State of the voice window's controls that the logic reads or changes, and the note
// settings shared with the senders. The shell owns these records; the Qt layer shows them
// and writes user changes back through the window's operations.
//
// Values that the MIDI input and timer threads read are atomics; everything else is
// touched on the main thread only.

#include <atomic>
#include <cstddef>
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

// One item of the voice-list window's message tree, in the order shown (top to bottom).
struct TreeItem {
  int level = 0;  // 0 section node, 1 entry (or sysex group), 2 entry under a sysex group
  std::string text;
  std::int32_t value = 0;  // section node: block index; entry: block index * 65536 + line index
};

struct SliderState {
  int position = 3;         // 0..127
  bool enabled = false;     // the slider and its value label
  std::string label = "3";  // the value label's text: the position, from the start
};

// The voice-list window's controls. Filled by the voice-list loader, the directory scan, the
// sender and the records; shown by the window.
struct VoiceWindowState {
  static constexpr int kVoiceMode = 1;      // the voice list shows the voices of the loaded list
  static constexpr int kDirectoryMode = 2;  // it shows the voice-list files
  std::string title;                        // empty until a voice list is loaded
  int listMode = kVoiceMode;
  ListBoxState voiceList;  // file display names or voice texts
  ListBoxState groupCombo;
  std::vector<TreeItem> messageTree;
  int treeSelected = -1;
  ListBoxState recordCombo;  // record names; editable
  std::string recordComboText;
  SliderState slider1;  // the first slider: selection byte 2
  SliderState slider2;  // the second slider: selection byte 1
  // Toggle and image buttons: down / enabled.
  bool sendMsbLsb = false;
  bool zeroBasedPrg = false;
  bool sendOnChn = false;
  bool sendOnChnEnabled = false;
  bool removeMode = false;
  bool removeEnabled = false;
  bool newRecordEnabled = true;
  bool playRecordEnabled = false;
  bool recording = false;
  bool recordEnabled = false;
  // "&Settings" check items (30, 35, 41, 42, 43) and the one item that is enabled by mode (40).
  bool slidersSendContinu = false;
  bool useRunningStatus = false;
  bool useMidiOutputSetInOvk = false;
  bool useMidiConnections = false;
  bool auditioning = false;
  bool searchEnabled = false;
  // Record state of the window.
  std::string recordName;
  std::size_t rememberedLineCount = 0;
  bool recordUnsaved = false;  // the record's last write failed
  int recordChannel = 0;       // 0..15
};

struct NoteSettings {
  std::atomic<int> outputChannel{0};   // 0..15
  std::atomic<int> sendingChannel{0};  // copy of the output channel; C.Link and records change it
  std::atomic<int> velocity{90};       // 0..127
  std::atomic<int> soundingNote{63};
  int noteDuration = 100;  // ms, fixed
};

extern VoiceWindowState gVoice;
extern NoteSettings gNotes;
// Id of the timer playing the file or the audition pattern; 0 while none plays.
extern std::atomic<std::uint32_t> gPlaybackTimerId;
// The id the audition started its timer with; 0 when it has none. The audition shares the
// playback's slot and id, so this tells the two apart.
extern std::atomic<std::uint32_t> gAuditionTimerId;
// A file plays (not the audition): only that owns the keyboard. Any thread.
bool FilePlaybackRunning();
// 1 ms ticks since playback of the list started.
extern std::atomic<std::int32_t> gPlaybackTicks;

// Puts every value above back to its start-up value (tests use this between cases).
void ResetShellState();
