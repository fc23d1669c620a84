// The voice-list window's commands over gVoice.
#include "app/voice_window.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "app/main_window.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "base/ui_seam.h"
#include "midi_io/sending.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "records/record_export.h"
#include "records/records.h"
#include "voices/midnam_import.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"
#include "voices/voice_sender.h"

namespace {

constexpr int kMinimumSysexBufferSize = 128;

// The four directory commands: the folder dialog's text and the setting it changes.
struct DirectoryCommand {
  int id;
  const char* title;
  SettingsText field;
};
constexpr DirectoryCommand kDirectoryCommands[] = {
    {voicemenu::kRecordingsDirectory,
     "One Time Start to build up Preferences\r\rChoose the directory to save OVK User Redorings.",
     SettingsText::RecordDirectory},
    {voicemenu::kVoiceDirectory,
     "One Time Start to build up Preferences\r\rChoose the directory where to load the OVK User Voice files.",
     SettingsText::VoiceDirectory},
    {voicemenu::kSysexDirectory,
     "One Time Start to build up Preferences\r\rChoose the directory to load or save Sysex files.",
     SettingsText::SysexDirectory},
    {voicemenu::kMidiDirectory, "One Time Start to build up Preferences\r\rChoose the directory to load MIDI files.",
     SettingsText::MidiDirectory},
};

// The answer of an input dialog; empty when it was cancelled.
std::string AskText(const std::string& title, const std::string& prompt, const std::string& defaultAnswer) {
  std::string answer = defaultAnswer;
  const auto& input = ui::Dialogs().inputText;
  if (!input || !input(title, prompt, answer)) return {};
  return answer;
}

std::int32_t ToInt32(std::int64_t n) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void ChooseSettingsDirectory(const DirectoryCommand& command) {
  const std::string chosen = voices::ChooseDirectory(command.title, gSettings.Text(command.field));
  // A cancelled dialog keeps the directory: an empty one would send records and files to
  // wherever the program happens to run.
  if (chosen.empty()) return;
  if (const std::string problem = DirectoryProblem(chosen); !problem.empty()) {
    ui::MessageBox("Information", problem, ui::Icon::Information);
    return;
  }
  gSettings.SetText(command.field, chosen);
  if (command.field == SettingsText::RecordDirectory) ListRecordCombo();
}

void ShowDirectories() {
  monitor::Append("Directory User OVK Recordings\t" + gSettings.Text(SettingsText::RecordDirectory));
  monitor::Append("Directory User Voice Files\t" + gSettings.Text(SettingsText::VoiceDirectory));
  monitor::Append("Directory Sysex Files\t\t" + gSettings.Text(SettingsText::SysexDirectory));
  monitor::Append("Directory MIDI Files\t\t" + gSettings.Text(SettingsText::MidiDirectory));
  monitor::SelectLast();
}

void AskSysexBufferSize() {
  const std::int64_t size = ReadNumber(
      AskText("Sysex Buffer Size.", "Set size for the buffer to store Sysex Data. (Minimum 128)", "1024"));
  if (size != 0) gSettings.SetSysexBufferSize(std::max(ToInt32(size), kMinimumSysexBufferSize));
  SaveSettings();
}

void AskInterveningTime() {
  const std::int64_t ms = ReadNumber(
      AskText("Pause Duration Between Sending Sysex Data.", "Set pause duration in miliseconds.", "0"));
  gSettings.SetInterveningTime(ToInt32(ms));
}

void AskProgramName() {
  // Searching reads the listed files; in voice mode the item is disabled.
  if (gVoice.listMode != VoiceWindowState::kDirectoryMode) return;
  const std::string text = AskText("Search Program Name.", "Write The Program Name To Be Found.", "Piano");
  voices::SearchProgramName(text);
}

bool* MenuCheck(int id) {
  switch (id) {
    case voicemenu::kSlidersSendContinu: return &gVoice.slidersSendContinu;
    case voicemenu::kUseRunningStatus: return &gVoice.useRunningStatus;
    case voicemenu::kUseMidiOutputSetInOvk: return &gVoice.useMidiOutputSetInOvk;
    case voicemenu::kUseMidiConnections: return &gVoice.useMidiConnections;
    case voicemenu::kAuditioning: return &gVoice.auditioning;
    default: return nullptr;
  }
}

// The file dialog of "Auditioning On Program Changes".
constexpr const char* kAuditionFileTitle = "Open MIDI file.";
constexpr const char* kAuditionFileFilter = "*.mid|*.mid|*.kar|*.kar|*.sty|*.sty|All files (*.*)|*.*";

std::string ChooseAuditionFile() {
  const auto& openFile = ui::Dialogs().openFile;
  if (!openFile) return {};
  return openFile(kAuditionFileTitle, gSettings.Text(SettingsText::MidiDirectory), kAuditionFileFilter, "");
}

// Slot 0 plays the file or the audition. Stopping the file's playback here shows the play
// button paused (its position is kept); either way the notes that sounded are ended.
void StopPlaybackTimer() {
  if (gPlaybackTimerId == 0) return;
  const bool file = !voices::AuditionRunning();
  midiio::StopTimer(0);
  gPlaybackTimerId = 0;
  voices::StopAudition();
  if (file) ShowEventsLoaded();
  if (midiio::gOutputHandle != 0) midiio::ResetOutput(midiio::gOutputHandle);
}

void ToggleAuditioning() {
  StopPlaybackTimer();
  voices::ClearAudition();
  if (ToggleMenuCheck(voicemenu::kAuditioning) == 1) {
    if (gSettings.Text(SettingsText::AuditionFile).empty()) {
      gSettings.SetText(SettingsText::AuditionFile, ChooseAuditionFile());
      SaveSettings();
    }
    voices::LoadAudition(gSettings.Text(SettingsText::AuditionFile));
    return;
  }
  // In memory only: the settings file keeps it for the next start unless it is saved first.
  gSettings.SetText(SettingsText::AuditionFile, "");
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

}  // namespace

void ListRecordCombo() {
  voices::ListRecords(gVoice.recordCombo);
  gVoice.recordComboText = gVoice.recordCombo.items.front();
}

void SetUpVoiceListWindow() {
  // The value labels' colours are the window's own (fixed at creation).
  gVoice.removeEnabled = false;
  gVoice.playRecordEnabled = false;
  gVoice.sendOnChnEnabled = false;
  gVoice.recordEnabled = false;
  gVoice.useMidiOutputSetInOvk = gSettings.UseRecordOutput();
  // The tick marks are drawn by the window; both sliders stand at 3 and wait for a
  // message kind that uses them.
  for (SliderState* slider : {&gVoice.slider1, &gVoice.slider2}) {
    slider->position = 3;
    slider->enabled = false;
  }
  ListRecordCombo();
  // Start-up does not ask for a directory: the question comes with "Load Voice List".
  const int files = voices::ListVoiceListFiles(gVoice.voiceList, false);
  if (files != 0) gVoice.listMode = VoiceWindowState::kDirectoryMode;
  gVoice.searchEnabled = files != 0;
}

void ClickLoadVoiceList() {
  if (voices::ListVoiceListFiles(gVoice.voiceList) == 0) return;
  gVoice.listMode = VoiceWindowState::kDirectoryMode;
  gVoice.searchEnabled = true;
}

void ClickSendMsbLsb(bool down) { gVoice.sendMsbLsb = down; }
void ClickZeroBasedPrg(bool down) { gVoice.zeroBasedPrg = down; }

void OpenVoiceListFile(const std::string& path) {
  gVoice.title = voices::DisplayName(path);
  if (voices::LoadVoiceList(path) == 1) {
    gVoice.searchEnabled = false;
    gVoice.listMode = VoiceWindowState::kVoiceMode;
    gSelectionKind = selection::kNone;
  } else {
    // The monitor says why, as --voice-list does.
    monitor::Append(path + " " + voices::VoiceListLoadProblem(path));
    monitor::SelectLast();
  }
  // After a failed load the count is that of the listed files.
  gVoice.title += " - " + std::to_string(gVoice.voiceList.items.size()) + " voices";
}

void ClickVoiceListItem(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= gVoice.voiceList.items.size()) return;
  gVoice.voiceList.selected = index;
  if (gVoice.listMode == VoiceWindowState::kDirectoryMode) {
    if (static_cast<std::size_t>(index) >= voices::gVoiceListFiles.size()) return;
    OpenVoiceListFile(voices::gVoiceListFiles[static_cast<std::size_t>(index)]);
    return;
  }
  voices::SendVoiceEntry(index);
  // A playing file gives way to the audition; its position is kept for the next start.
  const bool filePlaying = gPlaybackTimerId != 0 && !voices::AuditionRunning();
  voices::PlayAudition(voices::gAuditionEvents);
  if (filePlaying && (gPlaybackTimerId == 0 || voices::AuditionRunning())) ShowEventsLoaded();
}

