// MIDI Name Documents into voice-list files (see midnam_import.h).
#include "voices/midnam_import.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/controllers.h"
#include "base/file_io.h"
#include "base/midi_message.h"
#include "base/text.h"
#include "voices/voice_directory.h"
#include "voices/voice_list.h"

namespace voices {

namespace {

// An attribute that is absent, and one that holds no usable number.
constexpr int kAbsent = -1;
// Kept apart from kAbsent because the two lead to different results: an absent bank select falls
// back to the bank's, while an unusable one leaves the patch out. Both are negative, so IsDataByte
// refuses either.
constexpr int kNoNumber = -2;
// A device ID byte inside a system-exclusive message.
constexpr int kDeviceId = -3;
constexpr int kMaxDataByte = 127;
// The highest number that fits into two data bytes: 127 * 128 + 127.
constexpr int kMaxParameter = 16383;
// The format's sysex lines take at most two slider bytes ("NN").
constexpr std::size_t kMaxPlaceholders = 2;

// VoiceListSafeName looks for these texts inside names, so that a name cannot be taken for a
// section or group header of the file being written.
constexpr std::array<std::string_view, 13> kHeaders{
    voiceheader::kGroups,
    voiceheader::kMsbLsbPrgVoices,
    voiceheader::kPrgVoices,
    voiceheader::kMsbPrgVoices,
    voiceheader::kLsbPrgVoices,
    voiceheader::kDrumKits,
    voiceheader::kControllers,
    voiceheader::kRpn,
    voiceheader::kNrpn,
    voiceheader::kNrpnNoteVariable,
    voiceheader::kSysex,
    voiceheader::kMidiConnections,
    kSysexGroup,
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the text passed in, so that text must outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A null node has an empty name in pugixml, so a missing element simply does not match.
bool Named(const pugi::xml_node& node, const char* name) { return std::strcmp(node.name(), name) == 0; }

// Decimal digits, blanks around allowed.
int ReadDecimal(const pugi::xml_attribute& attribute) {
  // Absence is told apart here, before the text is looked at: an attribute that is present but
  // empty gives kNoNumber instead.
  if (!attribute) return kAbsent;
  const std::string_view text = Trimmed(attribute.value());
  // Nine digits at most, so the sum below cannot overflow an int: 999999999 still fits into 32
  // bits. A sign is no digit either, so negative numbers are refused and cannot be mixed up with
  // the negative markers.
  if (text.empty() || text.size() > 9) return kNoNumber;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kNoNumber;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A number that the document must give (absent counts as no number).
int ReadRequired(const pugi::xml_attribute& attribute) {
  // Used where a command is present and its number is missing. Returning kAbsent there would make
  // the command look as if it had not been given, and a default would take its place.
  const int n = ReadDecimal(attribute);
  return n == kAbsent ? kNoNumber : n;
}

bool IsDataByte(int n) { return n >= 0 && n <= kMaxDataByte; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A missing child gives an empty text, so devices without a manufacturer are handled as ones whose
// manufacturer is the empty name.
std::string TextOf(const pugi::xml_node& parent, const char* child) {
  return std::string(Trimmed(parent.child_value(child)));
}

// Keeps the document's order, empty and repeated names included. Devices with no <Model> give an
// empty list and then have no keys in the folder index.
std::vector<std::string> ModelsOf(const pugi::xml_node& devices) {
  std::vector<std::string> models;
  for (const pugi::xml_node model : devices.children("Model")) models.emplace_back(Trimmed(model.child_value()));
  return models;
}

// The zero bytes keep the parts apart: without them "AB" + "C" and "A" + "BC" would be one key.
// The parts come from zero-terminated XML text, so they cannot hold a zero byte themselves.
std::string LendingKey(std::string_view manufacturer, std::string_view model, std::string_view list) {
  std::string key(manufacturer);
  key += '\0';
  key += model;
  key += '\0';
  key += list;
  return key;
}

// ---- what the document says ----

struct Patch {
  // Already passed through VoiceListSafeName, so it can be written into a line as it stands.
  std::string name;
  int program = kAbsent;
  int msb = kAbsent;  // the patch's own bank select; absent: the bank's holds
  int lsb = kAbsent;
  bool otherCommands = false;  // commands besides controllers 0 and 32 and a program change
};
using PatchList = std::vector<Patch>;

// A message in the form the voice list writes it. The entries of `defaults` are in the order of
// the "NN" in `hex`; SysexLine relies on that.
struct Sysex {
  std::string hex;            // "F0 43 NN 4C ... F7"
  std::vector<int> defaults;  // one per "NN": the device ID's offset
};

// The commands of a bank, sorted by what a voice can do with them. Only msb and lsb reach the
// voices; the other lists become notes, omissions or entries in the message tree.
struct BankSelect {
  // Cleared only by ReadExtending. AddBank then tells the user to select the bank by hand.
  bool known = true;  // false: no master bank lends an expansion list its select
  int msb = kAbsent;
  int lsb = kAbsent;
  std::vector<std::string> unsendable;  // what selects the bank besides controllers 0 and 32
  std::vector<std::string> dropped;     // other controllers, left out
  std::vector<Sysex> sysex;
  std::vector<std::string> sysexProblems;
};

// A master bank that takes its list from another document.
struct WaitingBank {
  // Copied out of its document, together with the drum flag, because an expansion list says
  // neither how it is selected nor whether it holds kits.
  BankSelect select;
  bool drum = false;
};

// The ProgramChange attribute is only the starting value: commands are applied in document order
// and the last one of a kind wins. A patch with attribute 5 and a program change command to 7 ends
// with program 7.
PatchList ReadPatches(const pugi::xml_node& list) {
  PatchList patches;
  for (const pugi::xml_node node : list.children("Patch")) {
    Patch patch;
    patch.name = VoiceListSafeName(node.attribute("Name").value());
    patch.program = ReadDecimal(node.attribute("ProgramChange"));
    for (const pugi::xml_node command : node.child("PatchMIDICommands").children()) {
      if (command.type() != pugi::node_element) continue;
      if (Named(command, "ProgramChange")) {
        patch.program = ReadRequired(command.attribute("Number"));
      } else if (Named(command, "ControlChange")) {
        // A control change without a usable number gets a negative value here and so ends in the
        // last branch, which makes LeftOutReason refuse the patch.
        const int control = ReadDecimal(command.attribute("Control"));
        if (control == 0)
          patch.msb = ReadRequired(command.attribute("Value"));
        else if (control == 32)
          patch.lsb = ReadRequired(command.attribute("Value"));
        else
          patch.otherCommands = true;
      } else {
        patch.otherCommands = true;
      }
    }
    patches.push_back(std::move(patch));
  }
  return patches;
}

// A <SysEx> element: hexadecimal bytes with <SysExDeviceID Offset="hex"/> among them.
std::optional<Sysex> ReadSysex(const pugi::xml_node& node, std::string& problem) {
  // Bytes are collected as numbers first, with kDeviceId in the place of a device ID, and turned
  // into text only after every check has passed. The bytes F0 43, a device ID with offset 10, then
  // 12 F7 give "F0 43 NN 12 F7" and the default 16.
  std::vector<int> bytes;
  std::vector<int> defaults;
  // The first digit of a byte that still lacks its second, or -1. It lives outside the loop
  // because one byte may be split over two pieces of text, for example by a CDATA section.
  int high = -1;
  for (const pugi::xml_node part : node.children()) {
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
      for (const char c : std::string_view(part.value())) {
        if (IsBlank(c)) continue;
        const int digit = HexDigitValue(c);
        if (digit < 0) {
          problem = "it holds a character that is no hexadecimal digit";
          return std::nullopt;
        }
        if (high < 0) {
          high = digit;
        } else {
          bytes.push_back(high * 16 + digit);
          high = -1;
        }
      }
    } else if (part.type() == pugi::node_element && Named(part, "SysExDeviceID")) {
      // A device ID fills a whole byte, so it may stand only between complete bytes.
      if (high >= 0) {
        problem = "half a byte stands before its device ID";
        return std::nullopt;
      }
      // A device ID without an Offset attribute counts as offset 0; one whose attribute is empty
      // is refused below.
      int offset = 0;
      if (const pugi::xml_attribute attribute = part.attribute("Offset")) {
        const std::string_view text = Trimmed(attribute.value());
        // Here -1 means failure and sticks through the loop, so a bad first digit is not undone by
        // a good second one. "7F" gives 7 * 16 + 15 = 127 and passes; "80" gives 128 and is
        // refused by the range check; "007" is too long.
        offset = text.empty() || text.size() > 2 ? -1 : 0;
        for (const char c : text) offset = offset < 0 || HexDigitValue(c) < 0 ? -1 : offset * 16 + HexDigitValue(c);
      }
      if (!IsDataByte(offset)) {
        problem = "its device ID offset is no hexadecimal number from 00 to 7F";
        return std::nullopt;
      }
      bytes.push_back(kDeviceId);
      // Pushed together with the marker, so the number of defaults equals the number of "NN" in
      // the text.
      defaults.push_back(offset);
    } else if (part.type() == pugi::node_element) {
      problem = "it holds an element <" + VoiceListSafeName(part.name()) + ">";
      return std::nullopt;
    }
  }
  if (high >= 0) {
    problem = "it has an odd number of hexadecimal digits";
    return std::nullopt;
  }
  // The size is checked first because front() and back() need at least one byte, and a single byte
  // cannot be both start and end.
  if (bytes.size() < 2 || bytes.front() != 0xF0 || bytes.back() != 0xF7) {
    problem = "it is no F0 ... F7 message";
    return std::nullopt;
  }
  // The first and last byte are skipped, as F0 and F7 are above 127 by nature. The device ID
  // marker is negative and passes this test.
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
    if (bytes[i] > kMaxDataByte) {
      problem = "byte " + HexPair(static_cast<std::uint8_t>(bytes[i])) + " inside it is no data byte";
      return std::nullopt;
    }
  }
  if (defaults.size() > kMaxPlaceholders) {
    problem = "it has more than two device IDs";
    return std::nullopt;
  }
  Sysex sysex;
  // Each byte but the first gets a blank before it, so the text neither starts nor ends with one.
  // The marker must be tested before the cast, which would turn it into an ordinary byte value.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) sysex.hex += ' ';
    sysex.hex += bytes[i] == kDeviceId ? std::string("NN") : HexPair(static_cast<std::uint8_t>(bytes[i]));
  }
  sysex.defaults = std::move(defaults);
  return sysex;
}

// Nothing is refused here: whatever a voice cannot send is recorded, and AddBank decides what to
// report. If a controller 0 or 32 is given twice, the last value holds. A bank without commands
// gives an empty select with both values absent.
BankSelect ReadBankSelect(const pugi::xml_node& commands) {
  BankSelect select;
  for (const pugi::xml_node command : commands.children()) {
    if (command.type() != pugi::node_element) continue;
    if (Named(command, "ControlChange")) {
      const int control = ReadDecimal(command.attribute("Control"));
      if (control == 0) {
        select.msb = ReadRequired(command.attribute("Value"));
      } else if (control == 32) {
        select.lsb = ReadRequired(command.attribute("Value"));
      } else {
        // The number is named if it could be read; otherwise the attribute's own text is quoted,
        // so the user can find the command in the document.
        select.dropped.push_back(
            "controller " +
            (control >= 0 ? std::to_string(control) : Quoted(VoiceListSafeName(command.attribute("Control").value()))));
      }
    } else if (Named(command, "ProgramChange")) {
      const int program = ReadRequired(command.attribute("Number"));
      select.unsendable.push_back(program >= 0 ? "program change " + std::to_string(program) : "a program change");
    } else if (Named(command, "SysEx")) {
      std::string problem;
      if (std::optional<Sysex> sysex = ReadSysex(command, problem)) {
        // The order of the messages is kept, since AddBank numbers them in this order when there
        // are several.
        select.sysex.push_back(std::move(*sysex));
      } else {
        select.sysexProblems.push_back(std::move(problem));
      }
    } else {
      select.unsendable.push_back("<" + VoiceListSafeName(command.name()) + ">");
    }
  }
  return select;
}

// Channel name sets that only channel 10 may use hold drum kits.
bool IsDrumNameSet(const pugi::xml_node& nameSet) {
  // Stays false when no channel is available, so a set without any channel list counts as melodic.
  // A set that offers channels 9 and 10 is melodic too, as the first channel other than 10 ends
  // the search.
  bool ten = false;
  for (const pugi::xml_node channel : nameSet.child("AvailableForChannels").children("AvailableChannel")) {
    const std::string available = AsciiLowerCase(Trimmed(channel.attribute("Available").value()));
    // Only the word "false" closes a channel; a missing attribute leaves it open.
    if (available == "false") continue;
    if (ReadDecimal(channel.attribute("Channel")) != 10) return false;
    ten = true;
  }
  return ten;
}

// Takes a null node as well, so callers can pass the result of child() unchecked.
bool HasPatches(const pugi::xml_node& list) { return list && list.child("Patch"); }

// The list a master bank takes from another document: the one it names when its own
// document lacks it, or the one named after the bank when it holds an empty list.
std::optional<std::string> WaitedList(const pugi::xml_node& bank, const std::map<std::string, pugi::xml_node>& local) {
  // The order of the tests must stay that of ReadMaster: a named list first, then the bank's own
  // patches, then a list lent under the bank's name. If the two differed, the folder would be
  // searched for the wrong list or not at all.
  if (const pugi::xml_node uses = bank.child("UsesPatchNameList")) {
    const std::string name = uses.attribute("Name").value();
    if (local.count(name) != 0) return std::nullopt;
    return name;
  }
  if (HasPatches(bank.child("PatchNameList"))) return std::nullopt;
  return std::string(bank.attribute("Name").value());
}

std::map<std::string, pugi::xml_node> PatchListsOf(const pugi::xml_node& devices) {
  // The values are handles into the parsed document, which must outlive this map. emplace keeps
  // the first list when two have the same name.
  std::map<std::string, pugi::xml_node> lists;
  for (const pugi::xml_node list : devices.children("PatchNameList"))
    lists.emplace(list.attribute("Name").value(), list);
  return lists;
}

bool ParseDocument(std::string_view xml, pugi::xml_document& doc, std::string& error) {
  // pugixml parses a copy of its own here, so the caller's text need not outlive `doc`.
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default,
                                                        pugi::encoding_auto);
  if (!parsed) {
    // Where an editor shows it: line and column from 1.
    const std::string_view before = xml.substr(0, std::min<std::size_t>(static_cast<std::size_t>(parsed.offset),
                                                                        xml.size()));
    const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    error = std::string("is no well-formed XML: ") + parsed.description() + " at line " +
            std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ", column " +
            std::to_string(before.size() - lineStart + 1);
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  // Also catches a document without a root element, whose name is empty.
  if (!Named(root, "MIDINameDocument")) {
    error = "is no MIDI Name Document: its root element is <" + VoiceListSafeName(root.name()) +
            ">, not <MIDINameDocument>";
    return false;
  }
  return true;
}

}  // namespace

// ---- the folder ----

struct MidnamFolderIndex {
  // The patches are held by value: IndexMidnamDocuments drops each parsed document after indexing
  // it, so nodes kept here would dangle.
  std::map<std::string, PatchList> lists;    // expansion lists by manufacturer, model, name
  std::map<std::string, WaitingBank> banks;  // master banks waiting for them, by the same
};

namespace {

// A list or bank is entered once for each model of its devices, so one matching model is enough
// for a later lookup. Where two documents define the same key, the first one indexed wins, which
// makes the result depend on the order of the documents.
void IndexDocument(const pugi::xml_node& root, MidnamFolderIndex& index) {
  for (const pugi::xml_node devices : root.children("ExtendingDeviceNames")) {
    const std::string manufacturer = TextOf(devices, "Manufacturer");
    const std::vector<std::string> models = ModelsOf(devices);
    for (const pugi::xml_node list : devices.children("PatchNameList")) {
      const std::string name = list.attribute("Name").value();
      // Filled at the first model whose key is still free, so a list is read at most once however
      // many models share it, and not at all if all its keys are taken.
      std::optional<PatchList> patches;
      for (const std::string& model : models) {
        const std::string key = LendingKey(manufacturer, model, name);
        if (index.lists.count(key) != 0) continue;
        if (!patches) patches = ReadPatches(list);
        index.lists.emplace(key, *patches);
      }
    }
  }
  for (const pugi::xml_node devices : root.children("MasterDeviceNames")) {
    const std::string manufacturer = TextOf(devices, "Manufacturer");
    const std::vector<std::string> models = ModelsOf(devices);
    // Needed to tell which named lists the document has itself; banks using those wait for nothing
    // and are not indexed.
    const std::map<std::string, pugi::xml_node> local = PatchListsOf(devices);
    for (const pugi::xml_node nameSet : devices.children("ChannelNameSet")) {
      const bool drum = IsDrumNameSet(nameSet);
      for (const pugi::xml_node bank : nameSet.children("PatchBank")) {
        const std::optional<std::string> wanted = WaitedList(bank, local);
        if (!wanted) continue;
        for (const std::string& model : models) {
          const std::string key = LendingKey(manufacturer, model, *wanted);
          // Several banks may wait for one list, for example in different name sets. The first one
          // gives the list its bank select and its drum flag.
          if (index.banks.count(key) == 0)
            index.banks.emplace(key, WaitingBank{ReadBankSelect(bank.child("MIDICommands")), drum});
        }
      }
    }
  }
}

// Tries the models in the document's order and returns the first hit. The pointer leads into the
// folder's index and is valid only as long as that index is. A folder without an index lends
// nothing.
const PatchList* LentList(const MidnamFolder& folder, const std::string& manufacturer,
                          const std::vector<std::string>& models, const std::string& name) {
  if (!folder.index) return nullptr;
  for (const std::string& model : models) {
    const auto found = folder.index->lists.find(LendingKey(manufacturer, model, name));
    if (found != folder.index->lists.end()) return &found->second;
  }
  return nullptr;
}

// The opposite direction of LentList: an expansion list looks for the master bank that would use
// it, under the same key.
const WaitingBank* WaitingBankFor(const MidnamFolder& folder, const std::string& manufacturer,
                                  const std::vector<std::string>& models, const std::string& list) {
  if (!folder.index) return nullptr;
  for (const std::string& model : models) {
    const auto found = folder.index->banks.find(LendingKey(manufacturer, model, list));
    if (found != folder.index->banks.end()) return &found->second;
  }
  return nullptr;
}

// ---- the voice list being built ----

struct Voice {
  // Bank select and program are data bytes by the time a Voice is made, since AddBank drops the
  // rest. BankHash packs them on that assumption.
  int msb;
  int lsb;
  int program;
  std::string name;
  // Lets AddBank compare the voice vectors of two banks as a whole.
  bool operator==(const Voice&) const = default;
};

struct Bank {
  std::string name;  // made safe
  // Serves only to tell groups of the same name apart, in NameGroups. It is not part of what makes
  // two banks equal.
  std::string nameSet;
  bool drum = false;
  std::vector<Voice> voices;
  // Set by NameGroups after all banks are known. It stays empty for drum banks and for banks
  // without voices, which get no group.
  std::string category;    // the group's name, unique in the file
  std::string selectedBy;  // what selects it besides controllers 0 and 32
};

struct Device {
  std::string manufacturer;
  std::vector<std::string> models;
};

// Lines in their first order, each once.
struct UniqueLines {
  // The vector holds the order for writing and the set answers whether a line is known. Add lines
  // through AddLine, or the two fall out of step.
  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
};

// The state of one conversion: the Read functions fill it, NameGroups completes the banks and
// WriteVoiceList turns it into text. The folder is held by reference and must outlive the builder.
struct Builder {
  explicit Builder(const MidnamFolder& lender) : folder(lender) {}
  const MidnamFolder& folder;
  std::vector<Device> devices;
  std::string author;
  std::vector<Bank> banks;
  // Holds positions in `banks`, not pointers, because the vector moves its elements as it grows.
  std::unordered_multimap<std::size_t, std::size_t> bankByHash;  // banks by BankHash
  std::vector<std::string> notes;                                // title-block lines
  UniqueLines controllers;
  UniqueLines rpns;
  UniqueLines nrpns;
  UniqueLines sysexLines;  // level 1
  // Group name and its finished lines. A group goes in whole, without the check for repeated
  // lines.
  std::vector<std::pair<std::string, std::vector<std::string>>> sysexGroups;
  UniqueLines bankSysex;  // under "Bank Select"
  std::vector<std::string> omissions;
  // Counted before anything is dropped, so ConvertDocument can tell a document without patches
  // from one whose patches all failed to fit.
  std::size_t patches = 0;  // every patch of every bank read
  std::size_t noteLists = 0;
  std::size_t valueLists = 0;
  // Once set, the conversion ends without a voice list; problems that cost only a part go to
  // `omissions` instead.
  std::string error;
};

void AddLine(UniqueLines& lines, std::string line) {
  // insert() takes a copy and reports whether the line was new; only then is the original moved
  // into the vector.
  if (lines.seen.insert(line).second) lines.lines.push_back(std::move(line));
}

// Equal banks have equal hashes; only banks of one hash are compared.
std::size_t BankHash(const Bank& bank) {
  // The name set is left out on purpose of equality: it is not compared in AddBank either. A field
  // added to that comparison may be left out here, but a field hashed here must also be compared
  // there.
  const std::hash<std::string_view> text;
  std::size_t h = text(bank.name) * 31 + text(bank.selectedBy) * 7 + (bank.drum ? 1 : 0);
  // The three numbers get eight bits each and cannot overlap, as each is at most 127: 1, 2, 3 give
  // 65536 + 512 + 3 = 66051. Multiplying at each step makes the order of the voices count.
  for (const Voice& v : bank.voices)
    h = h * 1000003 ^ (text(v.name) + static_cast<std::size_t>(v.msb << 16 | v.lsb << 8 | v.program));
  return h;
}

// One field per "NN" stands between the message and its name. "F0 43 NN 12 F7" with the default 16
// and the name "Init" becomes "F0 43 NN 12 F7;10;Init;".
std::string SysexLine(const Sysex& sysex, const std::string& name) {
  std::string line = sysex.hex + ";";
  for (const int value : sysex.defaults) line += HexPair(static_cast<std::uint8_t>(value)) + ";";
  return line + name + ";";
}

// Returns the first reason that applies, or null if the patch fits, so a patch is counted under
// one reason only. AddBank tells reasons apart by the address of the text, so return each text
// from one place. The bank select must already have its defaults filled in.
const char* LeftOutReason(const Patch& patch, int msb, int lsb) {
  if (patch.otherCommands) return "MIDI commands besides a bank select and a program change";
  if (patch.program == kAbsent || patch.program == kNoNumber) return "no program change number";
  if (!IsDataByte(patch.program)) return "a program above 127";
  if (!IsDataByte(msb) || !IsDataByte(lsb)) return "a bank select that is no number from 0 to 127";
  return nullptr;
}

// Builds the bank's voices, drops the bank if an equal one exists, and only then reports what was
// lost and how to select it. Reporting earlier would repeat the messages for each name set that
// reaches the same bank.
void AddBank(Builder& b, const std::string& rawName, const std::string& nameSet, bool drum, const BankSelect& select,
             const PatchList& patches) {
  Bank bank;
  bank.name = VoiceListSafeName(rawName);
  bank.nameSet = VoiceListSafeName(nameSet);
  bank.drum = drum;
  b.patches += patches.size();
  // Reasons with their counts, in the order they first occur, so many patches with the same
  // problem give one line.
  std::vector<std::pair<const char*, std::size_t>> leftOut;
  for (const Patch& patch : patches) {
    // The patch's own value comes first, then the bank's, then 0. Only kAbsent falls through: with
    // a bank MSB of 63, a patch without its own gets 63, a patch with 0 keeps 0, and one with an
    // unreadable value keeps kNoNumber and is left out.
    const int msb = patch.msb != kAbsent ? patch.msb : select.msb == kAbsent ? 0 : select.msb;
    const int lsb = patch.lsb != kAbsent ? patch.lsb : select.lsb == kAbsent ? 0 : select.lsb;
    if (const char* reason = LeftOutReason(patch, msb, lsb)) {
      auto counted = std::find_if(leftOut.begin(), leftOut.end(), [&](const auto& r) { return r.first == reason; });
      if (counted == leftOut.end())
        leftOut.emplace_back(reason, 1);
      else
        ++counted->second;
      continue;
    }
    bank.voices.push_back({msb, lsb, patch.program, patch.name});
  }
  // What selects the bank is part of its identity: two banks with the same name and voices but
  // different messages must both stay. The line break keeps neighbouring commands apart.
  for (const std::string& command : select.unsendable) bank.selectedBy += command + "\n";
  for (const Sysex& sysex : select.sysex) bank.selectedBy += sysex.hex + "\n";
  // The same bank reached again from another name set is one bank.
  const std::size_t hash = BankHash(bank);
  // An equal hash is only a hint, so the fields are compared in full before the bank is taken as a
  // repeat.
  for (auto [at, end] = b.bankByHash.equal_range(hash); at != end; ++at) {
    const Bank& other = b.banks[at->second];
    if (other.drum == bank.drum && other.name == bank.name && other.selectedBy == bank.selectedBy &&
        other.voices == bank.voices)
      return;
  }
  // Must come before the push_back at the end, while the size still is the position the new bank
  // will get.
  b.bankByHash.emplace(hash, b.banks.size());

  const std::string what = "bank " + Quoted(bank.name);
  // An unnamed bank is named by its place, as its group is.
  const std::string label = bank.name.empty() ? "Bank " + std::to_string(b.banks.size() + 1) : bank.name;
  for (const auto& [reason, n] : leftOut)
    b.omissions.push_back(what + ": " + Plural(n, "patch", "patches") + " left out: " + reason);
  for (const std::string& control : select.dropped)
    b.omissions.push_back(what + ": " + control +
                          " of its bank select is left out (a voice sends controllers 0 and 32 only)");
  for (const std::string& problem : select.sysexProblems)
    b.omissions.push_back(what + ": a system exclusive message of its bank select is left out: " + problem);
  // How to select the bank matters only if some voice of it is in the file. The omissions above
  // are reported in any case.
  if (!bank.voices.empty()) {
    if (!select.known) {
      b.omissions.push_back("patch name list " + Quoted(bank.name) +
                            ": no master document of this folder has a bank that uses it, so its bank select is "
                            "unknown and its voices send only their program");
      b.notes.push_back("Bank " + Quoted(label) +
                        ": its bank select is unknown, select the bank on the instrument first.");
    }
    if (!select.sysex.empty()) {
      b.omissions.push_back(what +
                            " is selected by system exclusive, which a voice cannot send: the message is in the " +
                            "message tree under \"Bank Select\"; its voices send only their program");
      b.notes.push_back("Bank " + Quoted(label) + ": send " + Quoted(label) +
                        " under \"Bank Select\" in the message tree first.");
      // The note above points to the entry by its label. A single message carries the label
      // itself; two messages of "Strings" become "Strings 1" and "Strings 2", to be sent in that
      // order.
      for (std::size_t i = 0; i < select.sysex.size(); ++i)
        AddLine(b.bankSysex,
                SysexLine(select.sysex[i], select.sysex.size() == 1 ? label : label + " " + std::to_string(i + 1)));
    }
    for (const std::string& command : select.unsendable) {
      b.omissions.push_back(what + " is selected by " + command + ", which a voice list cannot send: its voices send " +
                            "only their program");
      b.notes.push_back("Bank " + Quoted(label) + ": selected by " + command + ", send that first.");
    }
  }
  // Banks without voices are kept as well. NameGroups counts them, so the number in "Bank 3" is
  // the same in the notes and in the group name.
  b.banks.push_back(std::move(bank));
}

void ReadControls(Builder& b, const pugi::xml_node& list) {
  for (const pugi::xml_node control : list.children("Control")) {
    const std::string name = VoiceListSafeName(control.attribute("Name").value());
    std::string type(Trimmed(control.attribute("Type").value()));
    // A control without a type is taken as a 7-bit one.
    if (type.empty()) type = "7bit";
    const int number = ReadRequired(control.attribute("Number"));
    const std::string what = "controller " + Quoted(name);
    // Counted before the checks below, so the value names are reported as lost even if the
    // controller itself is refused.
    if (control.child("Values").child("ValueNameList") || control.child("Values").child("UsesValueNameList"))
      ++b.valueLists;
    // 14-bit controllers end at 31 because MIDI pairs each of 0 to 31 with its low half at 32 to
    // 63. An unknown type also gets a limit here, but the next test refuses it before the limit is
    // used.
    const int highest = type == "7bit" ? kMaxDataByte : type == "14bit" ? 31 : kMaxParameter;
    if (type != "7bit" && type != "14bit" && type != "RPN" && type != "NRPN") {
      b.omissions.push_back(what + " of type " + Quoted(VoiceListSafeName(type)) + " is left out");
      continue;
    }
    if (number < 0 || number > highest) {
      b.omissions.push_back(what + " is left out: its number is no " + type + " controller number (0 to " +
                            std::to_string(highest) + ")");
      continue;
    }
    if (type == "RPN" || type == "NRPN") {
      const bool rpn = type == "RPN";
      const int parameterMsb = rpn ? controller::kRpnMsb : controller::kNrpnMsb;
      const int parameterLsb = rpn ? controller::kRpnLsb : controller::kNrpnLsb;
      // The parameter number is split into two data bytes, each following the controller that
      // carries it, and the data entry controller comes last. For parameter 136 the upper part is
      // 136 >> 7 = 1, leaving 8 for the lower.
      AddLine(rpn ? b.rpns : b.nrpns, std::to_string(parameterMsb) + ";" + std::to_string(number >> 7) + ";" +
                                          std::to_string(parameterLsb) + ";" + std::to_string(midi::DataByte(number)) +
                                          ";" + std::to_string(controller::kDataEntryMsb) + ";" + name + ";");
    } else {
      // A 14-bit controller is sent by its MSB controller, as a 7-bit one.
      AddLine(b.controllers, std::to_string(number) + ";" + name + ";");
    }
  }
}

void ReadDeviceModes(Builder& b, const pugi::xml_node& devices) {
  // Counts named modes too, so "Mode 3" is the third mode of its devices.
  int count = 0;
  for (const pugi::xml_node mode : devices.children("CustomDeviceMode")) {
    ++count;
    std::string name = VoiceListSafeName(mode.attribute("Name").value());
    if (name.empty()) name = "Mode " + std::to_string(count);
    const std::string what = "device mode " + Quoted(name);
    std::vector<Sysex> sysex;
    // A missing element on the way gives a null node with no children, so a mode without enabling
    // commands adds nothing.
    for (const pugi::xml_node command : mode.child("DeviceModeEnable").child("MIDICommands").children()) {
      if (command.type() != pugi::node_element) continue;
      if (Named(command, "SysEx")) {
        std::string problem;
        if (std::optional<Sysex> message = ReadSysex(command, problem))
          sysex.push_back(std::move(*message));
        else
          b.omissions.push_back(what + ": a system exclusive message is left out: " + problem);
      } else if (Named(command, "ControlChange")) {
        const int control = ReadRequired(command.attribute("Control"));
        const int value = ReadRequired(command.attribute("Value"));
        // These lines have a value between number and name, as the mode needs one fixed value; the
        // lines from ReadControls have only number and name.
        if (IsDataByte(control) && IsDataByte(value))
          AddLine(b.controllers, std::to_string(control) + ";" + std::to_string(value) + ";" + name + ";");
        else
          b.omissions.push_back(what + ": a controller that is no number from 0 to 127 is left out");
      } else if (Named(command, "LocalControl")) {
        const std::string_view value = Trimmed(command.attribute("Value").value());
        // The spelling must be exact: "On" is reported as left out.
        if (value == "on" || value == "off")
          AddLine(b.controllers,
                  std::to_string(controller::kLocalControl) + ";" + (value == "on" ? "127" : "0") + ";" + name + ";");
        else
          b.omissions.push_back(what + ": local control " + Quoted(VoiceListSafeName(value)) +
                                " is left out (it is on or off)");
      } else if (Named(command, "ProgramChange")) {
        b.omissions.push_back(what + ": its program change is left out (a voice list sends programs only with voices)");
      } else {
        b.omissions.push_back(what + ": <" + VoiceListSafeName(command.name()) + "> is left out");
      }
    }
    // One message is one entry; several become a group that is sent entry by entry.
    if (sysex.size() == 1) {
      AddLine(b.sysexLines, SysexLine(sysex.front(), name));
    } else if (!sysex.empty()) {
      std::vector<std::string> lines;
      for (std::size_t i = 0; i < sysex.size(); ++i)
        lines.push_back(SysexLine(sysex[i], name + " " + std::to_string(i + 1)));
      // A mode's messages belong together, so they are kept as one group in their order instead of
      // being mixed with the single entries.
      b.sysexGroups.emplace_back(name, std::move(lines));
    }
  }
}

// Works in two passes: the channel name sets give the banks and show which control lists are in
// use, then the control lists are read. A control list can be judged unused only after the last
// name set.
void ReadMaster(Builder& b, const pugi::xml_node& devices) {
  const std::string manufacturer = TextOf(devices, "Manufacturer");
  const std::vector<std::string> models = ModelsOf(devices);
  b.devices.push_back({manufacturer, models});
  const std::map<std::string, pugi::xml_node> local = PatchListsOf(devices);
  std::unordered_set<std::string> controlLists;
  // Only the names are gathered here, to find uses of lists that do not exist; the lists
  // themselves are read further down.
  for (const pugi::xml_node list : devices.children("ControlNameList"))
    controlLists.emplace(list.attribute("Name").value());
  std::unordered_set<std::string> usedControls;

  for (const pugi::xml_node nameSet : devices.children("ChannelNameSet")) {
    const bool drum = IsDrumNameSet(nameSet);
    const std::string setName = nameSet.attribute("Name").value();
    for (const pugi::xml_node uses : nameSet.children("UsesControlNameList")) {
      const std::string name = uses.attribute("Name").value();
      // A list used by several name sets is looked at once, so a missing one is reported once.
      if (!usedControls.insert(name).second) continue;
      if (controlLists.count(name) == 0)
        b.omissions.push_back("control name list " + Quoted(VoiceListSafeName(name)) +
                              " is used but not defined: its "
                              "controllers are left out");
    }
    for (const pugi::xml_node bank : nameSet.children("PatchBank")) {
      const std::string bankName = bank.attribute("Name").value();
      const BankSelect select = ReadBankSelect(bank.child("MIDICommands"));
      // The document's own list goes before a lent one of the same name. Keep these branches in
      // the order of WaitedList, which decides what is looked for in the folder.
      if (const pugi::xml_node uses = bank.child("UsesPatchNameList")) {
        const std::string listName = uses.attribute("Name").value();
        const auto own = local.find(listName);
        if (own != local.end()) {
          AddBank(b, bankName, setName, drum, select, ReadPatches(own->second));
        } else if (const PatchList* lent = LentList(b.folder, manufacturer, models, listName)) {
          AddBank(b, bankName, setName, drum, select, *lent);
        } else {
          // A named list that cannot be found ends the whole conversion, and ConvertDocument stops
          // at the error. A bank that is merely empty, further down, only costs itself.
          b.error = "bank " + Quoted(VoiceListSafeName(bankName)) + " uses the patch name list " +
                    Quoted(VoiceListSafeName(listName)) + ", which no document of its folder defines";
          return;
        }
      } else if (HasPatches(bank.child("PatchNameList"))) {
        AddBank(b, bankName, setName, drum, select, ReadPatches(bank.child("PatchNameList")));
      } else if (const PatchList* lent = LentList(b.folder, manufacturer, models, bankName)) {
        // The bank names no list and has no patches, so an expansion list named like the bank is
        // taken. This is the case in which WaitedList returns the bank's own name.
        AddBank(b, bankName, setName, drum, select, *lent);
      } else {
        b.omissions.push_back("bank " + Quoted(VoiceListSafeName(bankName)) +
                              " holds no patches, and no document of "
                              "this folder lends it a list of that name: left out");
      }
    }
  }
  // In the document's order; a list of a name used before is the same list.
  std::unordered_set<std::string> read;
  for (const pugi::xml_node list : devices.children("ControlNameList")) {
    const std::string name = list.attribute("Name").value();
    if (!read.insert(name).second) continue;
    if (usedControls.count(name) != 0)
      ReadControls(b, list);
    else
      b.omissions.push_back("control name list " + Quoted(VoiceListSafeName(name)) +
                            " is used by no channel name "
                            "set: left out");
  }
  ReadDeviceModes(b, devices);
  for (const pugi::xml_node mode : devices.children("SupportsStandardDeviceMode"))
    b.omissions.push_back("the standard device mode " + Quoted(VoiceListSafeName(mode.attribute("Name").value())) +
                          " is left out");
  for (const pugi::xml_node list : devices.children("NoteNameList")) {
    (void)list;
    ++b.noteLists;
  }
  for (const pugi::xml_node list : devices.children("ValueNameList")) {
    (void)list;
    ++b.valueLists;
  }
}

// Each expansion list becomes a bank named after the list. It has no name set, so groups of the
// same name are told apart by a count alone.
void ReadExtending(Builder& b, const pugi::xml_node& devices) {
  const std::string manufacturer = TextOf(devices, "Manufacturer");
  const std::vector<std::string> models = ModelsOf(devices);
  b.devices.push_back({manufacturer, models});
  for (const pugi::xml_node list : devices.children("PatchNameList")) {
    const std::string name = list.attribute("Name").value();
    const PatchList patches = ReadPatches(list);
    if (const WaitingBank* waiting = WaitingBankFor(b.folder, manufacturer, models, name)) {
      AddBank(b, name, "", waiting->drum, waiting->select, patches);
    } else {
      // With both values absent, AddBank puts 0 for MSB and LSB, and the cleared flag makes it add
      // the note on selecting the bank by hand. Without a master bank nothing marks the list as
      // drums, so it is taken as melodic.
      BankSelect unknown;
      unknown.known = false;
      AddBank(b, name, "", false, unknown, patches);
    }
  }
  for (const pugi::xml_node list : devices.children("NoteNameList")) {
    (void)list;
    ++b.noteLists;
  }
}

// Group names are the banks' names, made unique: the name set's name and then a count.
void NameGroups(Builder& b) {
  // Must run after the last bank is added and before WriteVoiceList, which writes the categories.
  // Three banks "Pads", all from the name set "Main", become "Pads", "Pads (Main)" and "Pads
  // (Main) 2".
  std::unordered_set<std::string> taken;
  // The count a name's search goes on from: names are only ever taken, so the first free
  // count of a name never goes down.
  std::unordered_map<std::string, int> nextCount;
  int index = 0;
  for (Bank& bank : b.banks) {
    ++index;
    // The index has already gone up, so skipped banks still hold their place in the numbering.
    if (bank.drum || bank.voices.empty()) continue;
    std::string name = bank.name.empty() ? "Bank " + std::to_string(index) : bank.name;
    auto used = [&](const std::string& n) { return taken.count(n) != 0; };
    if (used(name) && !bank.nameSet.empty()) name += " (" + bank.nameSet + ")";
    if (used(name)) {
      const std::string base = name;
      // A reference into the map, so the count the loop stops at is remembered for the next bank
      // with this base. That count is then taken, and the next search moves on from it: 2 is used,
      // so 3 is tried.
      int& n = nextCount.try_emplace(base, 2).first->second;
      for (name = base + " " + std::to_string(n); used(name); name = base + " " + std::to_string(++n)) {
      }
    }
    taken.insert(name);
    bank.category = name;
  }
}

// "Maker Model, Model; Other Maker Model": every model once, under its manufacturer.
std::string Title(const Builder& b, std::string_view fileName) {
  // A vector searched in order, not a map, so makers and models appear as the documents list them.
  // Devices of "Acme" with A, B and again with B, C give "Acme A, B, C".
  std::vector<std::pair<std::string, std::vector<std::string>>> makers;
  for (const Device& device : b.devices) {
    auto maker = std::find_if(makers.begin(), makers.end(),
                              [&](const auto& m) { return m.first == device.manufacturer; });
    if (maker == makers.end()) maker = makers.insert(makers.end(), {device.manufacturer, {}});
    for (const std::string& model : device.models)
      if (!model.empty() && std::find(maker->second.begin(), maker->second.end(), model) == maker->second.end())
        maker->second.push_back(model);
  }
  std::string title;
  for (const auto& [maker, models] : makers) {
    std::string part = maker;
    // The first model follows its maker after a blank, or nothing if the maker is empty; the
    // others follow a comma.
    for (std::size_t m = 0; m < models.size(); ++m) part += (m == 0 ? (part.empty() ? "" : " ") : ", ") + models[m];
    if (part.empty()) continue;
    if (!title.empty()) title += "; ";
    title += part;
  }
  // Cleaned as a whole at the end. If nothing is left, the file name serves as the title, since
  // the title line is always written.
  title = VoiceListSafeName(title);
  return title.empty() ? VoiceListSafeName(fileName) : title;
}

// A section without lines is left out with its header. The blank line in front separates it from
// what came before.
void Section(std::string& out, std::string_view header, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  out += "\r\n";
  out += header;
  out += "\r\n";
  for (const std::string& line : lines) out += line + "\r\n";
}

// Needs the categories from NameGroups. Besides the text it sets the counts in `result`, which the
// caller uses to decide whether there is anything worth returning.
std::string WriteVoiceList(const Builder& b, std::string_view fileName, MidnamConversion& result) {
  std::string out = std::string(kVoiceListMarker) + "\r\n" + Title(b, fileName) + "\r\n";
  out += "Converted from " + VoiceListSafeName(fileName) + ", a MIDI Name Document";
  if (!b.author.empty()) out += " by " + b.author;
  out += ".\r\nPrograms are counted from 0, as they are sent: leave \"Zero Based Prg\" up.\r\n";
  for (const std::string& note : b.notes) out += VoiceListSafeName(note) + "\r\n";

  std::vector<std::string> groups;
  std::vector<std::string> voices;
  std::vector<std::string> kits;
  for (const Bank& bank : b.banks) {
    if (bank.voices.empty()) continue;
    // Voices name their group in the last field, so both must be written from the same category.
    // Kits have no such field and no group line.
    if (!bank.drum) groups.push_back(bank.category + ";;" + bank.category + ";");
    for (const Voice& v : bank.voices) {
      std::string line = std::to_string(v.msb) + ";" + std::to_string(v.lsb) + ";" + std::to_string(v.program) + ";" +
                         v.name + ";";
      if (bank.drum) {
        kits.push_back(std::move(line));
      } else {
        voices.push_back(line + bank.category + ";");
      }
    }
  }
  result.groups = static_cast<int>(groups.size());
  result.voices = static_cast<int>(voices.size());
  result.drumKits = static_cast<int>(kits.size());
  // Drum kits are offered as the last group, so a file with kits needs the group section.
  if (!groups.empty() || !kits.empty()) {
    // Written out here because Section would drop the header when there are kits but no groups.
    out += "\r\n";
    out += voiceheader::kGroups;
    out += "\r\n";
    for (const std::string& line : groups) out += line + "\r\n";
  }
  Section(out, voiceheader::kMsbLsbPrgVoices, voices);
  Section(out, voiceheader::kDrumKits, kits);
  Section(out, voiceheader::kControllers, b.controllers.lines);
  Section(out, voiceheader::kRpn, b.rpns.lines);
  Section(out, voiceheader::kNrpn, b.nrpns.lines);
  // Single messages go first, so that no group header stands above them; each group follows as its
  // header and then its lines.
  std::vector<std::string> sysex = b.sysexLines.lines;
  for (const auto& [name, lines] : b.sysexGroups) {
    sysex.push_back(std::string(kSysexGroup) + ";" + name + ";");
    sysex.insert(sysex.end(), lines.begin(), lines.end());
  }
  if (!b.bankSysex.lines.empty()) {
    // The notes written by AddBank send the user to "Bank Select" by this name, so the two must be
    // changed together.
    sysex.push_back(std::string(kSysexGroup) + ";Bank Select;");
    sysex.insert(sysex.end(), b.bankSysex.lines.begin(), b.bankSysex.lines.end());
  }
  Section(out, voiceheader::kSysex, sysex);
  return out;
}

}  // namespace

// For any text from the document that goes into a line of the file. The semicolon separates fields
// and a line break ends an entry, so neither may survive in a name.
std::string VoiceListSafeName(std::string_view name) {
  std::string text = ValidUtf8(name);
  for (char& c : text) {
    // Going byte by byte does not harm UTF-8: the bytes of a longer character are all 0x80 or
    // above and match none of the tests.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      c = ' ';
    else if (c == ';')
      c = ',';
  }
  // Trimmed after the replacement, so blanks that were control characters go as well.
  const std::string_view trimmed = Trimmed(text);
  text = std::string(trimmed);
  for (const std::string_view header : kHeaders) {
    // A header text is looked for anywhere in the name, not just at its start. One hit is enough,
    // because the replacement covers all brackets of the text.
    if (text.find(header) == std::string::npos) continue;
    std::replace(text.begin(), text.end(), '[', '(');
    std::replace(text.begin(), text.end(), ']', ')');
    break;
  }
  return text;
}

// The order of the documents matters, as the first definition of a list wins. One that cannot be
// parsed is skipped silently and not counted. The index is set even if no document was usable.
MidnamFolder IndexMidnamDocuments(const std::vector<std::string_view>& documents) {
  auto index = std::make_shared<MidnamFolderIndex>();
  MidnamFolder folder;
  for (const std::string_view text : documents) {
    pugi::xml_document doc;
    std::string error;
    if (!ParseDocument(text, doc, error)) continue;
    IndexDocument(doc.document_element(), *index);
    ++folder.documents;
  }
  folder.index = std::move(index);
  return folder;
}

MidnamFolder ReadMidnamFolder(const std::string& dir) {
  std::vector<std::string> paths;
  GatherFiles(dir, paths, "*.midnam");
  std::vector<std::string> texts;
  for (const std::string& path : paths)
    if (const auto bytes = ReadWholeFile(path)) texts.emplace_back(bytes->begin(), bytes->end());
  // The views are taken only after the last text is added, because a growing vector moves its
  // strings and would leave earlier views dangling.
  return IndexMidnamDocuments(std::vector<std::string_view>(texts.begin(), texts.end()));
}

namespace {

MidnamConversion ConvertDocument(const pugi::xml_node& root, std::string_view fileName, const MidnamFolder& folder) {
  MidnamConversion result;
  Builder b(folder);
  b.author = VoiceListSafeName(root.child_value("Author"));
  // Devices are read in document order, which sets the order of banks, notes and title. Other
  // elements of the document are passed over.
  for (const pugi::xml_node devices : root.children()) {
    if (Named(devices, "MasterDeviceNames"))
      ReadMaster(b, devices);
    else if (Named(devices, "ExtendingDeviceNames"))
      ReadExtending(b, devices);
    if (!b.error.empty()) {
      result.error = std::move(b.error);
      return result;
    }
  }
  // The steps from here depend on each other: group names need all banks, and the text needs the
  // group names.
  NameGroups(b);
  if (b.noteLists != 0)
    b.omissions.push_back(Plural(b.noteLists, "note name list is", "note name lists are") +
                          " left out: a voice list has no note names");
  if (b.valueLists != 0)
    b.omissions.push_back(Plural(b.valueLists, "value name list is", "value name lists are") +
                          " left out: a voice list has no value names");
  std::string text = WriteVoiceList(b, fileName, result);
  // Checked after writing, because the counts come from WriteVoiceList. The text is then thrown
  // away and the error says whether there were no patches or none that fit.
  if (result.voices == 0 && result.drumKits == 0) {
    result.error = b.patches == 0 ? "has no patches, so there are no voices to list"
                                  : "has " + Plural(b.patches, "patch", "patches") +
                                        ", and none of them fits a voice list (program and bank select 0 to 127)";
    result.groups = 0;
    return result;
  }
  result.text = std::move(text);
  result.omissions = std::move(b.omissions);
  return result;
}

// What a document must borrow from its folder: the manufacturers whose expansion lists its
// master banks wait for, and those whose master banks its expansion lists wait for.
struct Wants {
  std::unordered_set<std::string> listMakers;
  std::unordered_set<std::string> bankMakers;
  bool Any() const { return !listMakers.empty() || !bankMakers.empty(); }
};

// Looks at the document alone, without reading the folder. Master devices want something only if a
// bank waits for a list, while an expansion list wants its master bank in any case, since its bank
// select is found only there.
Wants WantsOf(const pugi::xml_node& root) {
  Wants wants;
  for (const pugi::xml_node devices : root.children()) {
    if (Named(devices, "MasterDeviceNames")) {
      const std::map<std::string, pugi::xml_node> local = PatchListsOf(devices);
      bool waits = false;
      for (const pugi::xml_node nameSet : devices.children("ChannelNameSet"))
        for (const pugi::xml_node bank : nameSet.children("PatchBank"))
          waits = waits || WaitedList(bank, local).has_value();
      if (waits) wants.listMakers.insert(TextOf(devices, "Manufacturer"));
    } else if (Named(devices, "ExtendingDeviceNames") && devices.child("PatchNameList")) {
      wants.bankMakers.insert(TextOf(devices, "Manufacturer"));
    }
  }
  return wants;
}

// substr stops at the end of a shorter text, which then simply compares unequal.
bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Whether the raw bytes of a document may hold an `element` (of devices) and an element
// <Manufacturer> whose text is one of `makers`, without parsing it. Plain UTF-8 text is
// compared as it stands; anything the parser would change (a reference, a CDATA section, a
// comment, a CR, another encoding) counts as a possible match, so a document that lends is
// never passed over.
bool MayLend(std::string_view xml, std::string_view element, const std::unordered_set<std::string>& makers) {
  // A wrong yes costs only the parsing of one more document, whereas a wrong no would lose a list.
  // So each doubtful case below returns true. The element and the manufacturer are not checked to
  // belong together; the index sorts that out later.
  if (makers.empty()) return false;
  // UTF-16 or UTF-32 (a byte order mark or zero bytes at the start), or a declared 8-bit
  // encoding other than UTF-8.
  if (xml.size() < 4 || xml[0] == '\0' || xml[1] == '\0' || StartsWith(xml, "\xFE\xFF") || StartsWith(xml, "\xFF\xFE"))
    return true;
  // The declaration up to "?>", or the whole text if there is none.
  const std::string_view head = xml.substr(0, std::min(xml.find("?>"), xml.size()));
  if (StartsWith(xml, "<?xml") && head.find("encoding") != std::string_view::npos) {
    const std::string lower = AsciiLowerCase(head);
    if (lower.find("utf-8") == std::string::npos) return true;
  }
  if (xml.find(element) == std::string_view::npos) return false;
  // TextOf gives an empty name for a missing element, and no search for <Manufacturer> could show
  // that.
  if (makers.count("") != 0) return true;  // a device element without a manufacturer
  constexpr std::string_view kOpen = "<Manufacturer";
  constexpr std::string_view kClose = "</Manufacturer";
  for (std::size_t at = xml.find(kOpen); at != std::string_view::npos; at = xml.find(kOpen, at + 1)) {
    std::size_t content = at + kOpen.size();
    // The character after the name must be the closing bracket for the simple comparison below to
    // hold.
    if (content >= xml.size() || xml[content] != '>') return true;  // attributes, an empty element, another name
    ++content;
    const std::size_t end = xml.find('<', content);
    if (end == std::string_view::npos) return true;
    const std::string_view text = xml.substr(content, end - content);
    // If the next tag is not the closing one, the text goes on after a comment, a CDATA section or
    // an element, and comparing the first piece could miss the maker.
    if (!StartsWith(xml.substr(end), kClose) || text.find_first_of("&\r") != std::string_view::npos) return true;
    // Trimmed the same way as in TextOf, so both sides of the comparison have the same form.
    if (makers.count(std::string(Trimmed(text))) != 0) return true;
  }
  return false;
}

// The documents of `dir` that may lend `wants`, in the folder's order.
MidnamFolder ReadLenders(const std::string& dir, const Wants& wants) {
  std::vector<std::string> paths;
  GatherFiles(dir, paths, "*.midnam");
  std::vector<std::string> texts;
  for (const std::string& path : paths) {
    const auto bytes = ReadWholeFile(path);
    if (!bytes) continue;
    const std::string_view xml(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The two wants cross over: banks waiting for a list need expansion documents, and expansion
    // lists need master documents. The text is copied because the view ends with this file's
    // bytes.
    if (MayLend(xml, "<ExtendingDeviceNames", wants.listMakers) || MayLend(xml, "<MasterDeviceNames", wants.bankMakers))
      texts.emplace_back(xml);
  }
  return IndexMidnamDocuments(std::vector<std::string_view>(texts.begin(), texts.end()));
}

}  // namespace

// Works on text in memory and never reads the folder itself; the caller gives what may be lent. A
// parse error comes back in the result.
MidnamConversion ConvertMidnam(std::string_view xml, std::string_view fileName, const MidnamFolder& folder) {
  MidnamConversion result;
  pugi::xml_document doc;
  if (!ParseDocument(xml, doc, result.error)) return result;
  return ConvertDocument(doc.document_element(), fileName, folder);
}

// With `folders` given, the whole folder is indexed once and kept for later files; without it,
// only the documents this one may need are parsed, and the index is dropped afterwards.
MidnamConversion ConvertMidnamFile(const std::string& path, MidnamFolders* folders) {
  MidnamConversion result;
  const auto bytes = ReadWholeFile(path);
  if (!bytes) {
    result.error = "cannot be read";
    return result;
  }
  // Both kinds of slash count. "a/b.midnam" gives the folder "a/" and the name "b.midnam"; a bare
  // name is looked up in the current folder.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  pugi::xml_document doc;
  if (!ParseDocument(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), doc, result.error))
    return result;
  const pugi::xml_node root = doc.document_element();
  // The folder is read only for what the document does not hold itself.
  const Wants wants = WantsOf(root);
  // An empty folder has no index, and the lookups return null for it.
  if (!wants.Any()) return ConvertDocument(root, name, MidnamFolder{});
  if (!folders) return ConvertDocument(root, name, ReadLenders(dir, wants));
  auto known = folders->byDir.find(dir);
  // The full index is stored, not one narrowed to this document's wants, since the next file of
  // the folder may want other manufacturers.
  if (known == folders->byDir.end()) known = folders->byDir.emplace(dir, ReadMidnamFolder(dir)).first;
  return ConvertDocument(root, name, known->second);
}

}  // namespace voices
