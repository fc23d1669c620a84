#include "app/headless_import_midnam.h"

#include <algorithm>

#include "base/file_io.h"
#include "voices/midnam_import.h"

namespace {

constexpr const char* kUsage = "usage: ornavek --import-midnam IN.midnam [OUT.txt]\n";

void Put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

bool IsHeadlessImportMidnamCommand(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--import-midnam"; });
}

int RunHeadlessImportMidnam(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const bool usable = (args.size() == 2 || args.size() == 3) && args[0] == "--import-midnam" &&
                      std::none_of(args.begin() + 1, args.end(), [](const std::string& a) {
                        return a.empty() || a == "--import-midnam";
                      });
  if (!usable) {
    Put(err, kUsage);
    return 2;
  }
  const std::string& in = args[1];
  const MidnamConversion converted = ConvertMidnamFile(in);
  if (!converted.error.empty()) {
    Put(err, "ornavek: " + in + " " + converted.error + "\n");
    return 1;
  }
  for (const std::string& omission : converted.omissions) Put(err, in + ": " + omission + "\n");
  if (args.size() == 3) {
    const std::string& target = args[2];
    if (!WriteFileAtomically(target, converted.text.data(), converted.text.size())) {
      Put(err, "ornavek: cannot write " + target + " (" + LastWriteProblem() + ")\n");
      return 1;
    }
  } else {
    Put(out, converted.text);
  }
  std::fflush(out);
  std::fflush(err);
  return 0;
}
