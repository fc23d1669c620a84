// Reads a MIDI file with its listing and prints every line, the two ways `ornavek --print`
// could have done it:
//   smf_print [--stream] FILE
// By default the listing goes to the monitor list (ClassifyFile + ReadMidiFile with a
// listing, as a dropped file) and the monitor's lines are printed. With --stream the event
// list is read and sorted as well, and the lines go straight from the reader to standard
// output. (`ornavek --print` streams the lines without keeping the events: ListMidiFile.)
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/monitor_list.h"
#include "smf/midi_file_reader.h"

namespace {

struct Output {
  std::vector<char> buffer = std::vector<char>(1 << 20);
  std::size_t used = 0;

  void Flush() {
    std::size_t done = 0;
    while (done < used) {
      ssize_t n = ::write(STDOUT_FILENO, buffer.data() + done, used - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    used = 0;
  }
  void Line(std::string_view text) {
    if (used + text.size() + 1 > buffer.size()) {
      Flush();
      if (text.size() + 1 > buffer.size()) buffer.resize(text.size() + 1);
    }
    std::memcpy(buffer.data() + used, text.data(), text.size());
    used += text.size();
    buffer[used++] = '\n';
  }
};

void StreamLine(void* user, std::string_view text, std::int32_t, bool) { static_cast<Output*>(user)->Line(text); }

}  // namespace

int main(int argc, char** argv) {
  bool stream = argc > 2 && std::string(argv[1]) == "--stream";
  if (argc < 2 || (argc > 2 && !stream)) {
    std::fprintf(stderr, "usage: %s [--stream] FILE\n", argv[0]);
    return 2;
  }
  std::string path = argv[argc - 1];
  Output out;
  if (stream) {
    out.Line(path);
    smf::ListingSink sink{&StreamLine, &out};
    smf::ReadMidiFileWithListing(path, smf::gFileEvents.Refill(), sink);
  } else {
    if (smf::ClassifyFile(path) == smf::FileKind::MidiFile) smf::ReadMidiFile(path, smf::gFileEvents, true);
    for (std::size_t i = 0, n = monitor::Count(); i < n; ++i) out.Line(monitor::Text(i));
  }
  out.Flush();
  return 0;
}