void ClickMessageTreeItem(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= gVoice.messageTree.size()) return;
  gVoice.treeSelected = index;
  voices::SendMessageEntry(gVoice.messageTree[static_cast<std::size_t>(index)].value);
}

void ChooseVoiceGroup(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= gVoice.groupCombo.items.size()) return;
  gVoice.groupCombo.selected = index;
  voices::SelectVoiceGroup(index);
  // After "Load Voice List" the box lists files; a group of the loaded list shows voices
  // again, and a click on one must not load the file at its place.
  if (gVoice.listMode == VoiceWindowState::kDirectoryMode) {
    gVoice.listMode = VoiceWindowState::kVoiceMode;
    gVoice.searchEnabled = false;
  }
}

void MoveFirstSlider(int position) {
  gVoice.slider1.position = std::clamp(position, 0, 127);
  gSelectionBytes[2] = static_cast<std::uint8_t>(gVoice.slider1.position);
  gVoice.slider1.label = voices::SliderLabelText(gVoice.slider1.position);
  if (gVoice.slidersSendContinu) voices::ResendMessageEntry();
}

void MoveSecondSlider(int position) {
  gVoice.slider2.position = std::clamp(position, 0, 127);
  gSelectionBytes[1] = static_cast<std::uint8_t>(gVoice.slider2.position);
  gVoice.slider2.label = voices::SliderLabelText(gVoice.slider2.position);
  if (gVoice.slidersSendContinu) voices::ResendMessageEntry();
}

