#include "app/main_window.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <new>

#include "app/voice_window.h"
#include "base/file_io.h"
#include "base/file_places.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "base/ui_seam.h"
#include "keyboard/keyboard_play.h"
#include "midi_io/ports.h"
#include "midi_io/sending.h"
#include "midi_io/timer_service.h"
#include "monitor/input_decoder.h"
#include "monitor/sysex_files.h"
#include "records/records.h"
#include "voices/voice_sender.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"

MainWindowState gMain;

namespace {

// Keypad channel entry: the first digit and when it was typed (0 = none pending).
int gFirstDigit = 0;
std::int64_t gFirstDigitTime = 0;
constexpr std::int64_t kSecondDigitWithinMs = 300;

constexpr char kHelpBoxTitle[] = "Information";
constexpr char kNoBrowserText[] = "No web browser could be started to show the help page.\r\rThe page is here:\r";
constexpr char kNoMemoryForFileText[] = "There is not enough memory to read and list this file.";

std::string PercentEncodePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 0xF]);
    }
  }
  return out;
}

// Reads a MIDI file into the file event list with its listing. A file that cannot be
// read whole (too large, no memory) says why below its path line; a listing that runs
// out of memory halfway leaves no half-read events behind.
void ReadMidiFileIntoList(const std::string& path) {
  try {
    smf::gFileTiming = smf::ReadMidiFile(path, smf::gFileEvents, true).timing;
  } catch (const std::bad_alloc&) {
    smf::ResetFileEvents();
    monitor::Append(kNoMemoryForFileText);
    monitor::SelectLast();
    return;
  }
  if (std::string problem = LastReadProblemText(); !problem.empty()) {
    monitor::Append(problem);
    monitor::SelectLast();
  }
}

// The list's selection follows what the open call did: the new port when it opened,
// nothing when no port is open afterwards, and the old port when it could not be closed
// (it is still the open one). Handles are never reused, so a new one differs from the old.
void SelectOpenedPort(ListBoxState& list, int index, midisys::Handle before, midisys::Handle after) {
  if (after == 0)
    list.selected = -1;
  else if (after != before)
    list.selected = index;
}

void SetOutputChannel(int channel) {
  gNotes.outputChannel = channel;
  gNotes.sendingChannel = channel;
}

}  // namespace

WindowPoint VoiceWindowStartPosition(WindowPoint mainWindow) {
  return {mainWindow.x + kMainClientWidth + 6, mainWindow.y};
}

WindowPoint VoiceWindowShowPosition(WindowPoint mainWindow) {
  return {mainWindow.x + kMainClientWidth + 8, mainWindow.y};
}

void ClickInputPort(int index) {
  if (index < 0 || index >= static_cast<int>(midiio::gInputPorts.items.size())) return;
  const midisys::Handle before = midiio::gInputHandle;
  midiio::OpenInputPort(index);
  SelectOpenedPort(midiio::gInputPorts, index, before, midiio::gInputHandle);
}

void ClickOutputPort(int index) {
  if (index < 0 || index >= static_cast<int>(midiio::gOutputPorts.items.size())) return;
  const midisys::Handle before = midiio::gOutputHandle;
  midiio::OpenOutputPort(index);
  SelectOpenedPort(midiio::gOutputPorts, index, before, midiio::gOutputHandle);
}

int InputPortHighlight() { return midiio::gInputHandle != 0 ? midiio::gInputPorts.selected : -1; }

int OutputPortHighlight() { return midiio::gOutputHandle != 0 ? midiio::gOutputPorts.selected : -1; }

void ChangeChannelSpin(int value) {
  gMain.channelSpin = std::clamp(value, 0, 15);
  SetOutputChannel(gMain.channelSpin);
}

void ScrollVelocity(int value) {
  gMain.velocityScroll = std::clamp(value, 0, 127);
  gMain.velocityText = std::to_string(gMain.velocityScroll);
  gNotes.velocity = gMain.velocityScroll;
}

void ClickCLink(bool checked) { gChannelLink = checked; }

void ClickFilter(bool down) {
  midiio::gPortOptions.filter = down;
  midiio::LinkThru();
}

void ClickInputLock(bool checked) {
  midiio::gPortOptions.inputLock = checked;
  gSettings.SetInputLock(checked);
  SaveSettings();
}

