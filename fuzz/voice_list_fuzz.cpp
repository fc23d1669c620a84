// Voice-list loading, every group choice and the parsing of every message section, over
// arbitrary text; the notes of `--voice-list` are checked against what the loader shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/headless_voice_list.h"
#include "base/selection.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "voices/voice_list.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The voice lines that the window leaves out must all be named by a note.
void CheckNotesCoverHiddenVoices(const std::string& text, const std::vector<std::string>& shown) {
  if (voices::gVoiceList.voiceSection == 0) return;
  const std::string_view header = voices::gVoiceList.voiceSectionForm == selection::kPrgVoice
                                      ? voices::voiceheader::kPrgVoices
                                  : voices::gVoiceList.voiceSectionForm == selection::kMsbPrgVoice
                                      ? voices::voiceheader::kMsbPrgVoices
                                  : voices::gVoiceList.voiceSectionForm == selection::kLsbPrgVoice
                                      ? voices::voiceheader::kLsbPrgVoices
                                      : voices::voiceheader::kMsbLsbPrgVoices;
  std::set<int> noted;
  for (const VoiceListNote& note : CheckVoiceList(text)) noted.insert(note.line);
  int start = 1;
  for (int b = 0; b < voices::gVoiceList.voiceSection; ++b)
    start += static_cast<int>(
                 std::count(voices::gVoiceList.blocks[b].begin(), voices::gVoiceList.blocks[b].end(), '\n')) +
             1;
  const std::vector<std::string> lines = voices::SectionLines(
      voices::gVoiceList.blocks[voices::gVoiceList.voiceSection], 1);
  std::size_t next = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (next < shown.size() && lines[i] == shown[next]) {
      ++next;
      continue;
    }
    if (lines[i].find_first_not_of(" \t") == std::string::npos || lines[i].find(header) != std::string::npos) continue;
    Check(noted.count(start + 1 + static_cast<int>(i)) == 1);
  }
  Check(next == shown.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = ValidUtf8(bytes.substr(0, bytes.find('\0')));
  Check(ValidUtf8(text) == text);

  voices::FreeVoiceList();
  ResetShellState();
  ResetSelection();
  // No port is listed, so the connections are read but open nothing.
  gVoice.useMidiConnections = true;
  if (voices::LoadVoiceListText(text) == 0) {
    Check(voices::gVoiceList.blocks.empty() && gVoice.voiceList.items.empty() && gVoice.messageTree.empty());
    return 0;
  }
  Check(!voices::gVoiceList.blocks.empty());
  for (const std::string& block : voices::gVoiceList.blocks)
    Check(block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0);

  // The voice list and its entries go together, and every entry is a voice of its section.
  Check(gVoice.voiceList.items.size() == voices::gVoiceList.entries.size());
  for (std::size_t i = 0; i < voices::gVoiceList.entries.size(); ++i) {
    Check(voices::IsVoiceLineOf(voices::gVoiceList.voiceSectionForm, CountSeparators(voices::gVoiceList.entries[i])));
    Check(gVoice.voiceList.items[i] == voices::VoiceItemText(SplitFields(voices::gVoiceList.entries[i])));
  }
  const std::vector<std::string> allVoices = voices::gVoiceList.entries;
  CheckNotesCoverHiddenVoices(text, allVoices);

  // Every group shows voices of the full list, in its order; "Drumkits" shows drum kits.
  const std::size_t groups = gVoice.groupCombo.items.size();
  const bool drumItem = voices::gVoiceList.groupSection != 0 && voices::gVoiceList.drumKitSection != 0;
  Check(groups == voices::gVoiceList.groupLines.size() + (drumItem ? 1 : 0));
  for (std::size_t k = 0; k < groups; ++k) {
    voices::SelectVoiceGroup(static_cast<int>(k));
    Check(gVoice.voiceList.items.size() == voices::gVoiceList.entries.size());
    Check(voices::gVoiceList.drumKits == (drumItem && k + 1 == groups));
    if (voices::gVoiceList.drumKits) {
      for (const std::string& kit : voices::gVoiceList.entries) Check(voices::IsDrumKitLine(CountSeparators(kit)));
      continue;
    }
    std::size_t at = 0;
    for (const std::string& voice : voices::gVoiceList.entries) {
      while (at < allVoices.size() && allVoices[at] != voice) ++at;
      Check(at < allVoices.size());
      ++at;
    }
  }

  // Every tree entry reaches its own line through the message section it names.
  for (const TreeItem& item : gVoice.messageTree) {
    const auto value = static_cast<std::uint32_t>(item.value);
    if (item.level == 0) {
      Check(value >= 1 && value < voices::gVoiceList.blocks.size());
      continue;
    }
    Check(item.level == 1 || item.level == 2);
    gSelectionKind = selection::kPrgVoice;
    voices::ReadMessageSection(item.value);
    Check(voices::gVoiceList.messageBlock == static_cast<int>(value >> 16));
    Check(gSelectionKind == selection::kNone || selection::IsMessageKind(gSelectionKind));
    const std::size_t line = value & 0xFFFF;
    Check(line < voices::gVoiceList.messageLines.size());
    const std::vector<std::string> fields = SplitFields(voices::gVoiceList.messageLines[line]);
    Check(!fields.empty() && fields.back() == item.text);
  }
  voices::VoiceSectionKind(voices::gVoiceList.voiceSection);
  voices::FreeVoiceList();
  return 0;
}
