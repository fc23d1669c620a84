#include "app/headless_print.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <cstring>
#include <new>
#include <thread>

#include "app/main_window.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/text.h"
#include "app/startup.h"
#include "base/ui_seam.h"
#include "midi_io/ports.h"
#include "smf/event_listing.h"
#include "smf/midi_file_reader.h"
#include "base/selection.h"
#include "records/record_export.h"
#include "monitor/sysex_files.h"
#include "records/records.h"

namespace {
constexpr const char* kUsage =
    "usage: ornavek --print FILE | --print-values FILE [--send-msb-lsb] [--zero-based-prg]\n"
    "       ornavek --export RECORD.ovk OUT.mid [--send-msb-lsb]\n";

struct HeadlessOptions {
  std::string command;  // --print, --print-values or --export
  bool sendMsbLsb = false;
  bool zeroBasedPrg = false;
  std::vector<std::string> files;
};

// False for an unknown or repeated option, a second command, or the wrong number of files.
bool ParseHeadlessOptions(const std::vector<std::string>& args, bool exporting, HeadlessOptions& options) {
  for (const std::string& arg : args) {
    if (arg == "--print" || arg == "--print-values" || arg == "--export") {
      if (!options.command.empty()) return false;
      options.command = arg;
    } else if (arg == "--send-msb-lsb" && !options.sendMsbLsb) {
      options.sendMsbLsb = true;
    } else if (arg == "--zero-based-prg" && !exporting && !options.zeroBasedPrg) {
      options.zeroBasedPrg = true;
    } else if (arg.empty() || arg.compare(0, 2, "--") == 0) {
      return false;
    } else {
      options.files.push_back(arg);
    }
  }
  const bool isExport = options.command == "--export";
  return isExport == exporting && options.files.size() == (exporting ? 2u : 1u);
}

// A headless command line starts with one of its options and names the command somewhere
// ("ornavek FILE --print" is the program opening FILE, with an unknown option).
bool IsHeadlessCommand(const std::vector<std::string>& args, std::initializer_list<const char*> commands) {
  if (args.empty()) return false;
  static constexpr const char* kOptions[] = {"--print", "--print-values", "--export", "--send-msb-lsb",
                                             "--zero-based-prg"};
  if (std::find(std::begin(kOptions), std::end(kOptions), args[0]) == std::end(kOptions)) return false;
  for (const std::string& arg : args)
    for (const char* command : commands)
      if (arg == command) return true;
  return false;
}

// A MIDI file's listing is written as it is read, in the monitor's print format: held in the
// monitor list first, a big file's listing would take several times its text in memory.
// Without `out` (a piece of a listing made on another thread) the buffer grows instead.
struct ListingPrinter {
  std::FILE* out;
  bool withValues;
  std::vector<char> buffer = std::vector<char>(std::size_t{1} << 16);
  std::size_t used = 0;
  int error = 0;  // of the first write that failed

