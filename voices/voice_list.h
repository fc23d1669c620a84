#pragma once
// Voice-list files: the text format, the loader that fills the voice-list window's three
// lists (group combo, voice list, message tree) and the state the loader leaves behind for
// the sender. Main thread only.
//
// The format in short: UTF-8 text with CR LF line ends, cut into blocks at every empty line
// (CR LF CR LF). Block 0 is the title block (it carries the "ORNAVEK DATA" marker); every
// later block that contains a section header is a section, and its entry lines follow the
// header. Entry fields are separated by ";" and every entry ends with ";": the fields that
// count are those before the last ";", and the number of ";" decides a voice line's form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voiceheader {
inline constexpr std::string_view kGroups = "[MIN MAX VOICEGROUPS]";
inline constexpr std::string_view kMsbLsbPrgVoices = "[MSB LSB PRG VOICES]";
inline constexpr std::string_view kPrgVoices = "[PRG VOICES]";
inline constexpr std::string_view kMsbPrgVoices = "[MSB PRG VOICES]";
inline constexpr std::string_view kLsbPrgVoices = "[LSB PRG VOICES]";
inline constexpr std::string_view kDrumKits = "[MSB LSB PRG DRUMKITS]";
inline constexpr std::string_view kControllers = "[CONTROLLERS]";
inline constexpr std::string_view kRpn = "[RPN MESSAGE]";
inline constexpr std::string_view kNrpn = "[NRPN MESSAGE]";
inline constexpr std::string_view kNrpnNoteVariable = "[NRPN NOTE VARIABLE MESSAGE]";
inline constexpr std::string_view kSysex = "[SYSEX DEFAULT NAME]";
inline constexpr std::string_view kMidiConnections = "[MIDI CONNECTIONS]";
}  // namespace voiceheader

// Field 1 of a sysex line that starts a named group of the lines after it (any case).
inline constexpr std::string_view kSysexGroup = "[GROUP]";
// The group combo's last item while the file has drum kits and groups.
inline constexpr const char* kDrumkitsItem = "Drumkits";
// Tree item values: block index * 65536 + line index; a section shows at most this many lines.
constexpr std::uint32_t kTreeLinesPerBlock = 65536;

// ---- the loaded state (one file at a time; everything lives until the next load) ----
struct LoadedVoiceList {
  // The blocks of the file, each ending with CR LF.
  std::vector<std::string> blocks;
  // The voice (or drum-kit) lines behind the voice list items: item i stands for element i.
  std::vector<std::string> entries;
  // Block index of the voice section in use, of "[MIN MAX VOICEGROUPS]" and of the drum
  // kits; 0 when there is none.
  int voiceSection = 0;
  int groupSection = 0;
  int drumKitSection = 0;
  // The selection kind of the header the voice section was found by (1..4, 0 = none); it
  // decides which lines are voices.
  int voiceSectionForm = 0;
  // The entry line (counted from 0 after the header line) behind each group combo item
  // except "Drumkits".
  std::vector<int> groupLines;
  // True while the voice list shows the drum kits.
  bool drumKits = false;
  // The message section parsed last: its block (0 = none), header line, and the block's
  // lines after its first line, numbered as the tree numbers them.
  int messageBlock = 0;
  std::string messageHeader;
  std::vector<std::string> messageLines;
  // The message line sent last from the tree; the sliders resend it.
  std::string currentMessageLine;
};
extern LoadedVoiceList gVoiceList;

// ---- text rules (pure; the fields and numbers are base/text.h's) ----
// Cuts at every CR LF CR LF (from the start, without overlap); each piece + CR LF is one
// block. Returns the number of cuts; `blocks` is replaced.
int SplitIntoBlocks(std::string_view text, std::vector<std::string>& blocks);
// The first block from block 1 on whose text contains `header`; 0 when none does.
int FindSection(const std::vector<std::string>& blocks, std::string_view header);
// The lines of a text: cut at LF, a CR before the LF dropped, a last line without LF kept.
// Line `leaveOut` (1 = the first) is left out; 0 keeps them all.
std::vector<std::string> SectionLines(std::string_view block, int leaveOut);
// Index of a block's header line among its lines: the first non-empty one (0 when all are
// empty). A block that begins with extra line ends still has its header found.
std::size_t HeaderLineIndex(const std::vector<std::string>& lines);
// The selection kind that a voice header names, exactly written; 0 for any other text.
int VoiceKindOfHeader(std::string_view line);
// The message kind that a header line names (letters in any case, the line as a whole).
int MessageKindOfHeader(std::string_view line);
// Whether a line with `separators` ";" is a voice of a section of voice kind `kind`.
bool IsVoiceLineOf(int kind, int separators);
// Drum kits need msb;lsb;prg;name;.
bool IsDrumKitLine(int separators);
// The fewest fields a message entry of `kind` sends with (ctl;name; ... ctl1;val1;ctl2;x;ctl3;value;name;).
int MinimumMessageFields(int kind);
// The voice list's text of a voice or drum-kit line: "prg name" for 2 ";", "prg name" from
// fields 2 and 3 for 3 ";", fields 3 and 4 for 4 or more.
std::string VoiceItemText(const std::vector<std::string>& fields);
// A tree entry's level in "[SYSEX DEFAULT NAME]" and whether it opens a group.
bool IsSysexGroupLine(const std::vector<std::string>& fields);

// ---- the loader ----
// Reads the file whole and loads it; 1 when loaded, 0 when the file cannot be read or has
// no empty line (then the lists and the loaded state stay as they were).
int LoadVoiceList(const std::string& path);
// Why LoadVoiceList did not load the file at `path`: "cannot be read", or what its text
// lacks ("has no empty line ...").
std::string VoiceListLoadProblem(const std::string& path);
// The same over a decoded text.
int LoadVoiceListText(std::string_view text);
// The message tree (gVoice.messageTree), controllers first, system exclusive last.
void FillMessageTree();
// The group combo and the voice list from the loaded blocks.
void FillGroupsAndVoices();
// Group combo item k chosen: the voices of that group, or the drum kits for the last item
// "Drumkits".
void SelectVoiceGroup(int k);
// 1..4 for a block whose header line is a voice header, else (and for block 0) 0.
int VoiceSectionKind(int block);
// Before a message entry is sent: parses the entry's block when it is not the one parsed
// last (or no message kind is current) and sets the selection kind from its header.
void ReadMessageSection(std::int32_t itemValue);
// Opens the ports named by the first line of "[MIDI CONNECTIONS]".
void ApplyMidiConnections();
// Empties the loaded state (shutdown, tests).
void FreeVoiceList();
