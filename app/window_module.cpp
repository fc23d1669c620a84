#include "app/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include "base/file_places.h"
#include "base/settings.h"

const char* const kWindowModuleFile = "ornavek_window.so";

std::string WindowModulePath() {
  const std::string beside = ProgramDirectory() + kWindowModuleFile;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  const std::string installed = Places().moduleDirectory + kWindowModuleFile;
  return ::access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

int RunWindowModule(const std::string& path, int argc, char** argv, std::FILE* err) {
  // Every symbol bound now: a module that does not fit this program fails here, with the
  // loader's reason, rather than at its first call of the missing function.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* entry = module ? reinterpret_cast<decltype(&OrnavekWindowMain)>(::dlsym(module, "OrnavekWindowMain")) : nullptr;
  if (!entry) {
    const char* reason = ::dlerror();
    std::fprintf(err, "ornavek: the window code cannot be loaded: %s\n", reason ? reason : path.c_str());
    return 1;
  }
  // The module stays loaded to the end: objects of it may still be reached at exit.
  return entry(argc, argv);
}
