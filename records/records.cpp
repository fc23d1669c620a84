#include "records/records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/hooks.h"
#include "base/controllers.h"
#include "base/file_io.h"
#include "base/midi_message.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/sysex_dumps.h"
#include "base/text.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "midi_io/sending.h"
#include "monitor/sysex_files.h"
#include "records/record_line.h"
#include "base/state_reset.h"

namespace records {

// Recording, clearing and remove mode work on this object directly; loading, saving and playing
// take the record as a parameter.
OvkRecord gRecord;

namespace {

constexpr const char* kInformation = "Information";
constexpr const char* kCannotCreate = "OVK could not create the file !";
constexpr const char* kCannotOpen = "OVK could not open the file!";

std::string Number(int n) { return std::to_string(n); }

// Writes `text` as a monitor line of record position p.
struct PlayerLines {
  // Index of the line in the record, stored as the monitor line's value. RemoveRecordPart reads it
  // back to find the record line behind a click.
  std::int32_t position = 0;
  void Add(const std::string& text) const { monitor::AppendValue(text, position, true); }
};

// Short messages count for the replay's progress when they go out.
void SendCounted(std::uint32_t word, std::uint64_t bytes) {
  if (midiio::gOutputHandle == 0) return;
  midiio::SendShortMessage(word);
  midiio::longsend::Sent(bytes);
}

void Send(const midi::Message& m) { SendCounted(m.Word(), m.Size()); }

// The monitor line of a controller message: a voice's bank select as " 0" or "32", a
// parameter's data entry as "  6", the name after the last controller of a message entry.
std::string ControllerLine(const DecodedRecordLine& d, std::size_t i) {
  const midi::Message& m = d.messages[i];
  const std::string channel = Number(d.channel);
  const std::string value = Number(m.data2);
  if (d.kind >= selection::kPrgVoice && d.kind <= selection::kMsbLsbPrgVoice)
    return "Channel\t" + channel + "\tController\t" + (m.data1 == controller::kBankSelectMsb ? " 0" : "32") +
           "\tValue\t" + value;
  const bool dataEntry = d.kind != selection::kController && i + 1 == d.messageCount;
  std::string line = "Channel \t" + channel + "\tController\t" + (dataEntry ? "  6" : Number(m.data1)) + "\tValue\t" +
                     value;
  if (i + 1 == d.messageCount) line += "\t" + d.Name();
  return line;
}

// The lines of a line's controllers come before they are sent, the program change's line
// after them, before the program change itself.
void PlayChannelMessages(const DecodedRecordLine& d, const PlayerLines& out) {
  std::size_t controllers = 0;
  while (controllers < d.messageCount && d.messages[controllers].Kind() != midi::kProgramChange) ++controllers;
  for (std::size_t i = 0; i < controllers; ++i) out.Add(ControllerLine(d, i));
  for (std::size_t i = 0; i < controllers; ++i) Send(d.messages[i]);
  for (std::size_t i = controllers; i < d.messageCount; ++i) {
    const midi::Message& m = d.messages[i];
    out.Add("Channel\t" + Number(d.channel) + "\tProgram\t" + Number(m.data1) + "\t" + d.Name());
    Send(m);
  }
}

// A 300 line: the file's dumps are sent, and the dump list is given back as it was, so
// that captured dumps nobody has saved yet are not lost to a replay.
void PlaySysexFile(const std::string& path) {
  const std::vector<SysexDump> kept = sysexdumps::Snapshot();
  ReloadSysexFile(path);
  const std::size_t reloaded = sysexdumps::Count();
  midiio::SendCapturedDumps(midiio::gOutputHandle, gSettings.InterveningTime());
  // Dumps that arrived meanwhile stay behind the kept ones.
  const std::vector<SysexDump> now = sysexdumps::Snapshot();
  sysexdumps::Clear();
  for (const SysexDump& dump : kept) sysexdumps::Append(dump->data(), dump->size());
  for (std::size_t i = reloaded; i < now.size(); ++i) sysexdumps::Append(now[i]->data(), now[i]->size());
}

// A 150 line while "Use MIDI Output Set In OVK Records" is checked.
void PlayOutputPort(const std::string& name, const PlayerLines& out) {
  const auto& items = midiio::gOutputPorts.items;
  const auto found = std::find(items.begin(), items.end(), name);
  const int device = found == items.end() ? -1 : static_cast<int>(found - items.begin());
  if (device >= 0 && device == midiio::gOutputPorts.selected && midiio::gOutputHandle != 0) {
    out.Add("MIDI Output\t" + name);
    return;
  }
  midiio::gOutputPorts.selected = device;
  // A port of another name: the system's first output port stands in for the mapper, and
  // the list shows that it is the open one.
  if (device < 0 && midisys::OutGetNumDevs() > 0) {
    midiio::gOutputPorts.selected = 0;
    midiio::OpenOutputPort(0);
  } else if (device >= 0) {
    midiio::OpenOutputPort(device);
  } else if (midiio::gOutputHandle != 0) {
    midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  }
}

// How the player reads a line: the voice-list window's "Send MSB LSB", "Zero Based Prg" and
// "Send On Chn" with its channel.
RecordLineRules PlayerRules() {
  RecordLineRules rules;
  rules.sendMsbLsb = gVoice.sendMsbLsb;
  rules.programOffset = gVoice.zeroBasedPrg ? 1 : 0;
  if (gVoice.sendOnChn) rules.channel = gVoice.recordChannel;
  return rules;
}

// The bytes a record line sends while the output port is open.
std::uint64_t LineBytes(const DecodedRecordLine& d) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < d.messageCount; ++i) bytes += d.messages[i].Size();
  if (d.kind == selection::kSysexFileLoaded) bytes += SysexFileDumpBytes(d.tail);
  if (d.kind == selection::kSysex) bytes += midiio::ParseSysexText(d.SysexData()).size();
  return bytes;
}