  void Write(const char* bytes, std::size_t size) {
    if (std::fwrite(bytes, 1, size, out) != size && error == 0) error = errno != 0 ? errno : EIO;
  }
  void Flush() {
    Write(buffer.data(), used);
    used = 0;
  }
  // Room for `room` more bytes.
  void MakeRoom(std::size_t room) {
    if (used + room <= buffer.size()) return;
    if (out) {
      Flush();
      if (room > buffer.size()) buffer.resize(room);
    } else {
      buffer.resize(std::max(buffer.size() * 2, used + room));
    }
  }
};

// One line per line: a line break (or another control character but the tab) inside a
// line's text is printed as a blank. One pass that the compiler vectorises: a search for
// each kind of break in every short line cost more than the copy.
char* CopyLineText(char* at, std::string_view text) {
  for (char c : text) *at++ = IsControlCharacter(c, true) ? ' ' : c;
  return at;
}

// Where the next line goes, with room for `textRoom` bytes of text; its value and tab are
// written already.
char* StartLine(ListingPrinter* printer, std::size_t textRoom, std::int32_t value, bool hasValue) {
  printer->MakeRoom(textRoom + 16);  // value, tab, text, line feed
  char* at = printer->buffer.data() + printer->used;
  if (printer->withValues) {
    if (hasValue) at = std::to_chars(at, at + 12, value).ptr;
    *at++ = '\t';
  }
  return at;
}

void EndLine(ListingPrinter* printer, char* at) {
  *at++ = '\n';
  printer->used = static_cast<std::size_t>(at - printer->buffer.data());
}

// A .syx file's hex lines (no line break in them), straight into the buffer.
void PrintSysexLine(void* user, const std::uint8_t* bytes, std::size_t count) {
  auto* printer = static_cast<ListingPrinter*>(user);
  char* at = StartLine(printer, count * 3, 0, false);
  SysexHexText(bytes, count, at);
  EndLine(printer, at + count * 3);
}

void PrintListingLine(void* user, std::string_view text, std::int32_t value, bool hasValue) {
  auto* printer = static_cast<ListingPrinter*>(user);
  EndLine(printer, CopyLineText(StartLine(printer, text.size(), value, hasValue), text));
}

// Nearly all of a dense file's lines: drawn straight into the buffer (their texts hold no
// line break), as the monitor list draws them.
void PrintChannelMessage(void* user, std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time) {
  auto* printer = static_cast<ListingPrinter*>(user);
  char* at = StartLine(printer, smf::kChannelLineRoom, time, true);
  EndLine(printer, at + smf::ChannelMessageText(status, data1, data2, at));
}
// A big MIDI file is listed in pieces on several threads, each piece into a printer of its
// own, and written in order: the drawing of the lines is most of the work.
// A cache line of its own: the threads write their printers' counts at every line.
struct alignas(64) PiecePrinter : ListingPrinter {};

struct PiecePrinters {
  ListingPrinter* head;                // the header line, written before the first piece
  std::vector<PiecePrinter> printers;  // piece p goes to printers[p % size]
};

smf::ListingSink PieceSink(void* user, std::size_t piece) {
  auto* pieces = static_cast<PiecePrinters*>(user);
  return smf::ListingSink{&PrintListingLine, &pieces->printers[piece % pieces->printers.size()], &PrintChannelMessage};
}

void WritePiece(void* user, std::size_t piece) {
  auto* pieces = static_cast<PiecePrinters*>(user);
  pieces->head->Flush();
  ListingPrinter& printer = pieces->printers[piece % pieces->printers.size()];
  pieces->head->Write(printer.buffer.data(), printer.used);
  printer.used = 0;
}

// Files smaller than this are listed on this thread alone: starting threads costs more.
constexpr std::uint64_t kPiecewiseFileSize = std::uint64_t{4} << 20;

void PrintMidiFile(const std::string& path, ListingPrinter& printer) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (RegularFileSize(path) < kPiecewiseFileSize || cores < 2) {
    smf::ListMidiFile(path, smf::ListingSink{&PrintListingLine, &printer, &PrintChannelMessage});
    return;
  }
  smf::PiecewiseListing listing;
  listing.threads = std::min(cores, 16u);
  listing.piecesAhead = 2 * listing.threads;
  listing.pieceBytes = std::size_t{64} << 10;  // some 700 KB of text
  PiecePrinters pieces{&printer,
                       std::vector<PiecePrinter>(listing.piecesAhead, PiecePrinter{{nullptr, printer.withValues}})};
  listing.head = smf::ListingSink{&PrintListingLine, &printer, &PrintChannelMessage};
  listing.pieceSink = &PieceSink;
  listing.pieceListed = &WritePiece;
  listing.user = &pieces;
  smf::ListMidiFileInPieces(path, listing);
}

}  // namespace

bool IsHeadlessPrintCommand(const std::vector<std::string>& args) {
  return IsHeadlessCommand(args, {"--print", "--print-values"});
}

bool IsHeadlessExportCommand(const std::vector<std::string>& args) { return IsHeadlessCommand(args, {"--export"}); }

std::string MonitorPrintText(bool withValues) {
  std::string text;
  const std::size_t count = monitor::Count();
  for (std::size_t i = 0; i < count; ++i) {
    if (withValues) {
      if (monitor::HasValue(i)) text += std::to_string(monitor::Value(i));
      text += '\t';
    }
    const std::size_t at = text.size();
    const std::string_view line = monitor::Text(i);
    text.resize(at + line.size());
    CopyLineText(text.data() + at, line);
    text += '\n';
  }
  return text;
}