void ClickOutputLock(bool checked) {
  midiio::gPortOptions.outputLock = checked;
  gSettings.SetOutputLock(checked);
  SaveSettings();
}

void ShowEventsLoaded() {
  gMain.playButtonText = "Play Events";
  gMain.panelColour = kPanelGreen;
}

void SetSysexButtons(SysexEvent event) {
  switch (event) {
    case SysexEvent::Captured:
    case SysexEvent::CapturedWithOutput:
      gMain.syxSaveEnabled = true;
      gMain.syxShowEnabled = true;
      if (event == SysexEvent::CapturedWithOutput) gMain.syxSendEnabled = true;
      break;
    case SysexEvent::Loaded:
      // Also without an output port: one may be opened before Syx Send is pressed.
      gMain.syxSaveEnabled = gMain.syxShowEnabled = gMain.syxSendEnabled = true;
      break;
    case SysexEvent::Shown: gMain.syxShowEnabled = false; break;
    case SysexEvent::Cleared: gMain.syxSaveEnabled = gMain.syxShowEnabled = gMain.syxSendEnabled = false; break;
  }
}

void ShowNoEvents() {
  gMain.playButtonText = "Play Notes";
  gMain.panelColour = kPanelGrey;
}

void ClickPlay() {
  if (midiio::gOutputHandle == 0) {
    keyboard::PlayNotesWithoutOutput();
    return;
  }
  if (smf::gFileEvents.empty()) {
    keyboard::PlayNotes();
    return;
  }
  if (gPlaybackTimerId != 0) {
    // Pause: the tick counter is kept, so the next press continues here.
    midiio::StopTimer(0);
    gPlaybackTimerId = 0;
    ShowEventsLoaded();
    midiio::ResetOutput(midiio::gOutputHandle);
    smf::SelectLineAtPlayPosition();
    return;
  }
  smf::gMsPerTick = smf::MsPerTick(smf::gFileTiming);
  gMain.playButtonText = "Pause";
  gMain.panelColour = kPanelRed;
  gPlaybackTimerId = midiio::StartTimer(0, 1, smf::PlaybackTick);
  // No timer could be started: the button must not claim that a file plays.
  if (gPlaybackTimerId == 0) ShowEventsLoaded();
}

void ShowSendProgress(std::uint64_t sentBytes, std::uint64_t totalBytes, bool ended) {
  if (gPlaybackTimerId != 0 && !voices::AuditionRunning()) return;
  if (ended) {
    smf::DrawPlayPosition(smf::gFileEvents.size());
  } else {
    smf::DrawPlaybackProgress(static_cast<std::size_t>(totalBytes), static_cast<std::size_t>(sentBytes), false);
  }
}

void StopLongSend() { midiio::longsend::RequestStop(); }

void ClickSyxShow() { ShowSysexDumps(); }

void ClickSyxSave() { SaveSysexDumps(ChooseSysexSavePath()); }

void ClickSyxLoad() { LoadSysexFile(); }

void ClickSyxSend() {
  // A second click while the send runs stops it.
  if (midiio::longsend::Running()) {
    StopLongSend();
    return;
  }
  if (midiio::gOutputHandle != 0) midiio::SendCapturedDumps(midiio::gOutputHandle, gSettings.InterveningTime());
}

void ClickClear() {
  // A save the user asked for failed: the dumps are kept, and so is everything else.
  if (!AskToKeepSysexDumps()) return;
  // The timer thread reads the events and writes the list while a file plays.
  if (gPlaybackTimerId != 0) return;
  monitor::Clear();
  smf::gFileEvents.clear();
  gFirstDumpTime = 0;
  ShowNoEvents();
  gPlaybackTicks = 0;
}

std::string MonitorCopyText() {
  std::string text;
  for (const auto& line : monitor::AllTexts()) {
    text += "\r\n";
    text += line;
  }
  return text;
}

void ClickCopy() { ui::SetClipboard(MonitorCopyText()); }

std::string HelpPagePath() {
  constexpr const char* kPage = "OVK/Help info NL.htm";
  const std::string beside = ProgramDirectory() + kPage;
  const std::string installed = Places().installDataDirectory + kPage;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(beside, ec) && std::filesystem::is_regular_file(installed, ec))
    return installed;
  return beside;
}

