#include "voices/voice_sender.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string_view>
#include <vector>

#include "base/controllers.h"
#include "base/hooks.h"
#include "base/midi_message.h"
#include "base/monitor_list.h"
#include "base/run_clock.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "midi_io/ports.h"
#include "midi_io/sending.h"
#include "midi_io/timer_service.h"
#include "midi_system/midi_system.h"
#include "smf/midi_file_reader.h"
#include "smf/playback.h"
#include "voices/voice_list.h"
#include "base/state_reset.h"

namespace voices {

smf::EventList gAuditionEvents;
std::atomic<float> gAuditionScale{1.0f};
std::atomic<std::int32_t> gAuditionTicks{0};

namespace {

constexpr std::string_view kPlaceholder = "NN";

// The list that plays, the event to send next, and the id of the audition's timer (0 when
// none was started or it has ended).
std::atomic<const smf::EventList*> gPlayingList{nullptr};
std::atomic<std::size_t> gAuditionIndex{0};
// Set by the tick that sends the last event; the start checks it after storing the id, in
// case a short list ended before the id was stored.
std::atomic<bool> gAuditionEnded{false};
// The timer thread's: the moments the pattern's events are due at.
RunClock gAuditionClock;

// The note that the last full NRPN-note message set on the instrument (-1: none). Running
// status may leave out the first two messages only while it is still that note.
int gSentNote = -1;

int Channel() { return gNotes.outputChannel.load(); }

void Send(const midi::Message& message) { midiio::SendShortMessage(message.Word()); }

std::uint8_t Byte(int index) { return gSelectionBytes[index].load(); }
void SetByte(int index, std::int64_t value) { gSelectionBytes[index] = static_cast<std::uint8_t>(value); }

// A slider default of a sysex entry is written in hexadecimal without the "$".
std::uint8_t HexByte(const std::string& field) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  std::string hex(1, '$');
  hex.append(field, i, std::string::npos);
  return static_cast<std::uint8_t>(ReadNumber(hex));
}

int CountPlaceholders(std::string_view text) {
  int count = 0;
  for (std::size_t at = text.find(kPlaceholder); at != std::string_view::npos; at = text.find(kPlaceholder, at + 2))
    ++count;
  return count;
}

// Replaces the first placeholder, in any letter case.
void FillPlaceholder(std::string& text, std::uint8_t value) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (AsciiLower(text[i]) == 'n' && AsciiLower(text[i + 1]) == 'n') {
      text.replace(i, 2, HexPair(value));
      return;
    }
  }
}

// The text of a sysex entry with the current bytes 2 and 1 in its placeholders.
std::string SysexData(const std::string& text) {
  std::string data = text;
  const int placeholders = CountPlaceholders(text);
  if (placeholders == 1 || placeholders == 2) FillPlaceholder(data, Byte(2));
  if (placeholders == 2) FillPlaceholder(data, Byte(1));
  return data;
}

void Record(const std::string& text, const std::string& extra, int mode) {
  if (gHooks.recordStep) gHooks.recordStep(text, extra, mode);
}

void SetSlider(SliderState& slider, std::uint8_t value) {
  slider.position = midi::DataByte(value);
  slider.label = SliderLabelText(slider.position);
}

// The labels follow the kind: hexadecimal while a sysex entry is selected.
void ShowSliderLabels() {
  gVoice.slider1.label = SliderLabelText(gVoice.slider1.position);
  gVoice.slider2.label = SliderLabelText(gVoice.slider2.position);
}

// The lines show what goes out: the channel of the status byte, data bytes of seven bits.
std::string ChannelText() { return std::to_string(midi::ChannelBits(Channel())); }
std::string DataText(std::uint8_t value) { return std::to_string(midi::DataByte(value)); }

std::string VoiceControllerLine(const char* controller, std::uint8_t value) {
  return "Channel\t" + ChannelText() + "\tController\t" + controller + "\tValue\t" + DataText(value);
}

std::string MessageLine(std::uint8_t controller, std::uint8_t value) {
  return "Channel \t" + ChannelText() + "\tController\t" + DataText(controller) + "\tValue\t" + DataText(value);
}

