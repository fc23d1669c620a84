#include <algorithm>
#include <string>
#include <vector>

#include "midi_system/midi_backend.h"

namespace midisys {

// ALSA appends "client:port" numbers ("Synth:Synth MIDI 1 20:0") that change between
// sessions; without them the name can be looked up again next time.
std::string StripAlsaPortNumbers(const std::string& raw) {
  std::size_t space = raw.find_last_of(' ');
  if (space == std::string::npos) return raw;
  std::string tail = raw.substr(space + 1);
  std::size_t colon = tail.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == tail.size()) return raw;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (i != colon && (tail[i] < '0' || tail[i] > '9')) return raw;
  }
  return raw.substr(0, space);
}

std::vector<std::string> StablePortNames(const std::vector<std::string>& raw, bool alsa) {
  std::vector<std::string> bases;
  std::vector<std::string> names;
  auto taken = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  for (const std::string& name : raw) {
    std::string base = alsa ? StripAlsaPortNumbers(name) : name;
    long n = std::count(bases.begin(), bases.end(), base) + 1;
    std::string stable = n == 1 ? base : base + " (" + std::to_string(n) + ")";
    // A device whose own name reads "Synth (2)" is not the second "Synth": the number goes
    // on up until the name is free, so that every listed name finds one port.
    while (taken(stable)) stable = base + " (" + std::to_string(++n) + ")";
    bases.push_back(std::move(base));
    names.push_back(std::move(stable));
  }
  return names;
}

}  // namespace midisys
