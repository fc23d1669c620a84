#pragma once
// Whole-file reads and safe writes. Every reader of outside files gets its bytes from
// here and parses a byte span; writers of files the user keeps go through a temporary
// file in the same folder and a rename, so a failed write never destroys the old file.
//
// Only regular files are read. A path is opened without blocking and checked with fstat
// before anything is read, so a FIFO, a device or a folder reads as "no file" at once,
// exactly as a missing file does. Main thread only (the read problem is kept per thread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Whole-file reads stop here. MIDI, .syx, voice-list and record files are kilobytes to a
// few megabytes; a bigger file is surely something else, and reading it (and listing it,
// some 50 bytes of text per byte of a dense MIDI file) would take the machine's memory.
constexpr std::uint64_t kWholeFileLimit = std::uint64_t{256} << 20;

// Why a whole-file read gave no bytes.
enum class ReadProblem {
  None,       // the file was read (or holds no byte)
  NoFile,     // missing, not a regular file, or it cannot be opened: no reason is shown
  TooLarge,   // larger than kWholeFileLimit
  NoMemory,   // the block for its bytes could not be allocated
  ReadError,  // opened, but reading failed
};

// The whole file, or nothing when it is missing, not a regular file, unreadable, larger
// than kWholeFileLimit or too big for the memory left. An allocation failure is caught
// here and reported as ReadProblem::NoMemory.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);
// A whole file's bytes in a block that was not cleared before the read.
struct FileBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<const std::uint8_t> Span() const { return {bytes.get(), size}; }
};
// As ReadWholeFile, for a big file read as fast as the memory takes it: the block is not
// cleared first, and `threads` threads read a stretch of it each.
std::optional<FileBlock> ReadWholeFileAtOnce(const std::string& path, unsigned threads);
// Gives the whole memory pages of the first `upTo` bytes of a ReadWholeFile block back to
// the system, once they are read and no longer needed: the block stays allocated (and is
// freed as usual), those bytes read as zeros from then on. A big file read piece by piece
// so does not stay in memory whole beside what is made of it.
void ReleaseReadBytes(std::vector<std::uint8_t>& bytes, std::size_t upTo);
// What the last ReadWholeFile (or LoadWholeFile) of this thread found.
ReadProblem LastReadProblem();
// A sentence for the user saying why the last read gave nothing; empty for None and
// NoFile (the callers treat those as they treat a missing file).
std::string LastReadProblemText();

// Reads at most `maxBytes` from the start of a regular file into `into` (cleared first);
// the result is the file's size, 0 when there is no regular file. Nothing beyond
// `maxBytes` is read or allocated, whatever the file's size.
std::uint64_t ReadFileStart(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& into);

// Byte count of a regular file; 0 when there is none.
std::uint64_t RegularFileSize(const std::string& path);

// Replaces the file at `path` (or creates it) with `size` bytes. False, with errno set,
// when nothing was written; the old file is then as it was.
// - The bytes go to a temporary file with a short name in the same folder, which is then
//   renamed over the file, so names up to the file system's limit can be saved.
// - A symbolic link is written through: its target gets the new bytes, the link stays.
// - A file that we may not write (or that has no write permission at all) is not
//   replaced: the result is false with errno EACCES.
// - An existing file keeps its permissions; a new one gets 0666 less the umask.
// - The file is never written in place: when the folder takes no new file (no write
//   permission), the save fails, though the file itself may be writable.
// - Temporary files of saves that were killed (our name pattern, untouched for ten
//   minutes) are removed from the folder first.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size);
// Many files written as WriteFileAtomically writes each, faster: the temporary files are
// made one after the other, synced at once on `syncThreads` threads, then renamed. Each
// file's `written` and, when it failed, `problem` (as LastWriteProblem) tell how it went.
struct FileToWrite {
  std::string path;
  const void* data = nullptr;
  std::size_t size = 0;
  bool written = false;
  std::string problem;
};
void WriteFilesAtomically(std::span<FileToWrite> files, unsigned syncThreads);
// Why the last failed WriteFileAtomically of this thread failed, for the user: the system's
// reason, and the folder when the folder refused the new file or ran out of room
// ("the folder /x takes no new file (Permission denied)"). Empty after a save that worked.
std::string LastWriteProblem();

// The loaded-file block: one file's bytes kept until the next load (the sysex loader, voice
// lists and records read their files through it). LoadWholeFile reads the whole file into
// the block and returns it as text up to the first zero byte; empty text and no block when
// the file cannot be read (LastReadProblem says why).
std::string LoadWholeFile(const std::string& path);
void FreeLoadedFile();
// The block's bytes; empty when there is none.
std::span<const std::uint8_t> LoadedFileBytes();
