#include "app/startup.h"

#include <charconv>
#include <new>

#include "app/main_window.h"
#include "app/voice_window.h"
#include "base/file_io.h"
#include "base/hooks.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/state_reset.h"
#include "base/sysex_dumps.h"
#include "base/ui_seam.h"
#include "keyboard/figure_engine.h"
#include "keyboard/keyboard_play.h"
#include "midi_io/ports.h"
#include "midi_io/timer_service.h"
#include "midi_system/midi_system.h"
#include "monitor/input_decoder.h"
#include "monitor/sysex_files.h"
#include "records/records.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "voices/voice_sender.h"

std::string gCommandLineFile;

namespace {

// Short enough for the monitor list of the window at its first size.
constexpr char kNoMidiPortsText[] = "No MIDI ports were found: the lists show them when they come.";
constexpr char kNoMidiServerText[] = "No MIDI server runs: ORNAVEK takes JACK or PipeWire when it starts.";
constexpr char kNoMemoryTitle[] = "OUT OF MEMORY";
constexpr char kNoMemoryText[] = "There was not enough memory to finish this command; it was stopped.";

void Run(const std::function<void()>& step) {
  if (step) step();
}

void PortOpened(int kind, const std::string& portName, std::uintptr_t device) {
  // The next key press of the keyboard sends a note-on on the new output.
  if (kind == selection::kOutputPortOpened) keyboard::gSoundingFlag = 0;
  gSelectionKind = kind;
  records::RecordStep(portName, std::to_string(device), 0);
}

void SysexFileLoaded(const std::string& path) {
  gSelectionKind = selection::kSysexFileLoaded;
  records::RecordStep(path, "", 0);
}

// The keyboard's notes go out on the output port open now, if there is one.
bool OutputOpen() { return midiio::gOutputHandle.load() != 0; }

bool SendKeyboardNote(const midi::Message& message) {
  const midisys::Handle handle = midiio::gOutputHandle.load();
  if (handle) midisys::OutShortMsg(handle, message.Word());
  return handle != 0;
}

bool SendKeyboardNoteAt(const midi::Message& message, std::uint64_t dueUs) {
  const midisys::Handle handle = midiio::gOutputHandle.load();
  if (handle) midisys::OutShortMsgAt(handle, message.Word(), dueUs);
  return handle != 0;
}
}  // namespace

void InstallProgramHooks() {
  gHooks.inputHandler = OnInputNotify;
  gHooks.portOpened = PortOpened;
  gHooks.sysexFileLoaded = SysexFileLoaded;
  gHooks.recordStep = records::RecordStep;
  gHooks.lightKey = keyboard::LightKey;
  gHooks.progressStripChanged = keyboard::NotifyKeyboardCanvasChanged;
  gHooks.outputOpen = OutputOpen;
  gHooks.sendNote = SendKeyboardNote;
  gHooks.sendNoteAt = SendKeyboardNoteAt;
  gHooks.sysexDumps = SetSysexButtons;
  gHooks.fileRunEnded = ShowEventsLoaded;
  gHooks.channelShown = [](int channel) { gMain.channelSpin = channel; };
  // A key of the on-screen keyboard pressed while a note-variable NRPN is selected sends it
  // with the pressed note.
  keyboard::SetSelectionResender(voices::ResendMessageEntry);
  // The port lists follow the system's ports and its MIDI server.
  midiio::WatchMidiSystem();
}

void StartHeadlessCommand() {
  midisys::SelectBackend("virtual");
  InstallProgramHooks();
  ReadSettingsOrFirstRun();
  midiio::gPortOptions.inputLock = gSettings.InputLock();
  midiio::gPortOptions.outputLock = gSettings.OutputLock();
  midiio::ListInputPorts(midiio::gInputPorts);
  midiio::ListOutputPorts(midiio::gOutputPorts);
  ClearSelectionBytes();
}

void InitialiseApplication(const StartupWindowSteps& windows) {
  InstallProgramHooks();
  LoadOrCreateSettings();
  // The headings' colours are the window's own (fixed at creation).
  midiio::gPortOptions.inputLock = gSettings.InputLock();
  midiio::gPortOptions.outputLock = gSettings.OutputLock();
  gMain.channelSpin = 0;
  // The scroll bar takes the number in the velocity field.
  int velocity = 90;
  const std::string& text = gMain.velocityText;
  std::from_chars(text.data(), text.data() + text.size(), velocity);
  gMain.velocityScroll = velocity;
  gNotes.outputChannel = gMain.channelSpin;
  gNotes.sendingChannel = gMain.channelSpin;
  gNotes.velocity = gMain.velocityScroll;
  gNotes.soundingNote = 63;
  gNotes.noteDuration = 100;
  gMain.syxSaveEnabled = false;
  gMain.syxShowEnabled = false;
  gMain.syxSendEnabled = false;
  midiio::ListInputPorts(midiio::gInputPorts);
  midiio::ListOutputPorts(midiio::gOutputPorts);
  // Empty port lists alone do not say why.
  if (midiio::gInputPorts.items.empty() && midiio::gOutputPorts.items.empty())
    monitor::Append(midisys::MidiServerAnswers() ? kNoMidiPortsText : kNoMidiServerText);
  keyboard::CreateKeyboard();
  smf::DrawPlaybackProgress(0, 0, true);
  Run(windows.buildVoiceListWindow);
  SetUpVoiceListWindow();
  Run(windows.showMainWindow);
  ClearSelectionBytes();
  midiio::SetTimerResolution();
  RunCommand([] { OpenCommandLineFile(gCommandLineFile); });
}

bool RunCommand(const std::function<void()>& command) {
  try {
    command();
    return true;
  } catch (const std::bad_alloc&) {
    ui::MessageBox(kNoMemoryTitle, kNoMemoryText, ui::Icon::Warning);
    return false;
  }
}

void OpenCommandLineFile(const std::string& path) {
  if (path.empty()) return;
  gSettings.SetText(SettingsText::LastFile, path);
  OpenFileOfKind(smf::ClassifyFile(path), path, false);
}

// While a port error box is open, activation is the box's doing (it takes the focus), not the
// user's: counting it would reopen the ports, fail again and ask for the next box.
void ApplicationActivated() {
  if (midiio::PortBoxOpen()) return;
  if (!midiio::gBackgroundFlag) return;
  midiio::gBackgroundFlag = false;
  midiio::ReleasePortsInBackground(true);
  // A port that could not be reopened is no longer selected: the lists show the open ports.
  if (midiio::gInputHandle == 0) midiio::gInputPorts.selected = -1;
  if (midiio::gOutputHandle == 0) midiio::gOutputPorts.selected = -1;
}

void ApplicationDeactivated() {
  // Closing a port twice would report a second failure for the same port.
  if (midiio::PortBoxOpen() || midiio::gBackgroundFlag) return;
  midiio::gBackgroundFlag = true;
  midiio::ReleasePortsInBackground(false);
}

void ShutDown() {
  if (gPlaybackTimerId != 0) {
    midiio::StopTimer(0);
    gPlaybackTimerId = 0;
  }
  if (midiio::gInputHandle != 0) midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
  if (midiio::gOutputHandle != 0) midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  // The long-lived containers every module registered (as ReleaseProgramResources does).
  statereset::ReleaseAll();
  // Nothing of the MIDI layer may post to the main thread once the program's state goes.
  midisys::EndMidiSystem();
}
