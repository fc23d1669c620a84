#pragma once
// The main window's commands, without a toolkit. The Qt layer calls one operation per
// control event and then shows gMain (below); tests call the same operations.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/shell_state.h"
#include "smf/midi_file_reader.h"

// The main window's controls as the window logic keeps them; the Qt layer shows them and
// writes user changes back through the operations below. Main thread only.
struct MainWindowState {
  int channelSpin = 0;      // 0..15
  int velocityScroll = 90;  // 0..127
  std::string velocityText = "90";
  bool syxSaveEnabled = false;
  bool syxShowEnabled = false;
  bool syxSendEnabled = false;
  std::string playButtonText = "Play Notes";
  std::uint32_t panelColour = kPanelGrey;
  int clientHeight = 380;
  bool voiceWindowVisible = false;
};
extern MainWindowState gMain;

// Client size of the main window: the width is fixed, the height is dragged between
// the two limits.
constexpr int kMainClientWidth = 555;
constexpr int kMainClientHeight = 380;
constexpr int kMainMinClientHeight = 260;
constexpr int kMainMaxClientHeight = 1200;
// The monitor list starts at y = 217 and is the client height - 225 high.
// The width of a .syx listing line: 27 bytes of "XX ".
constexpr int kSysexLineWidth = 81;

constexpr int kMonitorListTop = 217;
constexpr int kMonitorListHeightLess = 225;

// The voice-list window's client size and where it goes next to the main window.
constexpr int kVoiceClientWidth = 435;
constexpr int kVoiceClientHeight = 655;

struct WindowPoint {
  int x = 0;
  int y = 0;
};
// Start-up places the voice-list window 6 pixels right of the main client width, the
// Voices button 8; both from the main window's outer left and top.
WindowPoint VoiceWindowStartPosition(WindowPoint mainWindow);
WindowPoint VoiceWindowShowPosition(WindowPoint mainWindow);

// Text of the line added when a file is dropped while a file plays.
inline constexpr const char* kStillPlaying = "Still Playing \t";

// ---- control commands ----
// A click (or a keyboard choice) in a port list opens that port. The list's selection is
// the open port afterwards: the new one, or none when nothing could be opened.
void ClickInputPort(int index);
void ClickOutputPort(int index);
// The row each port list highlights: exactly the open port, -1 while none is open (also
// while the port is released in the background).
int InputPortHighlight();
int OutputPortHighlight();
void ChangeChannelSpin(int value);
void ScrollVelocity(int value);
void ClickCLink(bool checked);
void ClickFilter(bool down);
void ClickInputLock(bool checked);
void ClickOutputLock(bool checked);
void ClickPlay();
void ClickSyxShow();
void ClickSyxSave();
void ClickSyxLoad();
void ClickSyxSend();
void ClickClear();
void ClickCopy();
// Opens the help page in the browser; when none starts, a box says where the page is.
void ClickInfo();
// Also forgets the output port's selection once it is closed.
void ClickNoOut();
// Flips gMain.voiceWindowVisible; the Qt layer then hides the window or moves it to
// VoiceWindowShowPosition and shows it.
void ClickVoices();
// The voice-list window's close box only hides it.
void VoiceWindowClosed();
// Files dropped on the monitor list.
void DropFiles(const std::vector<std::string>& paths);
// The work after the file classifier for a dropped (or command-line) file of `kind`; a
// file that is not usable does nothing.
void OpenFileOfKind(smf::FileKind kind, const std::string& path, bool dropped);
// A left click on monitor line `index`: it is selected, and in remove mode the record part
// it stands for is removed.
void ClickMonitorLine(int index);
// Keypad digit 0..9 (commands 200..209), in this window and the voice-list window.
void PressKeypadDigit(int digit);
// New client height (clamped to the limits); returns the monitor list's height.
int ResizeClient(int clientHeight);
int MonitorListHeight(int clientHeight);

// The text Copy puts on the clipboard: CR LF before every line.
std::string MonitorCopyText();

// The help page: the program directory + "OVK/Help info NL.htm" as a file:// address
// (the build puts docs/help next to the program, in OVK/); when there is none, the one an
// install keeps in share/ornavek/OVK/.
std::string HelpPagePath();
std::string HelpPageAddress();

// ---- the keypad channel entry ----
// The two-digit rule: a digit within 300 ms of the first makes a two-digit number.
int ReadChannelDigit(int digit);
int ReadChannelDigitAt(int digit, std::int64_t nowMs);
void ResetChannelEntry();

// ---- long sends ----
// The progress strip under the keyboard shows the share of a long send's bytes that went
// out (not while a file plays: the strip is the playback's then); when the send has ended
// it shows the file's playback position again.
void ShowSendProgress(std::uint64_t sentBytes, std::uint64_t totalBytes, bool ended);
// While a long send runs, Escape or a second click of the button that started it stops
// the send (longsend::RequestStop).
void StopLongSend();

// ---- the play button ----
// "Play Events" and green after a MIDI file was loaded.
void ShowEventsLoaded();
// "Play Notes" and grey.
void ShowNoEvents();
// The Syx buttons after something happened to the captured dumps.
void SetSysexButtons(SysexEvent event);

// Puts the window logic's own state back to its start values (tests).
void ResetMainWindowLogic();
