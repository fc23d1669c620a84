// The MIDI Name Document converter over mutated XML. The input is the document, then, after
// each zero byte, another document of its folder (which lends lists and bank selects). A
// custom mutator changes the documents as XML (nodes removed, copied, moved or renamed,
// attribute values replaced) as often as it flips bytes.
//
// What must hold: a conversion gives a voice list or one line why not, never both; what it
// writes is UTF-8 with CR LF line ends that the loader reads without a single note from
// `--voice-list`, with the voices, groups and drum kits the conversion counted, and every
// group shows voices of its own category.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/headless_voice_list.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "voices/midnam_import.h"
#include "voices/voice_list.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<std::string_view> Parts(std::string_view input) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t zero = input.find('\0', at);
    parts.push_back(input.substr(at, zero == std::string_view::npos ? std::string_view::npos : zero - at));
    if (zero == std::string_view::npos) return parts;
    at = zero + 1;
  }
}

void CheckLines(const std::string& text) {
  Check(ValidUtf8(text) == text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') Check(i > 0 && text[i - 1] == '\r');
    if (text[i] == '\r') Check(i + 1 < text.size() && text[i + 1] == '\n');
    // Names lose their control characters, tabs included.
    Check(text[i] != '\t');
  }
}

void CheckConversion(const voices::MidnamConversion& c) {
  Check(c.error.empty() != c.text.empty());
  Check(c.error.find('\n') == std::string::npos);
  for (const std::string& omission : c.omissions) Check(omission.find_first_of("\r\n") == std::string::npos);
  if (!c.error.empty()) return;
  Check(c.voices + c.drumKits > 0);
  Check(c.text.rfind("ORNAVEK DATA\r\n", 0) == 0);
  CheckLines(c.text);
  Check(CheckVoiceList(c.text).empty());

  voices::FreeVoiceList();
  ResetShellState();
  Check(voices::LoadVoiceListText(c.text) == 1);
  Check(gVoice.voiceList.items.size() == static_cast<std::size_t>(c.voices));
  const std::size_t groups = static_cast<std::size_t>(c.groups) + (c.drumKits > 0 ? 1 : 0);
  Check(gVoice.groupCombo.items.size() == groups);
  std::size_t shown = 0;
  for (std::size_t k = 0; k < groups; ++k) {
    voices::SelectVoiceGroup(static_cast<int>(k));
    if (voices::gVoiceList.drumKits) {
      Check(k + 1 == groups && voices::gVoiceList.entries.size() == static_cast<std::size_t>(c.drumKits));
      continue;
    }
    Check(!voices::gVoiceList.entries.empty());
    for (const std::string& line : voices::gVoiceList.entries) {
      const std::vector<std::string> fields = SplitFields(line);
      Check(fields.size() == 5 && fields[4] == gVoice.groupCombo.items[k]);
      for (std::size_t f = 0; f < 3; ++f) Check(ReadNumber(fields[f]) >= 0 && ReadNumber(fields[f]) <= 127);
    }
    shown += voices::gVoiceList.entries.size();
  }
  // The groups share the voices out among them.
  Check(shown == static_cast<std::size_t>(c.voices));
  voices::FreeVoiceList();
}

// ---- mutating the documents as XML ----

constexpr const char* kElements[] = {
    "MIDINameDocument",
    "MasterDeviceNames",
    "ExtendingDeviceNames",
    "Manufacturer",
    "Model",
    "ChannelNameSet",
    "AvailableForChannels",
    "AvailableChannel",
    "PatchBank",
    "MIDICommands",
    "ControlChange",
    "ProgramChange",
    "SysEx",
    "SysExDeviceID",
    "PatchNameList",
    "UsesPatchNameList",
    "Patch",
    "PatchMIDICommands",
    "ControlNameList",
    "UsesControlNameList",
    "Control",
    "CustomDeviceMode",
    "DeviceModeEnable",
    "LocalControl",
    "NoteNameList",
    "ValueNameList",
    "Values",
    "SupportsStandardDeviceMode",
};
constexpr const char* kAttributes[] = {"Name",    "Number",    "ProgramChange", "Control", "Value",
                                       "Channel", "Available", "Type",          "Offset"};
constexpr const char* kValues[] = {
    "0",   "1",  "10",   "32",    "127",    "128", "16383",         "16384", "-1",
    "",    "x",  "true", "false", "on",     "off", "7bit",          "14bit", "NRPN",
    "RPN", "30", "7F",   "80",    "Bank A", "A;B", "[CONTROLLERS]", " Pad ", "999999999999"};

void AllNodes(const pugi::xml_node& node, std::vector<pugi::xml_node>& nodes) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    nodes.push_back(child);
    if (nodes.size() < 5000) AllNodes(child, nodes);
  }
}

template <std::size_t N>
const char* Pick(std::mt19937& random, const char* const (&items)[N]) {
  return items[random() % N];
}

bool MutateXml(std::string& text, std::mt19937& random) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return false;
  std::vector<pugi::xml_node> nodes;
  AllNodes(doc, nodes);
  if (nodes.empty()) return false;
  pugi::xml_node node = nodes[random() % nodes.size()];
  pugi::xml_node other = nodes[random() % nodes.size()];
  switch (random() % 7) {
    case 0: node.parent().remove_child(node); break;
    case 1: node.parent().insert_copy_after(node, node); break;
    case 2:
      // pugixml refuses to move a node into itself or below it.
      if (other.type() == pugi::node_element) other.append_move(node);
      break;
    case 3:
      if (node.type() == pugi::node_element) node.set_name(Pick(random, kElements));
      break;
    case 4:
      if (node.type() == pugi::node_element) {
        pugi::xml_attribute a = node.attribute(Pick(random, kAttributes));
        if (!a) a = node.append_attribute(Pick(random, kAttributes));
        a.set_value(Pick(random, kValues));
      }
      break;
    case 5:
      if (node.type() == pugi::node_element) node.append_child(Pick(random, kElements));
      break;
    default:
      if (node.type() == pugi::node_pcdata) node.set_value(Pick(random, kValues));
      break;
  }
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  text = out.str();
  return true;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  std::mt19937 random(seed);
  if (random() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (const std::string_view part : Parts(input)) parts.emplace_back(part);
  std::string& chosen = parts[random() % parts.size()];
  if (!MutateXml(chosen, random)) return LLVMFuzzerMutate(data, size, maxSize);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '\0';
    joined += parts[i];
  }
  if (joined.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, joined.data(), joined.size());
  return joined.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = Parts(std::string_view(reinterpret_cast<const char*>(data), size));
  // The document is one of its folder's documents, as on disk.
  const voices::MidnamFolder folder = voices::IndexMidnamDocuments(parts);
  CheckConversion(voices::ConvertMidnam(parts.front(), "fuzz.midnam", folder));
  // Alone, with nothing to lend.
  CheckConversion(voices::ConvertMidnam(parts.front(), "fuzz.midnam", voices::MidnamFolder{}));
  return 0;
}
