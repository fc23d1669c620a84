/*
 * Keeps two rank-sorted lists of plain functions, one for resets and one for releases. Modules
 * fill them from namespace-scope constants during static initialisation, and a run walks one list
 * from front to back.
 */
#include "base/state_reset.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace statereset {
namespace {

using Entry = std::pair<int, void (*)()>;

// Made on first use: registrations run during static initialisation, in any order.
std::vector<Entry>& Entries(bool releases) {
  static std::vector<Entry> resets, released;
  return releases ? released : resets;
}

bool Add(bool releases, int rank, void (*function)()) {
  std::vector<Entry>& entries = Entries(releases);
  // Stable: equal ranks keep their order.
  const auto at = std::upper_bound(entries.begin(), entries.end(), rank,
                                   [](int r, const Entry& e) { return r > e.first; });
  // With ranks 90, 50 and 30 present, a new 50 lands just before the 30.
  entries.insert(at, {rank, function});
  return true;
}

void RunAll(bool releases) {
  // Walks the live list, so a called function must not register another: the insertion could
  // invalidate this loop.
  for (const Entry& entry : Entries(releases)) entry.second();
}

}  // namespace

bool Register(Rank rank, void (*reset)()) { return Add(false, rank, reset); }
bool RegisterRelease(ReleaseRank rank, void (*release)()) { return Add(true, rank, release); }
void ResetAll() { RunAll(false); }
void ReleaseAll() { RunAll(true); }
int RegisteredResets() { return static_cast<int>(Entries(false).size()); }
int RegisteredReleases() { return static_cast<int>(Entries(true).size()); }

}  // namespace statereset
