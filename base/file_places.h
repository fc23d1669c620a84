#pragma once
// Where the program keeps its files. A portable copy (its folder is writable: the build
// tree, an unpacked archive) keeps everything next to the program. An installed copy (its
// folder is not writable, or it sits in an install's bin/ with share/ornavek/ beside it)
// keeps the settings file in $XDG_CONFIG_HOME/ornavek/, records and the user's voice lists
// under $XDG_DATA_HOME/ornavek/, and reads what it ships from share/ornavek/.
#include <string>
#include <vector>

struct FilePlaces {
  bool installed = false;
  std::string settingsDirectory;     // holds OVKPreferences.dat
  std::string userDirectory;         // first-run sysex and MIDI directory
  std::string voiceDirectory;        // first-run voice-file directory
  std::string recordDirectory;       // first-run records directory
  std::string shippedDirectory;      // the shipped voice lists and OVK/, the help page
  std::string installDataDirectory;  // an install's share/ornavek/, whether or not this is one
  std::string moduleDirectory;       // where an install keeps the window module
};

// What the environment says; an empty value counts as unset.
struct UserEnvironment {
  std::string home;
  std::string configHome;  // XDG_CONFIG_HOME
  std::string dataHome;    // XDG_DATA_HOME
};

// The install's folders, relative to the program's bin/ parent.
extern const char* const kInstallDataFolder;    // "share/ornavek/"
extern const char* const kInstallModuleFolder;  // "lib/ornavek/"

// The rules, for a program in `programDirectory` (ending with "/").
FilePlaces FindFilePlaces(const std::string& programDirectory, const UserEnvironment& env);
// This process's places: the rules for ProgramDirectory() and the real environment.
// Worked out again after SetProgramDirectory.
const FilePlaces& Places();
UserEnvironment ProcessEnvironment();
// The next Places() works them out again (SetProgramDirectory calls it).
void ForgetFilePlaces();

// Creates the user's folders of an installed copy (nothing for a portable one). One text per
// folder that cannot be made: the folder, a tab and the system's reason.
std::vector<std::string> MakeUserFolders(const FilePlaces& places);