// Controller byte 5 with byte 2: the data entry, or the one message of a controller entry.
void SendLastMessage(const std::string& name) {
  monitor::Append(MessageLine(Byte(5), Byte(2)) + "\t" + name);
  Send(midi::ControlChange(Channel(), Byte(5), Byte(2)));
}

void SendThreeMessages(const std::string& name) {
  monitor::Append(MessageLine(Byte(3), Byte(0)));
  monitor::Append(MessageLine(Byte(4), Byte(1)));
  monitor::Append(MessageLine(Byte(5), Byte(2)) + "\t" + name);
  Send(midi::ControlChange(Channel(), Byte(3), Byte(0)));
  Send(midi::ControlChange(Channel(), Byte(4), Byte(1)));
  Send(midi::ControlChange(Channel(), Byte(5), Byte(2)));
  gSentNote = Byte(1);
}

void SendSysex(const std::string& data, const std::string& name) {
  monitor::Append("Sysex Data\t" + data + "\t\t" + name);
  if (const midisys::Handle handle = midiio::gOutputHandle.load(); handle != 0)
    midiio::SendSysexText(handle, data, gSettings.InterveningTime());
}

// Kind 50 as selected from the tree: the sliders the placeholders use are enabled and take
// the entry's defaults. Returns the data to send.
std::string SelectSysexEntry(const std::vector<std::string>& fields) {
  const std::string& text = fields[0];
  const int placeholders = CountPlaceholders(text);
  if (placeholders == 0) {
    gVoice.slider1.enabled = false;
    gVoice.slider2.enabled = false;
  } else if (placeholders == 1) {
    gVoice.slider1.enabled = true;
    gVoice.slider2.enabled = false;
    if (fields.size() == 3) {
      SetByte(2, HexByte(fields[1]));
      SetSlider(gVoice.slider1, Byte(2));
    }
  } else if (placeholders == 2) {
    gVoice.slider1.enabled = true;
    gVoice.slider2.enabled = true;
    if (fields.size() == 4) {
      SetByte(2, HexByte(fields[1]));
      SetByte(1, HexByte(fields[2]));
      SetSlider(gVoice.slider1, Byte(2));
      SetSlider(gVoice.slider2, Byte(1));
    }
  }
  return SysexData(text);
}

// Ends the audition from its own tick: the ids are given up before the slot is stopped, so a
// start on the main thread meanwhile keeps the id it stores.
void EndAudition() {
  gAuditionIndex.store(0, std::memory_order_relaxed);
  gAuditionTicks.store(0, std::memory_order_relaxed);
  gAuditionEnded.store(true);
  std::uint32_t mine = midiio::TimerSlotId(0);
  gPlaybackTimerId.compare_exchange_strong(mine, 0);
  mine = midiio::TimerSlotId(0);
  gAuditionTimerId.compare_exchange_strong(mine, 0);
  midiio::StopTimer(0);
}

bool Sent(std::uint8_t status, int channel) {
  if (midi::ChannelOf(status) != channel) return true;
  // The output channel's program changes would undo the voice just chosen.
  switch (midi::KindOf(status)) {
    case midi::kNoteOff:
    case midi::kNoteOn:
    case midi::kPolyPressure:
    case midi::kControlChange:
    case midi::kChannelPressure:
    case midi::kPitchWheel: return true;
    default: return false;
  }
}

}  // namespace

std::string SliderLabelText(int position) {
  if (gSelectionKind.load() == selection::kSysex) return HexPair(static_cast<std::uint8_t>(position));
  return std::to_string(position);
}

