/*
 * Turns the text of a voice list into blocks and fills the voice list, the group combo and the
 * message tree from them. LoadVoiceListText refuses a text without a cut before it changes
 * anything, then replaces gVoiceList.blocks and rebuilds the lists. Sections are kept as block
 * indexes, 0 meaning none, and their lines are split again from the blocks when a list is filled.
 * ReadMessageSection prepares the selection kind, bytes and sliders that the sender then uses.
 * Line numbers in groupLines and in tree values count from a block's second line, and code that
 * reads them must keep that numbering.
 */
#include "voices/voice_list.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/file_io.h"
#include "base/selection.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "midi_io/ports.h"
#include "base/state_reset.h"

namespace voices {

// The section indexes, groupLines and messageBlock mean something only for the blocks they were
// computed from, so replacing blocks means recomputing them.
LoadedVoiceList gVoiceList;

namespace {

constexpr std::string_view kBlockCut = "\r\n\r\n";

// The voice sections in the order in which the first one present is used.
struct VoiceSection {
  std::string_view header;
  int kind;
};
constexpr std::array<VoiceSection, 4> kVoiceSections{{
    {voiceheader::kMsbLsbPrgVoices, selection::kMsbLsbPrgVoice},
    {voiceheader::kPrgVoices, selection::kPrgVoice},
    {voiceheader::kMsbPrgVoices, selection::kMsbPrgVoice},
    {voiceheader::kLsbPrgVoices, selection::kLsbPrgVoice},
}};

// The tree shows the sections in this order (each was inserted above the one before).
struct MessageSection {
  std::string_view header;
  int kind;
};
constexpr std::array<MessageSection, 5> kMessageSections{{
    {voiceheader::kControllers, selection::kController},
    {voiceheader::kRpn, selection::kRpn},
    {voiceheader::kNrpn, selection::kNrpn},
    {voiceheader::kNrpnNoteVariable, selection::kNrpnNoteVariable},
    {voiceheader::kSysex, selection::kSysex},
}};

// Does no range check: callers pass an index that FindSection returned or that they compared with
// blocks.size().
const std::string& Block(int index) { return gVoiceList.blocks[static_cast<std::size_t>(index)]; }

std::int32_t TreeValue(std::uint32_t block, std::uint32_t line) {
  return static_cast<std::int32_t>(block * kTreeLinesPerBlock + line);
}

void AddMessageSection(std::string_view header, std::vector<TreeItem>& tree) {
  const int b = FindSection(gVoiceList.blocks, header);
  // Past this the item values could not tell the block apart.
  if (b == 0 || static_cast<std::uint32_t>(b) >= kTreeLinesPerBlock) return;
  // The title drops the header's brackets. The node carries the bare block index rather than a
  // TreeValue.
  tree.push_back({0, std::string(header.substr(1, header.size() - 2)), b});
  const bool sysex = header == voiceheader::kSysex;
  // Once a group line has been seen, the lines after it go to level 2 until the next group line,
  // which is itself back at level 1. Nothing else closes a group.
  bool inGroup = false;
  const std::vector<std::string> lines = SectionLines(Block(b), 1);
  // With at most 65536 lines the last index is 65535, so a line number cannot spill into the value
  // of the next block.
  const std::size_t count = std::min<std::size_t>(lines.size(), kTreeLinesPerBlock);
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<std::string> fields = SplitFields(lines[i]);
    if (fields.empty()) continue;
    int level = 1;
    if (sysex) {
      if (IsSysexGroupLine(fields))
        inGroup = true;
      else if (inGroup)
        level = 2;
    }
    // The value uses i, the line's place in the block, not its place in the tree. Lines without
    // fields are skipped but still counted, so messageLines[i] is the same line.
    tree.push_back({level, fields.back(), TreeValue(static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i))});
  }
}

// Shows `lines` that pass `keep` in the voice list and makes them the voice entries.
template <typename Keep>
void ShowVoices(const std::vector<std::string>& lines, Keep keep) {
  // Items and entries are cleared and filled together because SendVoiceEntry uses the item's index
  // to fetch the raw line from entries.
  gVoice.voiceList.items.clear();
  gVoice.voiceList.selected = -1;
  gVoiceList.entries.clear();
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = SplitFields(line);
    if (!keep(fields)) continue;
    gVoice.voiceList.items.push_back(VoiceItemText(fields));
    gVoiceList.entries.push_back(line);
  }
}

// Index 0 gives no lines, so a section that is absent simply empties the list it feeds.
std::vector<std::string> EntryLines(int block) {
  if (block <= 0 || static_cast<std::size_t>(block) >= gVoiceList.blocks.size()) return {};
  return SectionLines(Block(block), 1);
}

