#include "app/headless_print.h"

#include <charconv>
#include <cstring>
#include <new>

#include "app/main_window.h"
#include "base/file_io.h"
#include "base/monitor_list.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "app/startup.h"
#include "base/ui_seam.h"
#include "midi_system/midi_system.h"
#include "midi_io/ports.h"
#include "smf/event_listing.h"
#include "smf/midi_file_reader.h"
#include "base/selection.h"

namespace {
constexpr const char* kUsage = "usage: ornavek --print FILE | --print-values FILE\n";

// A MIDI file's listing is written as it is read, in the monitor's print format: held in the
// monitor list first, a big file's listing would take several times its text in memory.
struct ListingPrinter {
  std::FILE* out;
  bool withValues;
  std::vector<char> buffer = std::vector<char>(std::size_t{1} << 16);
  std::size_t used = 0;

  void Flush() {
    std::fwrite(buffer.data(), 1, used, out);
    used = 0;
  }
};

// One line per line: a line break inside a line's text is printed as a blank. One pass that
// the compiler vectorises: a search for each kind of break in every short line cost more
// than the copy.
char* CopyLineText(char* at, std::string_view text) {
  for (char c : text) *at++ = c == '\r' || c == '\n' ? ' ' : c;
  return at;
}

// Where the next line goes, with room for `textRoom` bytes of text; its value and tab are
// written already.
char* StartLine(ListingPrinter* printer, std::size_t textRoom, std::int32_t value, bool hasValue) {
  const std::size_t room = textRoom + 16;  // value, tab, text, line feed
  if (printer->used + room > printer->buffer.size()) {
    printer->Flush();
    if (room > printer->buffer.size()) printer->buffer.resize(room);
  }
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

void PrintListingLine(void* user, std::string_view text, std::int32_t value, bool hasValue) {
  auto* printer = static_cast<ListingPrinter*>(user);
  EndLine(printer, CopyLineText(StartLine(printer, text.size(), value, hasValue), text));
}

// Nearly all of a dense file's lines: drawn straight into the buffer (their texts hold no
// line break), as the monitor list draws them.
void PrintChannelMessage(void* user, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                         std::int32_t time) {
  auto* printer = static_cast<ListingPrinter*>(user);
  char* at = StartLine(printer, kChannelLineRoom, time, true);
  EndLine(printer, at + ChannelMessageText(status, data1, data2, at));
}
}  // namespace

bool IsHeadlessPrintCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "--print" || args[0] == "--print-values");
}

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

int PrintFile(const std::vector<std::string>& args, std::FILE* out) {
  const bool withValues = args[0] == "--print-values";
  // No real ports: nothing the file asks for may reach an instrument.
  midisys::SelectBackend("virtual");
  InstallProgramHooks();
  // The settings are read but never written: printing leaves no file behind.
  ReadSettingsOrFirstRun();
  gMain.inputLock = gSettings.InputLock();
  gMain.outputLock = gSettings.OutputLock();
  ListInputPorts(gMain.midiIn);
  ListOutputPorts(gMain.midiOut);
  ClearSelectionBytes();
  // As OpenCommandLineFile, except that a MIDI file's lines go straight to `out`.
  const std::string& path = args[1];
  gSettings.SetText(SettingsText::LastFile, path);
  const FileKind kind = ClassifyFile(path);
  if (kind != FileKind::MidiFile) OpenFileOfKind(kind, path, false);
  ui::RunPostedWork();
  const std::string text = MonitorPrintText(withValues);
  std::fwrite(text.data(), 1, text.size(), out);
  if (kind == FileKind::MidiFile) {
    ListingPrinter printer{out, withValues};
    ListMidiFile(path, ListingSink{&PrintListingLine, &printer, &PrintChannelMessage});
    // As in the window: a file too large to read says so below its path line.
    if (std::string problem = LastReadProblemText(); !problem.empty())
      PrintListingLine(&printer, problem, 0, false);
    printer.Flush();
  }
  std::fflush(out);
  ShutDown();
  return 0;
}

}  // namespace

int RunHeadlessPrint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() != 2 || args[1].empty()) {
    std::fputs(kUsage, err);
    return 2;
  }
  try {
    return PrintFile(args, out);
  } catch (const std::bad_alloc&) {
    std::fflush(out);
    std::fputs("ornavek: not enough memory to print this file\n", err);
    return 1;
  }
}