std::string HelpPageAddress() { return "file://" + PercentEncodePath(HelpPagePath()); }

void ClickInfo() {
  if (ui::OpenAddress(HelpPageAddress())) return;
  // Without a browser the page can still be opened by hand.
  ui::MessageBox(kHelpBoxTitle, kNoBrowserText + HelpPagePath(), ui::Icon::Information);
}

void ClickNoOut() {
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  // The port the user closed is not reopened when the program comes back from the background.
  if (midiio::gOutputHandle == 0) midiio::gOutputPorts.selected = -1;
}

void ClickVoices() { gMain.voiceWindowVisible = !gMain.voiceWindowVisible; }

void VoiceWindowClosed() { gMain.voiceWindowVisible = false; }

void OpenFileOfKind(smf::FileKind kind, const std::string& path, bool dropped) {
  // A dropped file empties the record: what recording or remove mode changed in it is
  // written to its file first.
  if (dropped && kind != smf::FileKind::NotUsable) {
    // Steps that could not be written are not dropped without asking.
    if (KeepUnsavedRecord()) return;
    ForgetRecord();
  }
  switch (kind) {
    case smf::FileKind::MidiFile:
      ReadMidiFileIntoList(path);
      // A file that gave no events leaves nothing to play: the button keeps "Play Notes".
      if (smf::gFileEvents.empty())
        ShowNoEvents();
      else
        ShowEventsLoaded();
      gPlaybackTicks = 0;
      break;
    case smf::FileKind::SysexFile:
      if (dropped) {
        smf::gFileEvents.clear();
        ShowNoEvents();
      }
      ListSysexFile(path, kSysexLineWidth);
      break;
    case smf::FileKind::RecordFile:
      // The file becomes the current record, as one opened from the record combo.
      if (records::ReadRecordFile(records::gRecord, path) > 0) TakeOpenedRecord(path);
      records::PlayRecord(records::gRecord);
      break;
    case smf::FileKind::NotUsable: break;
  }
  ui::StateChanged();
}

void ClickMonitorLine(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= monitor::Count()) return;
  monitor::Select(index);
  // Record parts are removed only while the remove toggle is down and no MIDI file's
  // events are listed (their lines carry tick times, not record positions).
  if (!gVoice.removeMode || !smf::gFileEvents.empty()) return;
  records::RemoveRecordPart(static_cast<std::size_t>(index));
}

void DropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (gPlaybackTimerId != 0) {
    monitor::Append(kStillPlaying + gSettings.Text(SettingsText::LastFile));
    monitor::SelectLast();
    return;
  }
  std::string joined;
  for (const auto& path : paths) {
    if (!joined.empty()) joined += '\n';
    joined += path;
  }
  // The record keeps 260 units; the file itself is opened by its whole name.
  gSettings.SetText(SettingsText::LastFile, joined);
  OpenFileOfKind(smf::ClassifyFile(joined), joined, true);
}

int ReadChannelDigitAt(int digit, std::int64_t nowMs) {
  if (nowMs - gFirstDigitTime < kSecondDigitWithinMs) {
    gFirstDigitTime = 0;
    return gFirstDigit * 10 + digit;
  }
  gFirstDigitTime = nowMs;
  gFirstDigit = digit;
  return digit;
}

int ReadChannelDigit(int digit) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return ReadChannelDigitAt(digit, now.count());
}

void ResetChannelEntry() {
  gFirstDigit = 0;
  gFirstDigitTime = 0;
}

void PressKeypadDigit(int digit) {
  if (digit < 0 || digit > 9) return;
  int n = ReadChannelDigit(digit);
  if (n >= 1 && n <= 16) {
    gMain.channelSpin = n - 1;
    SetOutputChannel(n - 1);
  }
}

int MonitorListHeight(int clientHeight) { return clientHeight - kMonitorListHeightLess; }

int ResizeClient(int clientHeight) {
  gMain.clientHeight = std::clamp(clientHeight, kMainMinClientHeight, kMainMaxClientHeight);
  return MonitorListHeight(gMain.clientHeight);
}

void ResetMainWindowLogic() {
  gMain = MainWindowState{};
  ResetChannelEntry();
}
