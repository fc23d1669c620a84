#pragma once
// The voice-list window's commands, without a toolkit. The Qt layer calls one operation per
// control event and then shows gVoice (base/shell_state.h); tests call the same operations.
// Main thread only.
#include <string>

// Ids of the "&Settings" menu and the channel pop-up.
namespace voicemenu {
constexpr int kRecordingsDirectory = 5;
constexpr int kVoiceDirectory = 10;
constexpr int kSysexDirectory = 15;
constexpr int kMidiDirectory = 16;
constexpr int kShowDirectories = 20;
constexpr int kSaveDirectories = 21;
constexpr int kSysexBufferSize = 25;
constexpr int kInterveningTime = 26;
constexpr int kSlidersSendContinu = 30;
constexpr int kUseRunningStatus = 35;
constexpr int kSearchProgramName = 40;
constexpr int kUseMidiOutputSetInOvk = 41;
constexpr int kUseMidiConnections = 42;
constexpr int kAuditioning = 43;
constexpr int kImportMidnam = 44;
constexpr int kFirstChannel = 100;      // 100 + n - 1 carries the text of channel n (1..16)
constexpr int kFirstKeypadDigit = 200;  // keypad digits 0..9 raise 200..209
}  // namespace voicemenu

// Start-up: the controls' first states (value labels, disabled record buttons and sliders,
// slider positions 3), then the record combo and the voice-list files are listed.
void SetUpVoiceListWindow();
// The record combo gets the record names of the records directory (ListRecords), and its
// text the first of them.
void ListRecordCombo();
// What a click on a file of the voice list box in directory mode does with that file:
// the title becomes its name, the file is loaded (voice mode, "Search Program Name In
// Files" disabled, no selection kind), and the title gets " - N voices".
void OpenVoiceListFile(const std::string& path);

// ---- control commands ----
void ClickLoadVoiceList();
void ClickSendMsbLsb(bool down);
void ClickZeroBasedPrg(bool down);
// An item of the voice list box: a file in directory mode, a voice in voice mode.
void ClickVoiceListItem(int index);
// A left click on item `index` of gVoice.messageTree.
void ClickMessageTreeItem(int index);
void ChooseVoiceGroup(int index);
void MoveFirstSlider(int position);
void MoveSecondSlider(int position);
// Raw mouse and key events of the window.
void PressOnFocusedVoiceList();
void ReleaseOnFocusedSlider();
void KeyReleaseOnFocusedSlider();
void ClickConvert();
// True when the channel pop-up is to open (the toggle went down).
bool ClickSendOnChn(bool down);
// Channel n (1..16) chosen in the pop-up.
void ChooseRecordChannel(int n);
void ClickPlayRecord();
void ClickNewRecord();
void ClickRecord(bool down);
void ClickRemoveRecording(bool down);
// The record combo's selection or text changed.
void ChangeRecordCombo(const std::string& text);
// ---- the record ----
// The file the record is written to: its own file once it has one (read from it or written
// there), else the records directory + the record name + ".ovk".
std::string RecordFilePath();
// The file of a record of that name (a typed name, or a path).
std::string RecordFilePath(const std::string& name);
// Releases the record toggle and the remove toggle when they are down, writing the record
// as releasing them does (before the record is replaced).
void FinishRecordEditing();
// FinishRecordEditing, then, when the record's steps could not be written, asks whether
// they may be dropped: true when the user keeps them (the caller leaves the record alone).
bool KeepUnsavedRecord();
// The record is emptied and has no name any more: only a new record can be started. The
// monitor lines carrying its record positions go with it.
void ForgetRecord();
// A record read from `path` is the current one: its name and the record controls.
void TakeOpenedRecord(const std::string& path);

// A "&Settings" item or a channel pop-up id; keypad digits are PressKeypadDigit.
void RunVoiceMenuCommand(int id);
// "Import MIDNAM File...": a MIDI Name Document chosen in the file dialog becomes a voice-list
// file of the voice-file directory (same name, ".txt"), which is then listed and opened; what
// the list cannot carry goes to the monitor list, a document that cannot be converted to a box.
void ImportMidnamFile();
// Inverts the check state of a check item of the menu; returns the new state (1 checked).
int ToggleMenuCheck(int id);
