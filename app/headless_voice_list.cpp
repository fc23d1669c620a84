/*
 * Opens one voice-list file the way a click in the voice window does and prints what the window
 * would then hold, as tab-separated lines. ViewVoiceList drives this: it sets up the shared gVoice
 * and voices:: state, simulates the click, and VoiceListViewText reads the result back from the
 * same globals, so the order set up, click, choose group, print matters. Checker then works
 * separately on the file's text: it splits it into blocks again and collects one note per line or
 * block that the voice list drops, misreads or shows without sending. The view goes to `out`,
 * notes and complaints go to `err`, and notes do not change the exit code.
 */
#include "app/headless_voice_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "app/headless_print.h"
#include "app/startup.h"
#include "app/voice_window.h"
#include "base/file_io.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "midi_io/ports.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"

namespace {

constexpr const char* kUsage = "usage: ornavek --voice-list FILE [--group K]\n";

// `group` means something only when `hasGroup` is set. With a non-empty `error` the other fields
// hold whatever was parsed before the problem.
struct Arguments {
  std::string file;
  bool hasGroup = false;
  int group = 0;
  std::string error;  // empty when usable
};

// Reads the arguments as option and value pairs in either order and stops at the first problem.
// The word after an option is its value whatever it looks like: "--voice-list --group 2" takes
// "--group" as the file and then rejects "2" as unknown.
Arguments ParseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  bool hasFile = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg != "--voice-list" && arg != "--group") {
      parsed.error = "unknown argument: " + arg;
      return parsed;
    }
    if (i + 1 >= args.size()) {
      parsed.error = arg + " needs a value";
      return parsed;
    }
    const std::string& value = args[++i];
    if (arg == "--voice-list") {
      if (hasFile) {
        parsed.error = "--voice-list is given twice";
        return parsed;
      }
      if (value.empty()) {
        parsed.error = "--voice-list needs a file";
        return parsed;
      }
      parsed.file = value;
      hasFile = true;
      continue;
    }
    if (parsed.hasGroup) {
      parsed.error = "--group is given twice";
      return parsed;
    }
    // Digits only: "-1", "2x" and numbers beyond any combo box are no item.
    long long k = 0;
    // Nine digits at most keep the value at or below 999999999, so neither std::stoll nor the cast
    // to int can overflow. Leading zeros pass: "007" is item 7.
    bool ok = !value.empty() && value.size() <= 9;
    for (char c : value) ok = ok && c >= '0' && c <= '9';
    if (ok) k = std::stoll(value);
    if (!ok) {
      parsed.error = "--group " + value + " is no item number (0, 1, 2, ...)";
      return parsed;
    }
    // Whether the group exists is not known yet: ViewVoiceList compares the number with the combo
    // box once the file is loaded.
    parsed.group = static_cast<int>(k);
    parsed.hasGroup = true;
  }
  if (!hasFile) parsed.error = "--voice-list FILE is missing";
  return parsed;
}

// ---- the checks behind the notes ----

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Semicolons(int n) { return n == 1 ? "1 \";\"" : std::to_string(n) + " \";\""; }

// The order counts in CheckTitleBlock: when a line contains several of these, its note names the
// earliest one here.
constexpr std::array<std::string_view, 12> kAllHeaders{
    voices::voiceheader::kGroups,       voices::voiceheader::kMsbLsbPrgVoices,
    voices::voiceheader::kPrgVoices,    voices::voiceheader::kMsbPrgVoices,
    voices::voiceheader::kLsbPrgVoices, voices::voiceheader::kDrumKits,
    voices::voiceheader::kControllers,  voices::voiceheader::kRpn,
    voices::voiceheader::kNrpn,         voices::voiceheader::kNrpnNoteVariable,
    voices::voiceheader::kSysex,        voices::voiceheader::kMidiConnections,
};

// `kind` is what voices::VoiceKindOfHeader is expected to return for the header. `need` is only
// wording for the note; the test itself is voices::IsVoiceLineOf, so the two must be changed
// together.
struct VoiceHeader {
  std::string_view header;
  int kind;
  const char* need;
};
// In order of precedence: the first of these that the file contains is taken as the voice section
// in use, wherever the others stand in the file.
constexpr std::array<VoiceHeader, 4> kVoiceHeaders{{
    {voices::voiceheader::kMsbLsbPrgVoices, selection::kMsbLsbPrgVoice, "at least 4"},
    {voices::voiceheader::kPrgVoices, selection::kPrgVoice, "exactly 2"},
    {voices::voiceheader::kMsbPrgVoices, selection::kMsbPrgVoice, "exactly 3"},
    {voices::voiceheader::kLsbPrgVoices, selection::kLsbPrgVoice, "exactly 3"},
}};