void SendVoiceEntry(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= gVoiceList.entries.size()) return;
  const std::string line = gVoiceList.entries[static_cast<std::size_t>(index)];
  ClearSelectionBytes();
  const int z = gVoice.zeroBasedPrg ? 1 : 0;
  const int kind = gVoiceList.drumKits ? selection::kMsbLsbPrgVoice : VoiceSectionKind(gVoiceList.voiceSection);
  gSelectionKind = kind;
  ShowSliderLabels();
  if (kind == selection::kNone) return;
  const std::vector<std::string> fields = SplitFields(line);
  // The fields of each form, program last but one; a shorter line is no voice of the form.
  std::size_t programField = 0;
  switch (kind) {
    case selection::kPrgVoice: programField = 0; break;
    case selection::kMsbPrgVoice:
    case selection::kLsbPrgVoice: programField = 1; break;
    default: programField = 2; break;
  }
  if (fields.size() < programField + 2) return;
  const std::string& name = fields[programField + 1];
  if (kind != selection::kPrgVoice) SetByte(0, ReadNumber(fields[0]));
  if (kind == selection::kMsbLsbPrgVoice) SetByte(1, ReadNumber(fields[1]));
  SetByte(2, ReadNumber(fields[programField]) - z);

  if (gVoice.sendMsbLsb) {
    if (kind == selection::kMsbPrgVoice || kind == selection::kMsbLsbPrgVoice)
      monitor::Append(VoiceControllerLine(" 0", Byte(0)));
    if (kind == selection::kLsbPrgVoice) monitor::Append(VoiceControllerLine("32", Byte(0)));
    if (kind == selection::kMsbLsbPrgVoice) monitor::Append(VoiceControllerLine("32", Byte(1)));
    if (kind == selection::kMsbPrgVoice || kind == selection::kMsbLsbPrgVoice)
      Send(midi::ControlChange(Channel(), controller::kBankSelectMsb, Byte(0)));
    if (kind == selection::kLsbPrgVoice) Send(midi::ControlChange(Channel(), controller::kBankSelectLsb, Byte(0)));
    if (kind == selection::kMsbLsbPrgVoice) Send(midi::ControlChange(Channel(), controller::kBankSelectLsb, Byte(1)));
  }
  monitor::Append("Channel\t" + ChannelText() + "\tProgram\t" + DataText(Byte(2)) + "\t" + name);
  Send(midi::ProgramChange(Channel(), Byte(2)));
  Record(line, "", kRecordStepAdd);
  monitor::SelectLast();
}

void SendMessageEntry(std::int32_t itemValue) {
  const int parsedBefore = gVoiceList.messageBlock;
  ReadMessageSection(itemValue);
  // The sliders must not re-send a line of another section as an entry of this one.
  if (gVoiceList.messageBlock != parsedBefore) gVoiceList.currentMessageLine.clear();
  const std::uint32_t block = static_cast<std::uint32_t>(itemValue) / kTreeLinesPerBlock;
  const std::uint32_t lineIndex = static_cast<std::uint32_t>(itemValue) % kTreeLinesPerBlock;
  // The lines at hand are those of the block parsed last; a value of another block (one the
  // file does not have) must not send a line of that one.
  if (block == 0 || static_cast<int>(block) != gVoiceList.messageBlock || lineIndex >= gVoiceList.messageLines.size())
    return;
  const int kind = gSelectionKind.load();
  if (!selection::IsMessageKind(kind)) return;
  gVoiceList.currentMessageLine = gVoiceList.messageLines[lineIndex];
  const std::vector<std::string> fields = SplitFields(gVoiceList.currentMessageLine);
  ShowSliderLabels();
  if (static_cast<int>(fields.size()) < MinimumMessageFields(kind)) return;
  const std::string& name = fields.back();
  std::string data;
  switch (kind) {
    case selection::kController:
      SetByte(5, ReadNumber(fields[0]));
      if (fields.size() >= 3) {
        SetByte(2, ReadNumber(fields[1]));
        SetSlider(gVoice.slider1, Byte(2));
      }
      SendLastMessage(name);
      break;
    case selection::kRpn:
    case selection::kNrpn:
      SetByte(3, ReadNumber(fields[0]));
      SetByte(0, ReadNumber(fields[1]));
      SetByte(4, ReadNumber(fields[2]));
      SetByte(1, ReadNumber(fields[3]));
      SetByte(5, ReadNumber(fields[4]));
      if (fields.size() >= 7) {
        SetByte(2, ReadNumber(fields[5]));
        SetSlider(gVoice.slider1, Byte(2));
      }
      SendThreeMessages(name);
      break;
    case selection::kNrpnNoteVariable:
      // Field 4 stands where the note goes; it is not read.
      SetByte(3, ReadNumber(fields[0]));
      SetByte(0, ReadNumber(fields[1]));
      SetByte(4, ReadNumber(fields[2]));
      SetByte(5, ReadNumber(fields[4]));
      if (fields.size() >= 8) {
        SetByte(1, ReadNumber(fields[5]));
        SetByte(2, ReadNumber(fields[6]));
        SetSlider(gVoice.slider2, Byte(1));
      } else {
        // Without a note field the value stands in field 6; the data slider shows it.
        SetByte(2, ReadNumber(fields[5]));
      }
      SetSlider(gVoice.slider1, Byte(2));
      SendThreeMessages(name);
      break;
    case selection::kSysex:
      if (IsSysexGroupLine(fields)) return;
      data = SelectSysexEntry(fields);
      SendSysex(data, name);
      break;
    default: return;
  }
  Record(name, data, kRecordStepAdd);
  monitor::SelectLast();
}

