#pragma once
// MIDI Name Documents (.midnam: the MMA's XML description of an instrument's patch banks,
// controllers and modes) turned into voice-list files.
//
// What the converter writes:
//   - the title block: the marker, Manufacturer and Model, where the list came from, and
//     one line for every bank that its voices cannot select by themselves;
//   - "[MIN MAX VOICEGROUPS]" with one group per bank (category;;name;), so that choosing
//     a group shows that bank, and "Drumkits" for the banks of channel-10-only name sets;
//   - "[MSB LSB PRG VOICES]" with every patch (msb;lsb;prg;name;category;), the bank select
//     taken from controllers 0 and 32 of the bank or of the patch itself;
//   - "[MSB LSB PRG DRUMKITS]", "[CONTROLLERS]", "[RPN MESSAGE]", "[NRPN MESSAGE]" from the
//     control name lists and device modes, "[SYSEX DEFAULT NAME]" from the modes' enabling
//     messages and the banks selected by system exclusive (a device ID becomes "NN").
// Patch name lists are found in the document, then in the expansion documents
// (ExtendingDeviceNames) of the same folder; an expansion document takes its bank selects
// from the banks of the master documents there that wait for its lists.
// Whatever a voice list cannot carry is left out and named in `omissions`, never guessed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voices {

// What the documents of one folder lend each other; read once, used for every document.
struct MidnamFolderIndex;
struct MidnamFolder {
  std::shared_ptr<const MidnamFolderIndex> index;  // null: nothing to lend
  int documents = 0;                               // documents read
};

struct MidnamConversion {
  std::string text;                    // the voice-list file (UTF-8, CR LF); empty on error
  std::string error;                   // why nothing can be written, one line; empty on success
  std::vector<std::string> omissions;  // what was left out, one line each
  int groups = 0;                      // voice groups (banks), "Drumkits" not counted
  int voices = 0;
  int drumKits = 0;
};

// Reads every *.midnam of `dir` (documents that are no XML are passed over).
MidnamFolder ReadMidnamFolder(const std::string& dir);
// The same over documents already read, in the folder's order (the first lender wins).
MidnamFolder IndexMidnamDocuments(const std::vector<std::string_view>& documents);
// Converts one document's bytes; `fileName` names it in the title block.
MidnamConversion ConvertMidnam(std::string_view xml, std::string_view fileName, const MidnamFolder& folder);
// Folders already read, by folder path, for converting many documents in one run.
struct MidnamFolders {
  std::map<std::string, MidnamFolder> byDir;
};
// Reads `path` and converts it. The other documents of its folder are read only when it
// refers to patch lists or banks it does not hold itself, and then only those that may hold
// them; with `folders`, a folder is read once, whole, for every document of it.
MidnamConversion ConvertMidnamFile(const std::string& path, MidnamFolders* folders = nullptr);

// A name as a voice-list field: valid UTF-8 without ";", line ends or other control
// characters, blanks trimmed, and no section header inside (its brackets become parentheses).
std::string VoiceListSafeName(std::string_view name);

}  // namespace voices