// Kinds whose replay writes a single monitor line.
bool WritesOneLine(int kind) {
  // Bank voices can write two or three lines and parameter kinds write three, so RemoveRecordPart
  // has to search for those by position.
  return kind == selection::kPrgVoice || kind == selection::kController || kind == selection::kSysex ||
         kind == selection::kOutputPortOpened || kind == selection::kInputPortOpened;
}

}  // namespace

// ---- recording ----

std::string BuildRecordLine(int kind, int channel, const std::string& text, const std::string& extra) {
  auto byte = [](int i) { return Number(gSelectionBytes[i].load()); };
  const std::string ch = Number(channel);
  std::string line;
  switch (kind) {
    case selection::kPrgVoice:
    case selection::kMsbPrgVoice:
    case selection::kLsbPrgVoice:
    case selection::kMsbLsbPrgVoice: line = Number(kind) + ";" + ch + ";" + text; break;
    case selection::kController: line = "10;" + ch + ";" + byte(5) + ";" + byte(2) + ";" + text + ";"; break;
    case selection::kRpn:
    case selection::kNrpn:
    case selection::kNrpnNoteVariable:
      line = Number(kind) + ";" + ch + ";" + byte(0) + ";" + byte(1) + ";" + byte(2) + ";" + text + ";";
      break;
    case selection::kSysex: line = "50;" + text + ";" + extra + ";"; break;
    case selection::kOutputPortOpened:
    case selection::kInputPortOpened: line = Number(kind) + ";" + extra + ";0;0;0;" + text + ";"; break;
    case selection::kSysexFileLoaded: line = "300;" + text + ";"; break;
    default: return {};
  }
  // One step is one line of the file, whatever a port name or a path holds.
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// With 5 lines and current 2, adding inserts at index 3 and makes 3 current, while replacing
// overwrites index 2 and leaves current alone. Replacing without a valid current line adds
// instead.
void AddRecordLine(OvkRecord& record, std::string line, int mode) {
  auto& lines = record.lines;
  const bool hasCurrent = record.current >= 0 && static_cast<std::size_t>(record.current) < lines.size();
  if (mode != recordmode::kAdd && hasCurrent) {
    lines[static_cast<std::size_t>(record.current)] = std::move(line);
    return;
  }
  // Without a valid current line the new one goes to the end.
  const std::size_t at = hasCurrent ? static_cast<std::size_t>(record.current) + 1 : (lines.empty() ? 0 : lines.size());
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  record.current = static_cast<int>(at);
}

void RecordStep(const std::string& text, const std::string& extra, int mode) {
  if (!gVoice.recording) return;
  const int kind = gSelectionKind;
  std::string line = BuildRecordLine(kind, gNotes.sendingChannel, text, extra);
  if (line.empty()) return;
  // The changed kind has no case in BuildRecordLine, so a further call records nothing until
  // another selection sets the kind.
  if (kind == selection::kOutputPortOpened || kind == selection::kInputPortOpened)
    gSelectionKind = selection::kPortStepRecorded;
  AddRecordLine(gRecord, std::move(line), mode);
}

void ClearRecordSteps() {
  gRecord.lines.clear();
  gRecord.lines.shrink_to_fit();
  // Has to follow the clearing, or the index would point at a line that is gone.
  gRecord.current = -1;
}

namespace {
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kRecordSteps,
                                                                             &ClearRecordSteps);
}  // namespace

