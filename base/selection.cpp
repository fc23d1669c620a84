#include "base/selection.h"
#include "base/state_reset.h"

std::atomic<int> gSelectionKind{0};
std::atomic<std::uint8_t> gSelectionBytes[6];

void ClearSelectionBytes() {
  for (auto& b : gSelectionBytes) b = 0;
}

void ResetSelection() {
  gSelectionKind = selection::kNone;
  ClearSelectionBytes();
}

namespace {
[[maybe_unused]] const bool kResetRegistered = statereset::Register(statereset::kSelection, &ResetSelection);
}  // namespace