void PressOnFocusedVoiceList() { gSelectionKind = voices::VoiceSectionKind(voices::gVoiceList.voiceSection); }

// So without continuous sending a slider sends when it is let go.
void ReleaseOnFocusedSlider() {
  if (gSelectionKind != selection::kNone) voices::ResendMessageEntry();
}
void KeyReleaseOnFocusedSlider() { voices::ResendMessageEntry(); }

namespace {
// Recording is plainly seen, and where the record's file is.
constexpr const char* kRecordingStarted = "OVK Recording Started\t";
constexpr const char* kRecordingStopped = "OVK Recording Stopped, Nothing Recorded\t";
constexpr const char* kRecordSaved = "OVK Record Saved\t";
constexpr const char* kRecordOpened = "OVK Record Opened\t";

void ShowRecordLine(const char* text, const std::string& path) {
  monitor::Append(text + path);
  monitor::SelectLast();
}
}  // namespace

std::string RecordFilePath(const std::string& name) {
  // A record read from a file (or written once) is written back there; its name is then
  // that file's absolute path. A typed name is only a name.
  if (name.find('/') != std::string::npos) return name;
  return gSettings.DirectoryFile(SettingsText::RecordDirectory, name + ".ovk");
}

std::string RecordFilePath() { return RecordFilePath(gVoice.recordName); }

namespace {
void EnableRecordControls() {
  gVoice.removeEnabled = true;
  gVoice.playRecordEnabled = true;
  gVoice.sendOnChnEnabled = true;
}
}  // namespace

void FinishRecordEditing() {
  if (gVoice.recording) ClickRecord(false);
  if (gVoice.removeMode) ClickRemoveRecording(false);
}

bool KeepUnsavedRecord() {
  FinishRecordEditing();
  if (!gVoice.recordUnsaved || records::gRecord.lines.empty()) return false;
  const std::string question = "The record could not be written to " + RecordFilePath() + ", so its " +
                               std::to_string(records::gRecord.lines.size()) +
                               " steps are kept nowhere else.\r\rDrop them?";
  return ui::AskYesNo("Information", question) != ui::Answer::Yes;
}

void ForgetRecord() {
  // The lines that carry record positions stand for steps of this record: a remove-mode
  // click on one of them must never reach the record that comes next.
  monitor::RemoveIf([](std::string_view, std::int32_t, bool, bool isRecordPosition) { return isRecordPosition; });
  gVoice.recordUnsaved = false;
  records::ClearRecordSteps();
  // Without its name an empty record cannot be recorded into over the file it came from.
  gVoice.recordName.clear();
  gVoice.removeEnabled = false;
  gVoice.playRecordEnabled = false;
  gVoice.sendOnChnEnabled = false;
  gVoice.recordEnabled = false;
  gVoice.newRecordEnabled = true;
}

void TakeOpenedRecord(const std::string& path) {
  gVoice.recordName = AbsolutePath(path);
  EnableRecordControls();
  gVoice.recordEnabled = true;
}