const std::string& FieldOrEmpty(const std::vector<std::string>& fields, std::size_t index) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string empty;
  return index < fields.size() ? fields[index] : empty;
}

}  // namespace

int SplitIntoBlocks(std::string_view text, std::vector<std::string>& blocks) {
  blocks.clear();
  int cuts = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(kBlockCut, from);
    const std::size_t end = at == std::string_view::npos ? text.size() : at;
    std::string block;
    block.reserve(end - from + 2);
    block.append(text.substr(from, end - from));
    // The cut took the line end of the block's last line, and this puts it back. The last block
    // gets one too, so a text that ends in CR LF leaves an extra empty line there.
    block.append("\r\n");
    blocks.push_back(std::move(block));
    if (at == std::string_view::npos) break;
    ++cuts;
    // Continues behind the whole cut. Three CR LF in a row therefore make one cut, and the next
    // block begins with an empty line, which HeaderLineIndex steps over.
    from = at + kBlockCut.size();
  }
  return cuts;
}

// The brackets are part of the header, so "[PRG VOICES]" is not found inside "[MSB PRG VOICES]".
// Letter case counts here, and a second block with the same header is not reached.
int FindSection(const std::vector<std::string>& blocks, std::string_view header) {
  for (std::size_t b = 1; b < blocks.size(); ++b)
    if (blocks[b].find(header) != std::string::npos) return static_cast<int>(b);
  return 0;
}

std::vector<std::string> SectionLines(std::string_view block, int leaveOut) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  int number = 0;
  // A text that ends in LF stops here without an extra empty line: "a;" LF "b;" LF gives two
  // lines.
  while (from < block.size()) {
    std::size_t at = block.find('\n', from);
    const std::size_t next = at == std::string_view::npos ? block.size() : at + 1;
    std::size_t end = at == std::string_view::npos ? block.size() : at;
    // The test against from keeps the look back inside this line when the LF is its first
    // character.
    if (at != std::string_view::npos && end > from && block[end - 1] == '\r') --end;
    if (++number != leaveOut) lines.emplace_back(block.substr(from, end - from));
    from = next;
  }
  return lines;
}

std::size_t HeaderLineIndex(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].empty()) return i;
  return 0;
}

int VoiceKindOfHeader(std::string_view line) {
  for (const VoiceSection& section : kVoiceSections)
    if (line == section.header) return section.kind;
  return 0;
}

int MessageKindOfHeader(std::string_view line) {
  for (const MessageSection& section : kMessageSections)
    if (EqualsIgnoringCase(line, section.header)) return section.kind;
  return 0;
}

// The separator count is the number of fields that SplitFields returns. The four-field form
// accepts more, since further fields such as a category may follow the name.
bool IsVoiceLineOf(int kind, int separators) {
  switch (kind) {
    case selection::kPrgVoice: return separators == 2;
    case selection::kMsbPrgVoice:
    case selection::kLsbPrgVoice: return separators == 3;
    case selection::kMsbLsbPrgVoice: return separators >= 4;
    default: return false;
  }
}

bool IsDrumKitLine(int separators) { return separators >= 4; }

// RPN and NRPN need five numbers and a name; a sixth number before the name is the optional slider
// value. Other kinds get 0, which any line passes, so the sender checks for a message kind first.
int MinimumMessageFields(int kind) {
  switch (kind) {
    case selection::kController: return 2;
    case selection::kRpn:
    case selection::kNrpn: return 6;
    case selection::kNrpnNoteVariable: return 7;
    case selection::kSysex: return 2;
    default: return 0;
  }
}

std::string VoiceItemText(const std::vector<std::string>& fields) {
  std::size_t first = fields.size() <= 2 ? 0 : fields.size() == 3 ? 1 : 2;
  return FieldOrEmpty(fields, first) + " " + FieldOrEmpty(fields, first + 1);
}

bool IsSysexGroupLine(const std::vector<std::string>& fields) {
  return !fields.empty() && EqualsIgnoringCase(fields[0], kSysexGroup);
}

int LoadVoiceList(const std::string& path) {
  const std::string text = ValidUtf8(LoadWholeFile(path));
  // The blocks keep the text; the file's bytes are not needed any more.
  FreeLoadedFile();
  return LoadVoiceListText(text);
}

// Meant for use after a failed load: it does not test for a CR LF empty line itself and would name
// a reason for a good file too.
std::string VoiceListLoadProblem(const std::string& path) {
  // A file the load could not take (too large, no memory for it) says why, and is not
  // read again to find another reason.
  if (const std::string problem = LastReadProblemText(); !problem.empty()) return "cannot be read: " + problem;
  const auto bytes = ReadWholeFile(path);
  if (!bytes) return "cannot be read";
  const std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::size_t zero = all.find('\0');
  // Without a zero byte, zero is npos and substr keeps the whole text.
  const std::string_view text = all.substr(0, zero);
  if (text.find("\n\n") != std::string_view::npos)
    return "has no empty line with CR LF line ends (its lines end in LF only; voice lists need CR LF)";
  if (zero != std::string_view::npos)
    return "has no empty line before the zero byte at offset " + std::to_string(zero) + ", where its text ends";
  return "has no empty line, so it is no voice list (sections are separated by empty lines)";
}