struct MessageHeader {
  std::string_view header;
  int kind;
};
constexpr std::array<MessageHeader, 5> kMessageHeaders{{
    {voices::voiceheader::kControllers, selection::kController},
    {voices::voiceheader::kRpn, selection::kRpn},
    {voices::voiceheader::kNrpn, selection::kNrpn},
    {voices::voiceheader::kNrpnNoteVariable, selection::kNrpnNoteVariable},
    {voices::voiceheader::kSysex, selection::kSysex},
}};

// Empty for a kind that is not in the table. CheckMessageSections may therefore ask for it before
// it has ruled out kind 0.
std::string_view HeaderOfMessageKind(int kind) {
  for (const MessageHeader& m : kMessageHeaders)
    if (m.kind == kind) return m.header;
  return {};
}

// Block 0 is the title block. That is why a FindSection result of 0 can mean "not in the file"
// throughout the checks.
class Checker {
 public:
  explicit Checker(std::string_view text) {
    voices::SplitIntoBlocks(text, blocks_);
    int start = 1;
    for (const std::string& block : blocks_) {
      starts_.push_back(start);
      lines_.push_back(voices::SectionLines(block, 0));
      start += static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 1;
    }
    headed_.assign(blocks_.size(), false);
  }

  // CheckRepeatedHeaders has to run before CheckBlocksWithoutSection, which relies on the marks it
  // sets in `headed_`. The notes are moved out at the end, so a Checker is good for one run.
  std::vector<VoiceListNote> Run() {
    CheckTitleBlock();
    CheckRepeatedHeaders();
    CheckVoiceSections();
    CheckGroupsAndDrumKits();
    CheckMessageSections();
    CheckMidiConnections();
    CheckBlocksWithoutSection();
    // The checks go by topic, not by position, so the notes are sorted by line afterwards. The
    // stable sort keeps notes on the same line in the order of the checks.
    std::stable_sort(notes_.begin(), notes_.end(),
                     [](const VoiceListNote& a, const VoiceListNote& b) { return a.line < b.line; });
    return std::move(notes_);
  }