void ClickConvert() {
  if (records::gRecord.lines.empty()) return;
  const std::string path = records::RecordExportPath();
  std::string reason;
  if (!records::ExportRecord(records::gRecord, path, reason)) {
    ui::MessageBox("OVK RECORD CONVERT ERROR", "The MIDI file could not be written to " + path + " (" + reason + ").");
    return;
  }
  monitor::Append("OVK Record Converted\t" + path);
  monitor::SelectLast();
}

bool ClickSendOnChn(bool down) {
  // A second click while its replay runs stops the replay.
  if (midiio::longsend::Running()) {
    StopLongSend();
    return false;
  }
  gVoice.sendOnChn = down;
  return down;
}

void ChooseRecordChannel(int n) {
  if (n < 1 || n > 16) return;
  monitor::Clear();
  gVoice.recordChannel = n - 1;
  // The player takes the record channel while the toggle is down.
  gVoice.sendOnChn = true;
  records::PlayRecord(records::gRecord);
  gVoice.sendOnChn = false;
}

void ClickPlayRecord() {
  if (midiio::longsend::Running()) {
    StopLongSend();
    return;
  }
  monitor::Clear();
  records::PlayRecord(records::gRecord);
}

void ClickNewRecord() {
  // Parts removed from the record shown so far are kept in its file first; steps that
  // could not be written are dropped only when the user says so.
  if (KeepUnsavedRecord()) return;
  monitor::Clear();
  ForgetRecord();
  std::string name = "R";
  for (;;) {
    name = AskText("Record Name.", "Give a name to start recording selections.", name);
    if (name.empty()) return;
    // Another record of that name is the user's work: it is replaced only when asked for.
    const std::string path = RecordFilePath(name);
    if (RegularFileSize(path) == 0 ||
        ui::AskYesNo("Record Name.", path + " exists already.\r\rReplace it with the new record?") == ui::Answer::Yes)
      break;
  }
  gVoice.recordName = name;
  auto& combo = gVoice.recordCombo;
  // Convert and remove mode name their files after the record the combo shows.
  if (voices::gRecordFiles.empty() && combo.items.size() == 1 && combo.items.front() == voices::kNoRecordings)
    combo.items.clear();
  const auto listed = std::find(combo.items.begin(), combo.items.end(), name);
  if (listed == combo.items.end()) {
    combo.items.push_back(name);
    combo.selected = static_cast<int>(combo.items.size()) - 1;
  } else {
    combo.selected = static_cast<int>(listed - combo.items.begin());
  }
  gVoice.recordComboText = name;
  gVoice.recordEnabled = true;
  gVoice.recording = true;
  gVoice.newRecordEnabled = false;
  ShowRecordLine(kRecordingStarted, RecordFilePath());
}

void ClickRecord(bool down) {
  gVoice.recording = down;
  if (down) {
    gVoice.newRecordEnabled = false;
    ShowRecordLine(kRecordingStarted, RecordFilePath());
    return;
  }
  if (!records::gRecord.lines.empty()) {
    const std::string path = RecordFilePath();
    gVoice.recordUnsaved = !records::WriteRecordFile(records::gRecord, path);
    if (!gVoice.recordUnsaved) {
      gVoice.recordName = AbsolutePath(path);
      ShowRecordLine(kRecordSaved, gVoice.recordName);
    }
    EnableRecordControls();
  } else {
    ShowRecordLine(kRecordingStopped, RecordFilePath());
  }
  gVoice.newRecordEnabled = true;
}

void ClickRemoveRecording(bool down) {
  gVoice.removeMode = down;
  if (down) {
    monitor::SetTextColour(monitor::kTextRed);
    gVoice.rememberedLineCount = monitor::Count();
    return;
  }
  monitor::SetTextColour(monitor::kTextBlack);
  if (monitor::Count() == gVoice.rememberedLineCount) return;
  records::DeleteEmptyRecordLines(records::gRecord);
  gVoice.recordUnsaved = !records::WriteRecordFile(records::gRecord, RecordFilePath());
}

void ChangeRecordCombo(const std::string& text) {
  auto& combo = gVoice.recordCombo;
  const int previous = combo.selected;
  const std::string previousText = gVoice.recordComboText;
  const auto listed = std::find(combo.items.begin(), combo.items.end(), text);
  if (listed != combo.items.end()) combo.selected = static_cast<int>(listed - combo.items.begin());
  gVoice.recordComboText = text;
  const std::string path = gSettings.DirectoryFile(SettingsText::RecordDirectory, text + ".ovk");
  // The placeholder of a folder without records is no record.
  if (text == voices::kNoRecordings && RegularFileSize(path) == 0) return;
  // What the record shown so far has changed goes into its file first; steps that could
  // not be written keep the record (and the combo's choice) unless the user drops them.
  if (KeepUnsavedRecord()) {
    combo.selected = previous;
    gVoice.recordComboText = previousText;
    return;
  }
  ForgetRecord();
  if (records::ReadRecordFile(records::gRecord, path) > 0) {
    TakeOpenedRecord(path);
    ShowRecordLine(kRecordOpened, gVoice.recordName);
  }
}