int LoadVoiceListText(std::string_view text) {
  // Cut into a local vector so that a refused text leaves the loaded blocks alone.
  std::vector<std::string> blocks;
  if (SplitIntoBlocks(text, blocks) == 0) return 0;
  gVoiceList.blocks = std::move(blocks);
  // Nothing of the last file's message section may be sent for the new one.
  gVoiceList.messageBlock = 0;
  gVoiceList.messageHeader.clear();
  gVoiceList.messageLines.clear();
  gVoiceList.currentMessageLine.clear();
  FillMessageTree();
  FillGroupsAndVoices();
  if (gVoice.useMidiConnections) ApplyMidiConnections();
  return 1;
}

void FillMessageTree() {
  std::vector<TreeItem> tree;
  for (const MessageSection& section : kMessageSections) AddMessageSection(section.header, tree);
  gVoice.messageTree = std::move(tree);
  gVoice.treeSelected = -1;
}

void FillGroupsAndVoices() {
  gVoice.groupCombo = {};
  gVoiceList.groupLines.clear();
  gVoiceList.drumKits = false;
  gVoiceList.groupSection = FindSection(gVoiceList.blocks, voiceheader::kGroups);
  gVoiceList.drumKitSection = FindSection(gVoiceList.blocks, voiceheader::kDrumKits);
  if (gVoiceList.groupSection != 0) {
    const std::vector<std::string> lines = EntryLines(gVoiceList.groupSection);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::vector<std::string> fields = SplitFields(lines[i]);
      // A line without ";" (a comment, the empty end of the file) is no group.
      if (fields.empty()) continue;
      // Three fields are a program range and its name: "0;7;Piano;" shows "Piano". Otherwise the
      // first field is shown, and SelectVoiceGroup also compares it with a voice's category.
      gVoice.groupCombo.items.push_back(fields.size() == 3 ? fields[2] : fields[0]);
      // Keeps the line number because skipped lines make combo positions and line numbers differ.
      gVoiceList.groupLines.push_back(static_cast<int>(i));
    }
    if (gVoiceList.drumKitSection != 0) gVoice.groupCombo.items.emplace_back(kDrumkitsItem);
    if (!gVoice.groupCombo.items.empty()) gVoice.groupCombo.selected = 0;
  }

  gVoiceList.voiceSection = 0;
  gVoiceList.voiceSectionForm = 0;
  for (const VoiceSection& section : kVoiceSections) {
    const int b = FindSection(gVoiceList.blocks, section.header);
    if (b == 0) continue;
    gVoiceList.voiceSection = b;
    gVoiceList.voiceSectionForm = section.kind;
    break;
  }
  const int form = gVoiceList.voiceSectionForm;
  // Shows the whole section, not narrowed to the group selected in the combo. Without a voice
  // section the list ends up empty.
  ShowVoices(EntryLines(gVoiceList.voiceSection), [form](const std::vector<std::string>& fields) {
    return IsVoiceLineOf(form, static_cast<int>(fields.size()));
  });
}

void SelectVoiceGroup(int k) {
  if (gVoiceList.groupSection == 0 || k < 0) return;
  const auto item = static_cast<std::size_t>(k);
  // "Drumkits" is the item after the groups, whatever the groups are called.
  if (gVoiceList.drumKitSection != 0 && item == gVoiceList.groupLines.size()) {
    ShowVoices(EntryLines(gVoiceList.drumKitSection),
               [](const std::vector<std::string>& fields) { return IsDrumKitLine(static_cast<int>(fields.size())); });
    gVoiceList.drumKits = true;
    return;
  }
  if (item >= gVoiceList.groupLines.size()) return;
  gVoiceList.drumKits = false;
  const std::vector<std::string> groupLines = EntryLines(gVoiceList.groupSection);
  // The stored number fits because EntryLines leaves out the same first line as it did when
  // groupLines was filled.
  const std::vector<std::string> group = SplitFields(groupLines[static_cast<std::size_t>(gVoiceList.groupLines[item])]);
  const std::int64_t lowest = ReadNumber(FieldOrEmpty(group, 0));
  const std::int64_t highest = ReadNumber(FieldOrEmpty(group, 1));
  const std::string& category = FieldOrEmpty(group, 0);
  const int form = gVoiceList.voiceSectionForm;
  // Both ends belong to the group: with "0;7;Piano;" programs 0 and 7 are in and 8 is out.
  auto inRange = [&](const std::string& field) {
    const std::int64_t program = ReadNumber(field);
    return program >= lowest && program <= highest;
  };
  ShowVoices(EntryLines(gVoiceList.voiceSection), [&](const std::vector<std::string>& fields) {
    const int separators = static_cast<int>(fields.size());
    // Only the voices that the full list shows for this section can be in a group.
    if (!IsVoiceLineOf(form, separators)) return false;
    if (separators == 2) return inRange(fields[0]);
    if (separators == 3) return inRange(fields[1]);
    if (separators == 4) return inRange(fields[2]);
    // With five to eight fields the fifth is a category, matched exactly with the group's first
    // field; the program number plays no part.
    if (separators <= 8) return fields[4] == category;
    return false;
  });
}

