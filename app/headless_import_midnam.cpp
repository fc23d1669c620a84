#include "app/headless_import_midnam.h"

#include <algorithm>
#include <set>

#include "app/startup.h"
#include "base/file_io.h"
#include "voices/midnam_import.h"
#include "voices/voice_directory.h"

namespace {

constexpr const char* kUsage =
    "usage: ornavek --import-midnam IN.midnam [OUT.txt] | --import-midnam IN.midnam... --out-dir DIR\n";

constexpr std::size_t kWriters = 8;

void Put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

// Converts `in`; its omissions and errors go to `err`. Null when nothing can be written.
const MidnamConversion* Convert(const std::string& in, MidnamConversion& converted, std::FILE* err) {
  converted = ConvertMidnamFile(in);
  if (!converted.error.empty()) {
    Put(err, "ornavek: " + in + " " + converted.error + "\n");
    return nullptr;
  }
  for (const std::string& omission : converted.omissions) Put(err, in + ": " + omission + "\n");
  return &converted;
}

bool Write(const std::string& target, const MidnamConversion& converted, std::FILE* err) {
  if (WriteFileAtomically(target, converted.text.data(), converted.text.size())) return true;
  Put(err, "ornavek: cannot write " + target + " (" + LastWriteProblem() + ")\n");
  return false;
}

// IN... --out-dir DIR: each IN as DIR/NAME.txt; a folder's documents are read once for all.
// The files are written together (made one after another, synced at once on a few threads,
// then renamed): each sync waits for the disk, and the waits overlap, while the folder's
// lock is taken by one thread only. Messages keep the order of the INs.
int ConvertIntoFolder(const std::vector<std::string>& ins, std::string dir, std::FILE* err) {
  if (dir.back() != '/') dir += '/';
  struct Job {
    std::string target;
    MidnamConversion converted;
    std::string messages;  // before the write
    bool write = false;
    bool written = false;
    std::string writeProblem;  // why the write failed, from the writer's thread
  };
  std::vector<Job> jobs(ins.size());
  MidnamFolders folders;
  std::set<std::string> targets;
  for (std::size_t i = 0; i < ins.size(); ++i) {
    Job& job = jobs[i];
    const std::string& in = ins[i];
    job.target = dir + DisplayName(in) + ".txt";
    if (!targets.insert(job.target).second) {
      job.messages = "ornavek: " + in + " is left: " + job.target + " is written from an earlier IN\n";
      continue;
    }
    job.converted = ConvertMidnamFile(in, &folders);
    if (!job.converted.error.empty()) {
      job.messages = "ornavek: " + in + " " + job.converted.error + "\n";
      continue;
    }
    for (const std::string& omission : job.converted.omissions) job.messages += in + ": " + omission + "\n";
    job.write = true;
  }
  std::vector<FileToWrite> files;
  for (const Job& job : jobs)
    if (job.write) files.push_back({job.target, job.converted.text.data(), job.converted.text.size(), false, {}});
  WriteFilesAtomically(files, kWriters);
  for (std::size_t i = 0, f = 0; i < jobs.size(); ++i) {
    if (!jobs[i].write) continue;
    jobs[i].written = files[f].written;
    jobs[i].writeProblem = files[f].problem;
    ++f;
  }
  bool all = true;
  for (const Job& job : jobs) {
    Put(err, job.messages);
    if (job.write && !job.written) Put(err, "ornavek: cannot write " + job.target + " (" + job.writeProblem + ")\n");
    all = all && job.written;
  }
  return all ? 0 : 1;
}

}  // namespace

bool IsHeadlessImportMidnamCommand(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--import-midnam"; });
}

namespace {
int ImportMidnam(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
}  // namespace

int RunHeadlessImportMidnam(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return ExitOneWhenMemoryRunsOut(err, "convert this document", [&] { return ImportMidnam(args, out, err); });
}

namespace {
int ImportMidnam(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::vector<std::string> ins;
  std::string outDir;
  bool usable = args.size() >= 2 && args[0] == "--import-midnam";
  int outDirs = 0;
  for (std::size_t i = 1; usable && i < args.size(); ++i) {
    if (args[i] == "--out-dir") {
      usable = ++outDirs == 1 && i + 1 < args.size() && !args[i + 1].empty();
      if (usable) outDir = args[++i];
    } else {
      usable = !args[i].empty() && args[i] != "--import-midnam";
      ins.push_back(args[i]);
    }
  }
  usable = usable && !ins.empty() && (outDirs == 1 || ins.size() <= 2);
  if (!usable) {
    Put(err, kUsage);
    return 2;
  }
  if (outDirs == 1) {
    const int code = ConvertIntoFolder(ins, outDir, err);
    std::fflush(err);
    return code;
  }
  const std::string& in = ins[0];
  MidnamConversion converted;
  if (!Convert(in, converted, err)) return 1;
  if (ins.size() == 2) {
    if (!Write(ins[1], converted, err)) return 1;
  } else {
    Put(out, converted.text);
  }
  std::fflush(out);
  std::fflush(err);
  return 0;
}
}  // namespace