 private:
  int LineNumber(int block, std::size_t index) const {
    return starts_[static_cast<std::size_t>(block)] + static_cast<int>(index);
  }
  void Note(int block, std::size_t index, std::string text) {
    notes_.push_back({LineNumber(block, index), std::move(text)});
  }
  // The index of the first line of `block` that contains `header`.
  std::size_t LineWith(int block, std::string_view header) const {
    const auto& lines = lines_[static_cast<std::size_t>(block)];
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(header) != std::string::npos) return i;
    // No single line holds the header text, so the note points at the block's header line instead.
    return HeaderIndex(block);
  }
  std::size_t HeaderIndex(int block) const { return voices::HeaderLineIndex(lines_[static_cast<std::size_t>(block)]); }
  const std::string& HeaderText(int block) const {
    // Static, because the function returns a reference and a block without lines has no string to
    // refer to.
    static const std::string empty;
    const auto& lines = lines_[static_cast<std::size_t>(block)];
    return lines.empty() ? empty : lines[HeaderIndex(block)];
  }
  // A block that is a section, or a repeat of one, is not reported as a block without one.
  void MarkSection(int block) {
    if (block > 0) headed_[static_cast<std::size_t>(block)] = true;
  }

  // Calls `visit`(index, fields, separators) for every entry line of `block` that is not
  // blank and not the header itself; index counts the lines after the first from 0.
  template <typename Visit>
  void ForEachEntry(int block, std::string_view header, Visit visit) const {
    const auto& lines = lines_[static_cast<std::size_t>(block)];
    for (std::size_t j = 1; j < lines.size(); ++j) {
      if (IsBlank(lines[j]) || lines[j].find(header) != std::string::npos) continue;
      visit(j, lines[j], CountSeparators(lines[j]));
    }
  }

  void CheckTitleBlock() {
    const auto& lines = lines_[0];
    for (std::size_t j = 0; j < lines.size(); ++j)
      for (std::string_view header : kAllHeaders) {
        if (lines[j].find(header) == std::string::npos) continue;
        Note(0, j,
             Quoted(header) +
                 " stands before the first empty line, in the title block, which is never read "
                 "as a section");
        // One note per line, even when the line contains several headers.
        break;
      }
  }

  // The header is searched for anywhere in a block, so a later block that merely mentions it in an
  // entry counts as a repeat too. This is the one check that marks blocks as sections, which is
  // why it goes through every header, including those that occur once.
  void CheckRepeatedHeaders() {
    for (std::string_view header : kAllHeaders) {
      const int first = voices::FindSection(blocks_, header);
      if (first == 0) continue;
      MarkSection(first);
      for (std::size_t b = static_cast<std::size_t>(first) + 1; b < blocks_.size(); ++b) {
        if (blocks_[b].find(header) == std::string::npos) continue;
        MarkSection(static_cast<int>(b));
        Note(static_cast<int>(b), LineWith(static_cast<int>(b), header),
             "a second " + Quoted(header) + " block: only the one at line " +
                 std::to_string(LineNumber(first, LineWith(first, header))) + " is read");
      }
    }
  }

  // Two things are kept apart here: the header found in the block decides which lines are shown,
  // while the block's header line decides how they are sent. The entries are therefore checked
  // against `used->kind`, not against `kind`.
  void CheckVoiceSections() {
    const VoiceHeader* used = nullptr;
    int usedBlock = 0;
    for (const VoiceHeader& v : kVoiceHeaders) {
      const int b = voices::FindSection(blocks_, v.header);
      if (b == 0) continue;
      if (used == nullptr) {
        used = &v;
        usedBlock = b;
        continue;
      }
      // Both header texts stand in the same block, which is the one being read, so nothing is left
      // out.
      if (b == usedBlock) continue;
      Note(b, LineWith(b, v.header),
           Quoted(v.header) + " is not read: the voice section in use is " + Quoted(used->header) + " at line " +
               std::to_string(LineNumber(usedBlock, LineWith(usedBlock, used->header))));
    }
    if (used == nullptr) return;
    const std::string& first = HeaderText(usedBlock);
    // The block was found by containing the header, but this looks at the whole header line. Extra
    // text on that line can thus give 0, or another section's kind.
    const int kind = voices::VoiceKindOfHeader(first);
    if (kind != used->kind) {
      Note(usedBlock, HeaderIndex(usedBlock),
           kind == 0 ? "the first line of the block is not exactly " + Quoted(used->header) +
                           ", so its voices are shown but send nothing"
                     : "the first line of the block is " + Quoted(first) + ", so the " + Quoted(used->header) +
                           " voices are sent as " + Quoted(first) + " voices");
    }
    // Without a groups section the limit on voices with 9 or more ";" hides nothing, so that note
    // is made only when there is one.
    const bool grouped = voices::FindSection(blocks_, voices::voiceheader::kGroups) != 0;
    ForEachEntry(usedBlock, used->header, [&](std::size_t j, const std::string&, int n) {
      if (n == 0) {
        Note(usedBlock, j, "no \";\": not a voice, not shown");
      } else if (!voices::IsVoiceLineOf(used->kind, n)) {
        Note(usedBlock, j,
             Semicolons(n) + " where " + Quoted(used->header) + " voices need " + used->need + ": not shown");
      } else if (grouped && used->kind == selection::kMsbLsbPrgVoice && n >= 9) {
        Note(usedBlock, j, Semicolons(n) + ": shown, but no group shows a voice with 9 or more \";\"");
      }
    });
  }

  void CheckGroupsAndDrumKits() {
    const int groups = voices::FindSection(blocks_, voices::voiceheader::kGroups);
    if (groups != 0) {
      ForEachEntry(groups, voices::voiceheader::kGroups, [&](std::size_t j, const std::string&, int n) {
        if (n == 0) Note(groups, j, "no \";\": adds no group");
      });
    }
    const int kits = voices::FindSection(blocks_, voices::voiceheader::kDrumKits);
    if (kits == 0) return;
    // One note covers the whole section: when no kit is shown, complaints about single lines would
    // add nothing.
    if (groups == 0) {
      Note(kits, LineWith(kits, voices::voiceheader::kDrumKits),
           "drum kits are offered only as the last group, and the file has no " + Quoted(voices::voiceheader::kGroups) +
               ": not shown");
      return;
    }
    ForEachEntry(kits, voices::voiceheader::kDrumKits, [&](std::size_t j, const std::string&, int n) {
      if (n == 0)
        Note(kits, j, "no \";\": not a drum kit, not shown");
      else if (!voices::IsDrumKitLine(n))
        Note(kits, j, Semicolons(n) + " where drum kits need at least 4: not shown");
    });
  }

  void CheckMessageSections() {
    for (const MessageHeader& m : kMessageHeaders) {
      const int b = voices::FindSection(blocks_, m.header);
      if (b == 0) continue;
      // The notes here and below spell out 65535 and 65536, so their texts must follow any change
      // of kTreeLinesPerBlock.
      if (static_cast<std::uint32_t>(b) >= voices::kTreeLinesPerBlock) {
        Note(b, LineWith(b, m.header), Quoted(m.header) + " comes after block 65535: not shown");
        continue;
      }
      const std::string& first = HeaderText(b);
      const int kind = voices::MessageKindOfHeader(first);
      if (kind != m.kind) {
        Note(b, HeaderIndex(b),
             kind == 0 ? "the first line of the block is not exactly " + Quoted(m.header) +
                             " (letters in any case), so its entries are shown but send nothing"
                       : "the first line of the block is " + Quoted(first) + ", so the " + Quoted(m.header) +
                             " entries are sent as " + Quoted(HeaderOfMessageKind(kind)) + " entries");
      }
      // The minimum is that of the kind the entries are sent as, which may differ from the section
      // they stand in. For kind 0 it goes unused, since such entries send nothing anyway and the
      // header line has its note already.
      const int least = voices::MinimumMessageFields(kind);
      const std::string_view sentAs = HeaderOfMessageKind(kind);
      ForEachEntry(b, m.header, [&](std::size_t j, const std::string& line, int n) {
        // Entry lines count from 0 after the block's first line, hence j - 1. Blank lines use up
        // numbers as well, although they are not visited.
        if (j - 1 >= voices::kTreeLinesPerBlock) {
          Note(b, j, "a section shows at most 65536 lines: not shown");
        } else if (n == 0) {
          Note(b, j, "no \";\": not shown");
        } else if (kind != 0 && n < least &&
                   !(kind == selection::kSysex && voices::IsSysexGroupLine(SplitFields(line)))) {
          // Each ";" ends a field, so the separator count is the field count: "a;b;" has 2. Sysex
          // group lines are exempt from the minimum.
          Note(b, j,
               (n == 1 ? std::string("1 field") : std::to_string(n) + " fields") + " where " + Quoted(sentAs) +
                   " entries need at least " + std::to_string(least) + ": shown, but sends nothing");
        }
      });
    }
  }

  void CheckMidiConnections() {
    const int b = voices::FindSection(blocks_, voices::voiceheader::kMidiConnections);
    if (b == 0) return;
    const auto& lines = lines_[static_cast<std::size_t>(b)];
    // Only the line directly below the header matters. If it is blank, a connection further down
    // does not replace it.
    const std::size_t first = HeaderIndex(b) + 1;
    if (first >= lines.size() || IsBlank(lines[first])) {
      Note(b, HeaderIndex(b),
           "no in;out; line follows " + Quoted(voices::voiceheader::kMidiConnections) + ": no port is opened");
      return;
    }
    // "in;out;" has 2 separators. A wrong count does not end the check: surplus lines below are
    // still reported.
    const int n = CountSeparators(lines[first]);
    if (n != 2)
      Note(b, first, Semicolons(n) + " where the MIDI connection line needs exactly 2 (in;out;): no port is opened");
    for (std::size_t j = first + 1; j < lines.size(); ++j)
      if (!IsBlank(lines[j]))
        Note(b, j, "only the first line after " + Quoted(voices::voiceheader::kMidiConnections) + " is read");
  }

  void CheckBlocksWithoutSection() {
    // Starts at 1 because the title block needs no header. A block gets a single note, at its
    // first line with text; blocks of blank lines get none.
    for (std::size_t b = 1; b < blocks_.size(); ++b) {
      const int block = static_cast<int>(b);
      if (headed_[b]) continue;
      const auto& lines = lines_[b];
      auto text = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !IsBlank(l); });
      if (text == lines.end()) continue;
      Note(block, static_cast<std::size_t>(text - lines.begin()),
           "a block without a section header: its lines are not read");
    }
  }

  // The first four vectors run in parallel, one element per block, and are sized in the
  // constructor.
  std::vector<std::string> blocks_;
  std::vector<std::vector<std::string>> lines_;
  // The file line, counted from 1, of each block's first line.
  std::vector<int> starts_;
  std::vector<bool> headed_;  // per block
  std::vector<VoiceListNote> notes_;
};