namespace {

int PrintFile(const HeadlessOptions& options, std::FILE* out, std::FILE* err) {
  const bool withValues = options.command == "--print-values";
  StartHeadlessCommand();
  gVoice.sendMsbLsb = options.sendMsbLsb;
  gVoice.zeroBasedPrg = options.zeroBasedPrg;
  gVoice.useMidiOutputSetInOvk = gSettings.UseRecordOutput();
  // As OpenCommandLineFile, except that a MIDI file's lines go straight to `out` and a
  // record that cannot be read ends the command.
  const std::string& path = options.files[0];
  gSettings.SetText(SettingsText::LastFile, path);
  const smf::FileKind kind = smf::ClassifyFile(path);
  if (kind == smf::FileKind::RecordFile || (kind == smf::FileKind::NotUsable && FileExtension(path) == "ovk")) {
    // The classifier turns a missing or empty record away without a word.
    std::string reason;
    const bool loaded = records::LoadRecordFile(records::gRecord, path, reason);
    if (loaded && records::gRecord.lines.empty()) reason = "the record has no line";
    if (!loaded || records::gRecord.lines.empty()) {
      std::fprintf(err, "ornavek: %s: %s\n", path.c_str(), reason.c_str());
      ShutDown();
      return 1;
    }
    // The fields of a record line are separated by ";": a tab in a name would add a column.
    for (std::string& line : records::gRecord.lines) line = BlankControls(line);
    records::PlayRecord(records::gRecord);
  } else if (kind != smf::FileKind::MidiFile && kind != smf::FileKind::SysexFile) {
    OpenFileOfKind(kind, path, false);
  }
  ui::RunPostedWork();
  const std::string text = MonitorPrintText(withValues);
  ListingPrinter printer{out, withValues};
  printer.Write(text.data(), text.size());
  if (kind == smf::FileKind::MidiFile) {
    PrintMidiFile(path, printer);
    // As in the window: a file too large to read says so below its path line.
    if (std::string problem = LastReadProblemText(); !problem.empty()) PrintListingLine(&printer, problem, 0, false);
  } else if (kind == smf::FileKind::SysexFile) {
    // As ListSysexFile lists it, written as it is made: never the whole text at once.
    std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(path);
    if (std::string problem = LastReadProblemText(); !problem.empty()) PrintListingLine(&printer, problem, 0, false);
    std::span<const std::uint8_t> span;
    if (bytes) span = *bytes;
    const std::string total = ForEachSysexFileLine(span, kSysexLineWidth, &PrintSysexLine, &printer);
    bytes.reset();
    PrintListingLine(&printer, total, 0, false);
  }
  printer.Flush();
  if (std::fflush(out) != 0 && printer.error == 0) printer.error = errno;
  ShutDown();
  // A closed pipe ends the listing as it ends other tools; a full disk is an error.
  if (printer.error == 0 || printer.error == EPIPE) return 0;
  std::fprintf(err, "ornavek: cannot write the standard output: %s\n", std::strerror(printer.error));
  return 1;
}

}  // namespace

int RunHeadlessPrint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  HeadlessOptions options;
  if (!ParseHeadlessOptions(args, false, options)) {
    std::fputs(kUsage, err);
    return 2;
  }
  try {
    return PrintFile(options, out, err);
  } catch (const std::bad_alloc&) {
    std::fflush(out);
    std::fputs("ornavek: not enough memory to print this file\n", err);
    return 1;
  }
}

int RunHeadlessExport(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  HeadlessOptions options;
  if (!ParseHeadlessOptions(args, true, options)) {
    std::fputs(kUsage, err);
    return 2;
  }
  return ExitOneWhenMemoryRunsOut(err, "export this record", [&] {
    const std::string& recordPath = options.files[0];
    const std::string& midiPath = options.files[1];
    records::OvkRecord record;
    std::string reason;
    if (!records::LoadRecordFile(record, recordPath, reason)) {
      std::fprintf(err, "ornavek: %s: %s\n", recordPath.c_str(), reason.c_str());
      return 1;
    }
    if (record.lines.empty()) {
      std::fprintf(err, "ornavek: %s: the record has no line\n", recordPath.c_str());
      return 1;
    }
    // The Convert button reads the toggle when it runs.
    gVoice.sendMsbLsb = options.sendMsbLsb;
    if (!records::ExportRecord(record, midiPath, reason)) {
      std::fprintf(err, "ornavek: %s: %s\n", midiPath.c_str(), reason.c_str());
      return 1;
    }
    std::fprintf(out, "%s\n", midiPath.c_str());
    std::fflush(out);
    return 0;
  });
}