// ---- the .ovk file ----

void ParseRecordText(std::span<const std::uint8_t> bytes, OvkRecord& record) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // An editor's byte order mark is no part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t from = 0;
  // Blank lines are kept and a final line end adds no extra line: "a", CR LF, CR LF, "b" gives
  // "a", "" and "b".
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    record.lines.emplace_back(text.substr(from, end - from));
    if (end == text.size()) break;
    from = end + 1;
    // CR LF counts as one line end; without this step each such pair would add an empty line.
    if (text[end] == '\r' && from < text.size() && text[from] == '\n') ++from;
  }
  // Lines are appended to those already there, so an empty file leaves both the list and the
  // current line as they were.
  if (!record.lines.empty()) record.current = static_cast<int>(record.lines.size()) - 1;
}

std::string RecordFileText(const OvkRecord& record) {
  std::size_t size = 0;
  // The 2 is for CR LF, so the text is allocated once.
  for (const std::string& line : record.lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : record.lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

bool LoadRecordFile(OvkRecord& record, const std::string& path, std::string& reason) {
  // Cleared first so that an error left by an earlier call is not reported as the reason for this
  // one.
  errno = 0;
  const auto bytes = ReadWholeFile(path);
  if (!bytes) {
    reason = errno != 0 ? std::strerror(errno) : "not a readable file";
    return false;
  }
  ParseRecordText(*bytes, record);
  return true;
}

int ReadRecordFile(OvkRecord& record, const std::string& path) {
  std::string reason;
  if (!LoadRecordFile(record, path, reason)) ui::MessageBox(kInformation, kCannotOpen, ui::Icon::Information);
  // Counts all lines of the record, including those from before the call, and is returned after a
  // failure as well.
  return static_cast<int>(record.lines.size());
}

bool WriteRecordFile(OvkRecord& record, const std::string& path) {
  const std::string text = RecordFileText(record);
  if (!WriteFileAtomically(path, text.data(), text.size())) {
    // The box's first line stays as users know it; the second says where and why.
    ui::MessageBox(kInformation, std::string(kCannotCreate) + "\r\r" + path + ": " + LastWriteProblem(),
                   ui::Icon::Information);
    return false;
  }
  record.current = static_cast<int>(record.lines.size()) - 1;
  return true;
}

// ---- playing ----

void PlayRecord(OvkRecord& record) {
  int shownChannel = -1;
  const std::size_t count = record.lines.size();
  std::uint64_t total = 0;
  for (const std::string& line : record.lines) total += LineBytes(DecodeRecordLine(line, PlayerRules()));
  const midiio::LongSend send(total);
  // A sysex step is followed by the intervening time: an instrument takes a while over a
  // reset before it hears the next message.
  bool pauseBefore = false;
  for (std::size_t p = 0; p < count; ++p) {
    midiio::longsend::KeepAlive();
    if (midiio::longsend::Stopping()) break;
    const DecodedRecordLine d = DecodeRecordLine(record.lines[p], PlayerRules());
    if (d.kind == selection::kNone) continue;
    if (pauseBefore) midiio::longsend::Pause(gSettings.InterveningTime());
    pauseBefore = false;
    if (midiio::longsend::Stopping()) break;
    const PlayerLines out{static_cast<std::int32_t>(p)};
    switch (d.kind) {
      case selection::kSysexFileLoaded:
        if (midiio::gOutputHandle != 0) {
          PlaySysexFile(d.tail);
          pauseBefore = true;
        }
        break;
      case selection::kOutputPortOpened:
        if (gVoice.useMidiOutputSetInOvk) PlayOutputPort(d.tail, out);
        break;
      case selection::kSysex:
        out.Add("Sysex Data\t" + d.SysexData() + "\t\t" + d.Name());
        if (midiio::gOutputHandle != 0) {
          midiio::SendSysexText(midiio::gOutputHandle, d.SysexData(), gSettings.InterveningTime());
          pauseBefore = true;
        }
        break;
      default:
        // Voices and message entries send their channel messages; input port steps and
        // unknown kinds have none.
        PlayChannelMessages(d, out);
        break;
    }
    if (d.HasChannel()) shownChannel = d.channel;
  }
  if (count == 0) return;
  record.current = static_cast<int>(count) - 1;
  // Lines without a channel (ports, sysex) leave the channel as it was.
  if (gVoice.sendOnChn) shownChannel = midi::ChannelBits(gVoice.recordChannel);
  if (shownChannel >= 0) {
    if (gHooks.channelShown) gHooks.channelShown(shownChannel);
    gNotes.outputChannel = shownChannel;
    gNotes.sendingChannel = shownChannel;
  }
  monitor::SelectLast();
}

void ReloadSysexFile(const std::string& path) {
  if (sysexdumps::Count() > 0) sysexdumps::Clear();
  // The list has been cleared by now, so a file of size 0 leaves it empty.
  if (RegularFileSize(path) == 0) return;
  LoadWholeFile(path);
  AppendSysexRuns(LoadedFileBytes());
  // The loaded bytes may be released only after AppendSysexRuns has read them.
  FreeLoadedFile();
}

// ---- remove mode ----

void RemoveRecordPart(std::size_t index) {
  // Other monitor lines also carry a value, but it is no index into the record.
  if (index >= monitor::Count() || !monitor::IsRecordPosition(index)) return;
  const std::int32_t p = monitor::Value(index);
  // The record may have become shorter since the monitor line was written.
  if (p < 0 || static_cast<std::size_t>(p) >= gRecord.lines.size()) return;
  gRecord.current = p;
  std::string& line = gRecord.lines[static_cast<std::size_t>(p)];
  // The kind must be read before the line is cleared below.
  if (WritesOneLine(RecordLineKind(SplitFields(line)))) {
    monitor::RemoveAt(index);
  } else {
    // All lines of the step share position p, such as the three of a parameter step, so clicking
    // one removes them together.
    monitor::RemoveIf([p](std::string_view, std::int32_t value, bool, bool isRecordPosition) {
      return isRecordPosition && value == p;
    });
  }
  line.clear();
}

void DeleteEmptyRecordLines(OvkRecord& record) {
  // The monitor lines' record positions follow the record, so that a later click removes
  // the step its line shows.
  std::vector<std::int32_t> moved(record.lines.size());
  std::int32_t kept = 0;
  for (std::size_t p = 0; p < moved.size(); ++p) moved[p] = record.lines[p].empty() ? -1 : kept++;
  monitor::RenumberRecordPositions([&moved](std::int32_t p) {
    return p >= 0 && static_cast<std::size_t>(p) < moved.size() ? moved[static_cast<std::size_t>(p)] : -1;
  });
  std::erase_if(record.lines, [](const std::string& line) { return line.empty(); });
  record.current = static_cast<int>(record.lines.size()) - 1;
}

}  // namespace records