// Written by length and not as a format string, so a "%" in a file name or a voice name comes out
// as it is.
void Put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

// The option may stand anywhere, so "--group 1 --voice-list FILE" is recognised too.
bool IsHeadlessVoiceListCommand(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--voice-list"; });
}

// Works from `text` alone, not from the voice window's state, so it can be called without a loaded
// list. Line numbers in the notes count from 1 in `text`.
std::vector<VoiceListNote> CheckVoiceList(std::string_view text) { return Checker(text).Run(); }

// Shows the globals as they stand, so the file must be loaded and the group chosen before the
// call. The first column names the kind of row, and the number after "group" is the K that --group
// takes.
std::string VoiceListViewText() {
  // Every text is one column: a tab or another control character in it is a blank.
  std::string text = "title\t" + BlankControls(gVoice.title) + "\n";
  const auto& groups = gVoice.groupCombo.items;
  for (std::size_t i = 0; i < groups.size(); ++i)
    text += "group\t" + std::to_string(i) + "\t" + BlankControls(groups[i]) + "\n";
  const auto& voices = gVoice.voiceList.items;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    text += "voice\t" + std::to_string(i) + "\t" + BlankControls(voices[i]) + "\t";
    // The entry at the same index belongs to the item shown. Where there is none the last column
    // stays empty, but its tab is already written, so the row keeps its column count.
    if (i < voices::gVoiceList.entries.size()) text += BlankControls(voices::gVoiceList.entries[i]);
    text += "\n";
  }
  for (const TreeItem& item : gVoice.messageTree)
    text += "tree\t" + std::to_string(item.level) + "\t" + std::to_string(item.value) + "\t" +
            BlankControls(item.text) + "\n";
  return text;
}

