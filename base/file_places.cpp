/*
 * Works out which folders the program reads and writes, from its own folder and three environment
 * values, and remembers the answer for the process. FindFilePlaces chooses between the portable
 * and the installed layout; it is handed the environment but asks the file system itself. Places
 * feeds it the real values and keeps the result in globals until the program's folder changes or
 * ForgetFilePlaces is called. Folders are joined by plain appending, so each piece has to end with
 * a slash. Creating folders is a separate step, left to MakeUserFolders.
 */
#include "base/file_places.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/settings.h"

const char* const kInstallDataFolder = "share/ornavek/";
const char* const kInstallModuleFolder = "lib/ornavek/";

namespace {

// An empty text stays empty; adding the slash would turn it into the root folder.
std::string WithSeparator(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// The folder above bin/: "/usr/bin/" gives "/usr/".
std::string ParentDirectory(const std::string& dir) {
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  // The slash is kept: in "/usr/bin" it sits at 4, so the first 5 characters, "/usr/", are
  // returned.
  return slash == std::string::npos ? std::string("/") : trimmed.substr(0, slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as one; a failed call counts as no folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG base directories: a relative value is to be ignored, as an unset one.
std::string BaseDirectory(const std::string& value, const std::string& home, const char* fallback) {
  if (!value.empty() && value.front() == '/') return WithSeparator(value);
  return WithSeparator(home) + fallback;
}

FilePlaces gPlaces;
std::string gPlacesProgramDirectory;
bool gPlacesKnown = false;

}  // namespace

FilePlaces FindFilePlaces(const std::string& programDirectory, const UserEnvironment& env) {
  FilePlaces places;
  const std::string prefix = ParentDirectory(programDirectory);
  // Root may write anywhere, so /usr/bin would count as portable for it: an install's layout
  // says installed as well.
  places.installed = ::access(programDirectory.c_str(), W_OK) != 0 || IsDirectory(prefix + kInstallDataFolder);
  places.moduleDirectory = prefix + kInstallModuleFolder;
  places.installDataDirectory = prefix + kInstallDataFolder;
  if (!places.installed) {
    places.settingsDirectory = places.userDirectory = places.voiceDirectory = places.recordDirectory =
        places.shippedDirectory = programDirectory;
    return places;
  }
  const std::string config = BaseDirectory(env.configHome, env.home, ".config/");
  const std::string data = BaseDirectory(env.dataHome, env.home, ".local/share/");
  // With HOME "/home/u" and no XDG_CONFIG_HOME this gives "/home/u/.config/ornavek/".
  places.settingsDirectory = config + "ornavek/";
  places.userDirectory = data + "ornavek/";
  places.voiceDirectory = places.userDirectory + "voices/";
  places.recordDirectory = places.userDirectory + "OVK/";
  places.shippedDirectory = places.installDataDirectory;
  return places;
}

UserEnvironment ProcessEnvironment() {
  auto get = [](const char* name) {
    const char* value = std::getenv(name);
    // getenv answers null for an unset name, which std::string must not be built from.
    return std::string(value ? value : "");
  };
  UserEnvironment env{get("HOME"), get("XDG_CONFIG_HOME"), get("XDG_DATA_HOME")};
  if (env.home.empty()) {
    // A session without HOME (a service, `env -i`) still has the account's home.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) env.home = pw->pw_dir;
  }
  return env;
}

const FilePlaces& Places() {
  const std::string programDirectory = ProgramDirectory();
  // A changed environment variable alone does not trigger a new search. The returned reference is
  // to the global, so a later recalculation changes what its holder sees.
  if (!gPlacesKnown || gPlacesProgramDirectory != programDirectory) {
    gPlaces = FindFilePlaces(programDirectory, ProcessEnvironment());
    gPlacesProgramDirectory = programDirectory;
    gPlacesKnown = true;
  }
  return gPlaces;
}

void ForgetFilePlaces() { gPlacesKnown = false; }

std::vector<std::string> MakeUserFolders(const FilePlaces& places) {
  std::vector<std::string> problems;
  if (!places.installed) return problems;
  // userDirectory needs no entry: it is the parent of the voice and record folders and is made on
  // the way to them.
  for (const std::string* dir : {&places.settingsDirectory, &places.voiceDirectory, &places.recordDirectory}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    // A folder that already exists is no error, and one failure does not keep the remaining
    // folders from being tried.
    if (ec || !IsDirectory(*dir)) problems.push_back(*dir + "\t" + (ec ? ec.message() : std::string("not a folder")));
  }
  return problems;
}
