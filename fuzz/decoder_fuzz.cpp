// The incoming-message decoder on arbitrary traffic: short messages, sysex buffers and
// notifications delivered to the input handler of an open input port (virtual backend),
// with the Filter and C.Link toggled and the main thread's work run in between.
//
// Input: byte 0 picks the input buffer size; then commands, each a byte and its operands:
//   0-2  short message: status, data 1, data 2, time stamp byte
//   3    sysex buffer: length byte, that many bytes (any bytes, F0..F7 or not)
//   4    Filter toggled          5  C.Link toggled
//   6    notification: kind byte (error, long error with or without the buffer, more
//        data, open, close, unknown), operand byte
//   7    main-thread work: posted work run, Syx Show, dumps and lines cleared
// Checks: every line is valid UTF-8 and short; MIDI thru passes on exactly the messages
// that got past the filter, in order; the dumps never hold more bytes than were received.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/utf8_check.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "base/monitor_list.h"
#include "base/selection.h"
#include "base/settings.h"
#include "base/shell_state.h"
#include "base/sysex_dumps.h"
#include "base/ui_seam.h"
#include "keyboard/keyboard_play.h"
#include "midi_io/ports.h"
#include "midi_system/virtual_midi.h"
#include "monitor/input_decoder.h"
#include "monitor/sysex_files.h"
#include "records/records.h"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool More() const { return at < size; }
  std::uint8_t Next() { return at < size ? data[at++] : 0; }
};

void CheckLines() {
  for (std::size_t i = 0; i < monitor::Count(); ++i) {
    std::string_view text = monitor::Text(i);
    if (!IsUtf8(text) || text.size() > 200) __builtin_trap();
  }
}

// The state the decoder and the ports touch, put back for every input. The whole program
// is reset once: its reset also rebuilds the keyboard's pictures, which would take most of
// the time of every run.
void ResetForInput() {
  static const bool programReset = [] {
    ResetProgramState();
    return true;
  }();
  (void)programReset;
  ui::RunPostedWork();
  monitor::Clear();
  sysexdumps::Clear();
  records::ClearRecordSteps();
  keyboard::ResetKeyboardPlay();
  ResetInputDecoder();
  midiio::ResetPorts();
  ResetShellState();
  ResetSelection();
  FillFirstRunSettings(gSettings);
  virtualmidi::Reset();
  InstallProgramHooks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResetForInput();
  Reader in{data, size};
  virtualmidi::AddInputDevice("In");
  virtualmidi::AddOutputDevice("Out");
  midiio::ListInputPorts(midiio::gInputPorts);
  midiio::ListOutputPorts(midiio::gOutputPorts);
  // Small buffers cut a dump into several; 0 means the fallback size.
  const std::uint8_t sizeByte = in.Next();
  gSettings.SetSysexBufferSize(sizeByte < 0x80 ? sizeByte : 1024 * (sizeByte - 0x7F));
  midiio::OpenInputPort(0);
  midiio::OpenOutputPort(0);
  if (midiio::gInputHandle == 0 || midiio::gOutputHandle == 0) __builtin_trap();
  virtualmidi::ClearSent();

  std::vector<std::uint32_t> passed;
  std::size_t sysexBytes = 0;
  std::uint32_t time = 0;
  while (in.More()) {
    const std::uint8_t command = in.Next() % 8;
    switch (command) {
      case 0:
      case 1:
      case 2: {
        const std::uint32_t status = in.Next(), d1 = in.Next(), d2 = in.Next();
        time += in.Next();
        const std::uint32_t word = status | d1 << 8 | d2 << 16;
        virtualmidi::SetTimeStamp(time);
        // What the output takes as a short message (no data byte, no sysex byte) and the
        // filter lets through.
        const bool sendable = status >= 0x80 && status != 0xF0 && status != 0xF7;
        if (sendable && !(midiio::gPortOptions.filter && status >= 0xF0)) passed.push_back(word);
        virtualmidi::SendShort(0, word);
        break;
      }
      case 3: {
        std::vector<std::uint8_t> bytes(in.Next());
        for (auto& b : bytes) b = in.Next();
        sysexBytes += bytes.size();
        virtualmidi::SendSysex(0, bytes);
        break;
      }
      case 4: midiio::gPortOptions.filter = !midiio::gPortOptions.filter; break;
      case 5: gChannelLink = !gChannelLink; break;
      case 6: {
        const std::uint8_t kind = in.Next() % 7;
        const std::uint8_t operand = in.Next();
        const std::uintptr_t buffer = operand & 1 ? reinterpret_cast<std::uintptr_t>(&midiio::gInputHeader) : 0;
        constexpr std::uint32_t kinds[] = {midisys::kMimError,
                                           midisys::kMimLongError,
                                           midisys::kMimLongError,
                                           midisys::kMimMoreData,
                                           midisys::kMimOpen,
                                           midisys::kMimClose,
                                           0x3CF};
        virtualmidi::SendNotification(0, kinds[kind], kind == 1 ? 0 : buffer, operand);
        break;
      }
      default:
        ui::RunPostedWork();
        switch (in.Next() % 3) {
          case 0: ShowSysexDumps(); break;
          case 1: sysexdumps::Clear(); break;
          default:
            CheckLines();
            monitor::Clear();
            break;
        }
        break;
    }
  }
  ui::RunPostedWork();
  CheckLines();

  std::vector<std::uint32_t> thru;
  for (const auto& message : virtualmidi::Sent(0))
    if (!message.isLong) thru.push_back(message.word);
  if (thru != passed) __builtin_trap();
  std::size_t held = 0;
  for (const SysexDump& dump : sysexdumps::Snapshot()) held += dump->size();
  if (held > sysexBytes) __builtin_trap();
  // Closed as shutdown closes them (the input's buffer goes back, the output is reset).
  midiio::gInputHandle = midiio::CloseInputPort(midiio::gInputHandle);
  midiio::gOutputHandle = midiio::ReleaseOutputPort(midiio::gOutputHandle);
  if (midiio::gInputHandle != 0 || midiio::gOutputHandle != 0) __builtin_trap();
  return 0;
}