namespace {
int ViewVoiceList(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
}  // namespace

int RunHeadlessVoiceList(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return ExitOneWhenMemoryRunsOut(err, "read this voice list", [&] { return ViewVoiceList(args, out, err); });
}

namespace {
// After StartHeadlessCommand every branch only sets `code` and runs on to the flushes and ShutDown
// at the end; an early return would skip them. Argument errors return before anything has been
// started.
int ViewVoiceList(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const Arguments parsed = ParseArguments(args);
  if (!parsed.error.empty()) {
    Put(err, "ornavek: " + parsed.error + "\n" + kUsage);
    return 2;
  }
  StartHeadlessCommand();
  // Set before the click below, so that the file is loaded with the MIDI connections switch off.
  gVoice.useMidiConnections = false;

  const std::string& path = parsed.file;
  // The window's file list holding just FILE, and a click on it.
  voices::gVoiceListFiles = {path};
  // The file list and the list box must match item for item, as the click passes only an index:
  // item 0 stands for `path`.
  gVoice.voiceList.items = {voices::DisplayName(path)};
  gVoice.listMode = VoiceWindowState::kDirectoryMode;
  ClickVoiceListItem(0);
  // Success is read from the window's state: the list was put in directory mode above, and a
  // loaded file leaves it in voice mode.
  const bool loaded = gVoice.listMode == VoiceWindowState::kVoiceMode;

  int code = 0;
  if (!loaded) {
    Put(err, "ornavek: " + path + " " + voices::VoiceListLoadProblem(path) + "\n");
    code = 1;
  } else if (parsed.hasGroup && static_cast<std::size_t>(parsed.group) >= gVoice.groupCombo.items.size()) {
    // The combo box is filled by loading the file, so the number can be checked only now. With 3
    // items, --group 3 is refused with "3 items (0 to 2)", and no view is written.
    const std::size_t items = gVoice.groupCombo.items.size();
    Put(err, "ornavek: --group " + std::to_string(parsed.group) + " is no item of the group combo box, which has " +
                 (items == 0 ? std::string("no items")
                             : std::to_string(items) +
                                   (items == 1 ? " item (0)" : " items (0 to " + std::to_string(items - 1) + ")")) +
                 "\n" + kUsage);
    code = 2;
  } else {
    // Before the view is made, so that it shows the voices of the chosen group. Without --group it
    // shows what loading selected.
    if (parsed.hasGroup) ChooseVoiceGroup(parsed.group);
    Put(out, VoiceListViewText());
    // The notes name the file's lines; the text ends where the loader's does, at a zero byte.
    const auto bytes = ReadWholeFile(path);
    // The file is read a second time for the notes. If that fails, the view already written
    // stands, without notes and with exit code 0.
    if (bytes) {
      const std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      // Without a zero byte this is npos, and substr(0, npos) below is the whole text.
      const std::size_t zero = all.find('\0');
      for (const VoiceListNote& note : CheckVoiceList(ValidUtf8(all.substr(0, zero))))
        Put(err, path + ":" + std::to_string(note.line) + ": " + note.text + "\n");
      if (zero != std::string_view::npos) {
        const int line = static_cast<int>(
                             std::count(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(zero), '\n')) +
                         1;
        Put(err, path + ":" + std::to_string(line) + ": the text ends at a zero byte: nothing after it is read\n");
      }
    }
  }
  std::fflush(out);
  std::fflush(err);
  ShutDown();
  return code;
}
}  // namespace