void ResendMessageEntry() {
  if (gVoiceList.currentMessageLine.empty()) return;
  const int kind = gSelectionKind.load();
  if (!selection::IsMessageKind(kind)) return;
  const std::vector<std::string> fields = SplitFields(gVoiceList.currentMessageLine);
  if (static_cast<int>(fields.size()) < MinimumMessageFields(kind)) return;
  const std::string& name = fields.back();
  std::string data;
  switch (kind) {
    case selection::kController: SendLastMessage(name); break;
    case selection::kRpn:
    case selection::kNrpn:
      if (gVoice.useRunningStatus)
        SendLastMessage(name);
      else
        SendThreeMessages(name);
      break;
    case selection::kNrpnNoteVariable:
      // The note travels in the second message: running status leaves the first two out
      // only while the instrument still has the note selected.
      if (gVoice.useRunningStatus && gSentNote == Byte(1))
        SendLastMessage(name);
      else
        SendThreeMessages(name);
      if (gHooks.lightKey) gHooks.lightKey(0, Byte(1), kLightMark);
      break;
    case selection::kSysex:
      if (IsSysexGroupLine(fields)) return;
      data = SysexData(fields[0]);
      SendSysex(data, name);
      break;
    default: return;
  }
  Record(name, data, kRecordStepReplace);
  monitor::SelectLast();
}

void PlayAudition(const smf::EventList& list) {
  const midisys::Handle handle = midiio::gOutputHandle.load();
  if (handle == 0 || list.empty()) return;
  if (gPlaybackTimerId.load() != 0) {
    midiio::StopTimer(0);
    midiio::ResetOutput(handle);
    gPlaybackTimerId = 0;
    gAuditionTimerId = 0;
  }
  gPlayingList.store(&list);
  gAuditionIndex.store(0);
  gAuditionTicks.store(0);
  gAuditionEnded.store(false);
  const std::uint32_t id = midiio::StartTimer(0, 1, AuditionTick);
  if (id == 0) return;
  gAuditionTimerId = id;
  gPlaybackTimerId = id;
  if (gAuditionEnded.load()) {
    // All of it was due at once and has been sent.
    std::uint32_t started = id;
    gPlaybackTimerId.compare_exchange_strong(started, 0);
    started = id;
    gAuditionTimerId.compare_exchange_strong(started, 0);
  }
}

void AuditionTick() {
  const smf::EventList* list = gPlayingList.load(std::memory_order_acquire);
  if (list == nullptr) return;
  const std::int32_t c = gAuditionTicks.load(std::memory_order_relaxed);
  std::size_t index = c == 0 ? 0 : gAuditionIndex.load(std::memory_order_relaxed);
  const std::size_t count = list->size();
  if (index >= count) {
    EndAudition();
    return;
  }
  const double scale = gAuditionScale.load(std::memory_order_relaxed);
  // Truncated toward zero, as the counter counts whole milliseconds. An event already past
  // goes out now rather than never.
  if (static_cast<std::int64_t>((*list)[index].time * scale) > c) {
    gAuditionTicks.store(c + 1, std::memory_order_relaxed);
    return;
  }
  const int channel = midi::ChannelBits(gNotes.outputChannel.load(std::memory_order_relaxed));
  const midisys::Handle handle = midiio::gOutputHandle.load(std::memory_order_relaxed);
  gAuditionClock.Tick(midiio::TimerSlotId(0), c);
  for (;;) {
    const smf::TimedMidiEvent& event = (*list)[index];
    if (static_cast<std::int64_t>(event.time * scale) > c) break;
    // Sent with the moment the pattern puts it at, not the tick that found it due.
    if (handle != 0 && Sent(event.status, channel))
      midisys::OutShortMsgAt(handle, ShortMessageWord(event.status, event.data1, event.data2),
                             gAuditionClock.DueUs(event.time * scale));
    if (++index == count) {
      EndAudition();
      return;
    }
  }
  gAuditionIndex.store(index, std::memory_order_relaxed);
  gAuditionTicks.store(c + 1, std::memory_order_relaxed);
}

