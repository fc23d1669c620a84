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
  if (gVoiceList.voiceSection == 0) return;
  const std::string_view header = gVoiceList.voiceSectionForm == selection::kPrgVoice      ? voiceheader::kPrgVoices
                                  : gVoiceList.voiceSectionForm == selection::kMsbPrgVoice ? voiceheader::kMsbPrgVoices
                                  : gVoiceList.voiceSectionForm == selection::kLsbPrgVoice ? voiceheader::kLsbPrgVoices
                                                                                  : voiceheader::kMsbLsbPrgVoices;
  std::set<int> noted;
  for (const VoiceListNote& note : CheckVoiceList(text)) noted.insert(note.line);
  int start = 1;
  for (int b = 0; b < gVoiceList.voiceSection; ++b)
    start += static_cast<int>(std::count(gVoiceList.blocks[b].begin(), gVoiceList.blocks[b].end(), '\n')) + 1;
  const std::vector<std::string> lines = SectionLines(gVoiceList.blocks[gVoiceList.voiceSection], 1);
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

  FreeVoiceList();
  ResetShellState();
  ResetSelection();
  // No port is listed, so the connections are read but open nothing.
  gVoice.useMidiConnections = true;
  if (LoadVoiceListText(text) == 0) {
    Check(gVoiceList.blocks.empty() && gVoice.voiceList.items.empty() && gVoice.messageTree.empty());
    return 0;
  }
  Check(!gVoiceList.blocks.empty());
  for (const std::string& block : gVoiceList.blocks) Check(block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0);

  // The voice list and its entries go together, and every entry is a voice of its section.
  Check(gVoice.voiceList.items.size() == gVoiceList.entries.size());
  for (std::size_t i = 0; i < gVoiceList.entries.size(); ++i) {
    Check(IsVoiceLineOf(gVoiceList.voiceSectionForm, CountSeparators(gVoiceList.entries[i])));
    Check(gVoice.voiceList.items[i] == VoiceItemText(SplitFields(gVoiceList.entries[i])));
  }
  const std::vector<std::string> allVoices = gVoiceList.entries;
  CheckNotesCoverHiddenVoices(text, allVoices);

  // Every group shows voices of the full list, in its order; "Drumkits" shows drum kits.
  const std::size_t groups = gVoice.groupCombo.items.size();
  const bool drumItem = gVoiceList.groupSection != 0 && gVoiceList.drumKitSection != 0;
  Check(groups == gVoiceList.groupLines.size() + (drumItem ? 1 : 0));
  for (std::size_t k = 0; k < groups; ++k) {
    SelectVoiceGroup(static_cast<int>(k));
    Check(gVoice.voiceList.items.size() == gVoiceList.entries.size());
    Check(gVoiceList.drumKits == (drumItem && k + 1 == groups));
    if (gVoiceList.drumKits) {
      for (const std::string& kit : gVoiceList.entries) Check(IsDrumKitLine(CountSeparators(kit)));
      continue;
    }
    std::size_t at = 0;
    for (const std::string& voice : gVoiceList.entries) {
      while (at < allVoices.size() && allVoices[at] != voice) ++at;
      Check(at < allVoices.size());
      ++at;
    }
  }

  // Every tree entry reaches its own line through the message section it names.
  for (const TreeItem& item : gVoice.messageTree) {
    const auto value = static_cast<std::uint32_t>(item.value);
    if (item.level == 0) {
      Check(value >= 1 && value < gVoiceList.blocks.size());
      continue;
    }
    Check(item.level == 1 || item.level == 2);
    gSelectionKind = selection::kPrgVoice;
    ReadMessageSection(item.value);
    Check(gVoiceList.messageBlock == static_cast<int>(value >> 16));
    Check(gSelectionKind == selection::kNone || selection::IsMessageKind(gSelectionKind));
    const std::size_t line = value & 0xFFFF;
    Check(line < gVoiceList.messageLines.size());
    const std::vector<std::string> fields = SplitFields(gVoiceList.messageLines[line]);
    Check(!fields.empty() && fields.back() == item.text);
  }
  VoiceSectionKind(gVoiceList.voiceSection);
  FreeVoiceList();
  return 0;
}