// Looks at the first non-empty line and needs an exact match, so it is stricter than FindSection,
// which accepts the header anywhere in the block.
int VoiceSectionKind(int block) {
  if (block <= 0 || static_cast<std::size_t>(block) >= gVoiceList.blocks.size()) return 0;
  const std::vector<std::string> lines = SectionLines(Block(block), 0);
  if (lines.empty()) return 0;
  return VoiceKindOfHeader(lines[HeaderLineIndex(lines)]);
}

void ReadMessageSection(std::int32_t itemValue) {
  const std::uint32_t b = static_cast<std::uint32_t>(itemValue) / kTreeLinesPerBlock;
  // Block 0 is the title block: a section node's value reads as block 0 and parses nothing.
  if (b == 0 || b >= gVoiceList.blocks.size()) return;
  // The kind is tested as well because sending a voice overwrites gSelectionKind and clears the
  // bytes; returning to the same section must then set them up again.
  if (static_cast<int>(b) == gVoiceList.messageBlock && selection::IsMessageKind(gSelectionKind)) return;
  gVoiceList.messageBlock = static_cast<int>(b);
  gVoice.slider1.enabled = true;
  gVoice.slider2.enabled = false;
  ClearSelectionBytes();
  const std::vector<std::string> lines = SectionLines(Block(gVoiceList.messageBlock), 0);
  gVoiceList.messageHeader = lines.empty() ? std::string() : lines[HeaderLineIndex(lines)];
  // The lines after the first, as the tree numbered them, so that an entry sends its own line.
  gVoiceList.messageLines.assign(lines.empty() ? lines.end() : lines.begin() + 1, lines.end());
  // A header that is none of the five leaves no message kind, so its entries send nothing
  // (not as the kind of the section chosen before).
  const int kind = MessageKindOfHeader(gVoiceList.messageHeader);
  gSelectionKind = kind;
  if (kind == selection::kNrpnNoteVariable) {
    gVoice.slider2.enabled = true;
    gSelectionBytes[1] = static_cast<std::uint8_t>(gVoice.slider2.position);
  }
  // Byte 2 starts from the slider, so an entry without a value of its own is sent with the
  // slider's position.
  gSelectionBytes[2] = static_cast<std::uint8_t>(gVoice.slider1.position);
}

void ApplyMidiConnections() {
  const int b = FindSection(gVoiceList.blocks, voiceheader::kMidiConnections);
  if (b == 0) return;
  const std::vector<std::string> lines = SectionLines(Block(b), 0);
  // The ports are read from the line right after the header, and it must have exactly two fields.
  const std::size_t first = HeaderLineIndex(lines) + 1;
  if (first >= lines.size()) return;
  const std::vector<std::string> fields = SplitFields(lines[first]);
  if (fields.size() != 2) return;
  const std::int64_t in = ReadNumber(fields[0]);
  const std::int64_t out = ReadNumber(fields[1]);
  // The numbers are indexes into the port lists, counted from 0. Input and output are checked
  // separately, so one that is out of range does not stop the other.
  if (in >= 0 && in < static_cast<std::int64_t>(midiio::gInputPorts.items.size())) {
    midiio::OpenInputPort(static_cast<int>(in));
    midiio::gInputPorts.selected = static_cast<int>(in);
  }
  if (out >= 0 && out < static_cast<std::int64_t>(midiio::gOutputPorts.items.size())) {
    midiio::OpenOutputPort(static_cast<int>(out));
    midiio::gOutputPorts.selected = static_cast<int>(out);
  }
}

// Resets gVoiceList alone; the lists shown through gVoice keep their items.
void FreeVoiceList() { gVoiceList = {}; }

namespace {
// The constant exists for its initializer, which registers the release function during static
// initialization.
[[maybe_unused]] const bool kReleaseRegistered = statereset::RegisterRelease(statereset::kVoiceList, &FreeVoiceList);
}  // namespace

}  // namespace voices