bool AuditionRunning() {
  const std::uint32_t id = gAuditionTimerId.load();
  return id != 0 && gPlaybackTimerId.load() == id;
}

void StopAudition() {
  if (AuditionRunning()) {
    midiio::StopTimer(0);
    gPlaybackTimerId = 0;
  }
  gAuditionTimerId = 0;
}

void BuildInternalAudition(smf::EventList& list, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> velocityJitter(0, 5);
  std::uniform_int_distribution<int> timeJitter(0, 10);
  constexpr std::uint8_t kNoteOn = midi::Status(midi::kNoteOn, 0);  // whatever the output channel
  constexpr int kVelocity = 110;
  auto on = [&] { return static_cast<std::uint8_t>(kVelocity + velocityJitter(random)); };
  list.clear();
  list.reserve(36);
  // Nine notes an octave apart, 75 ms each, one every 90 ms.
  for (int k = 0; k < 9; ++k) {
    const auto note = static_cast<std::uint8_t>(12 * (k + 1));
    list.push_back({90 * k, kNoteOn, note, on()});
    list.push_back({90 * k + 75, kNoteOn, note, 0});
  }
  // Three major chords of 600 ms; each event gets its own 0..10 ms.
  struct Chord {
    std::uint8_t root;
    std::int32_t onAt;
    std::int32_t offAt;
  };
  constexpr Chord kChords[] = {{36, 900, 1500}, {48, 1900, 2500}, {60, 2900, 3500}};
  for (const Chord& chord : kChords) {
    const std::uint8_t notes[3] = {chord.root, static_cast<std::uint8_t>(chord.root + 4),
                                   static_cast<std::uint8_t>(chord.root + 7)};
    for (std::uint8_t note : notes) list.push_back({chord.onAt + timeJitter(random), kNoteOn, note, on()});
    for (int i = 0; i < 3; ++i) {
      // The last chord's top note ends one millisecond after the others.
      const std::int32_t at = chord.offAt + (chord.root == 60 && i == 2 ? 1 : 0);
      list.push_back({at + timeJitter(random), kNoteOn, notes[i], 0});
    }
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const smf::TimedMidiEvent& a, const smf::TimedMidiEvent& b) { return a.time < b.time; });
}

bool LoadAudition(const std::string& path) {
  StopAudition();
  gAuditionEvents.clear();
  smf::MidiFileTiming timing;
  if (!path.empty()) timing = smf::ReadMidiFile(path, gAuditionEvents, false).timing;
  const bool fromFile = !gAuditionEvents.empty();
  if (fromFile) {
    monitor::Append(path);
    gAuditionScale = smf::MsPerTick(timing);
  } else {
    const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    BuildInternalAudition(gAuditionEvents, seed);
    monitor::Append(kInternalAuditionLine);
    gAuditionScale = 1.0f;
  }
  monitor::SelectLast();
  return fromFile;
}

void ClearAudition() {
  StopAudition();
  smf::EventList().swap(gAuditionEvents);
}

namespace {
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kAudition, &ClearAudition);
}  // namespace

void ResetVoiceSender() {
  ClearAudition();
  gPlayingList = nullptr;
  gAuditionIndex = 0;
  gAuditionTicks = 0;
  gAuditionEnded = false;
  gAuditionScale = 1.0f;
  gSentNote = -1;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kVoiceSender, &ResetVoiceSender);
}  // namespace

}  // namespace voices