void RunVoiceMenuCommand(int id) {
  for (const DirectoryCommand& command : kDirectoryCommands) {
    if (command.id != id) continue;
    ChooseSettingsDirectory(command);
    return;
  }
  switch (id) {
    case voicemenu::kShowDirectories: ShowDirectories(); return;
    case voicemenu::kSaveDirectories: SaveSettings(); return;
    case voicemenu::kSysexBufferSize: AskSysexBufferSize(); return;
    case voicemenu::kInterveningTime: AskInterveningTime(); return;
    case voicemenu::kSlidersSendContinu:
    case voicemenu::kUseRunningStatus:
    case voicemenu::kUseMidiConnections:
      // The sender and the loader read the check states.
      ToggleMenuCheck(id);
      return;
    case voicemenu::kSearchProgramName: AskProgramName(); return;
    case voicemenu::kUseMidiOutputSetInOvk:
      // Kept in memory; written with the next save.
      gSettings.SetUseRecordOutput(ToggleMenuCheck(id) == 1);
      return;
    case voicemenu::kAuditioning: ToggleAuditioning(); return;
    case voicemenu::kImportMidnam: ImportMidnamFile(); return;
    default: break;
  }
  if (id >= voicemenu::kFirstChannel && id < voicemenu::kFirstChannel + 16) {
    ChooseRecordChannel(id - voicemenu::kFirstChannel + 1);
  } else if (id >= voicemenu::kFirstKeypadDigit && id <= voicemenu::kFirstKeypadDigit + 9) {
    PressKeypadDigit(id - voicemenu::kFirstKeypadDigit);
  }
}

void ImportMidnamFile() {
  constexpr const char* kTitle = "Import MIDNAM File.";
  const auto& open = ui::Dialogs().openFile;
  if (!open) return;
  const std::string path = open(kTitle, "", "MIDI Name Documents (*.midnam)|*.midnam|All files (*.*)|*.*", "");
  if (path.empty()) return;
  std::string dir = gSettings.Text(SettingsText::VoiceDirectory);
  if (dir.empty()) {
    ui::MessageBox("Information", "Choose the directory of the voice files first (\"Directory User Voice Files\").",
                   ui::Icon::Information);
    return;
  }
  const std::string name = path.substr(path.find_last_of("/\\") + 1);
  const voices::MidnamConversion converted = voices::ConvertMidnamFile(path);
  if (!converted.error.empty()) {
    ui::MessageBox("Information", name + " " + converted.error, ui::Icon::Information);
    return;
  }
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  const std::string target = dir + voices::DisplayName(path) + ".txt";
  // A voice list of the same name may be the user's own work.
  if (RegularFileSize(target) != 0 &&
      ui::AskYesNo(kTitle, target + " exists already.\r\rReplace it with the voice list of " + name + "?") !=
          ui::Answer::Yes)
    return;
  if (!WriteFileAtomically(target, converted.text.data(), converted.text.size())) {
    ui::MessageBox("Information", "Cannot write " + target + " (" + LastWriteProblem() + ")", ui::Icon::Information);
    return;
  }
  for (const std::string& omission : converted.omissions) monitor::Append(name + ": " + omission);
  monitor::Append("MIDNAM File Imported\t" + target);
  monitor::SelectLast();
  // Gathered anew, so the new file stands in its place by name.
  voices::gVoiceListFiles.clear();
  if (voices::ListVoiceListFiles(gVoice.voiceList, false) == 0) return;
  gVoice.searchEnabled = true;
  const auto listed = std::find(voices::gVoiceListFiles.begin(), voices::gVoiceListFiles.end(), target);
  if (listed != voices::gVoiceListFiles.end())
    ClickVoiceListItem(static_cast<int>(listed - voices::gVoiceListFiles.begin()));
}

int ToggleMenuCheck(int id) {
  bool* check = MenuCheck(id);
  if (check == nullptr) return 0;
  *check = !*check;
  return *check ? 1 : 0;
}
