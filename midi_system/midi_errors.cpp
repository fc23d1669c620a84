/*
 * Turns a result code into the sentence shown to the user. The lookup takes a fixed text from the
 * table, builds a numbered one for codes without a row, and limits the length of both.
 */
#include <cstddef>
#include <iterator>
#include <string>

#include "midi_system/code_text.h"
#include "midi_system/midi_backend.h"

namespace midisys {
namespace {

// Descriptions of the result codes, shown in the program's MIDI error boxes.
constexpr CodeText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "An unspecified error occurred in the MIDI system."},
    {2, "The device number is out of range. The device may have been removed."},
    {3, "The driver failed to enable the device."},
    {4, "The device is already in use."},
    {5, "The device handle is invalid. The port may have been closed."},
    {6, "No MIDI driver is available: the MIDI system could not be started."},
    {7, "The system is unable to allocate or lock memory."},
    {8, "The device does not support this function."},
    {9, "The error number is out of range."},
    {10, "An invalid flag was passed to the MIDI system."},
    {11, "An invalid parameter was passed to the MIDI system."},
    {12, "The handle is being used by another thread."},
    {64, "The buffer has not been prepared."},
    {65, "The buffer is still in use by the device."},
    {66, "No MIDI map is set up."},
    {67, "The device is busy with other data."},
    {68, "No MIDI port was found."},
    {69, "The MIDI set-up is invalid."},
    {72, "The MIDI server (JACK) has stopped: its ports are gone until it runs again."},
    {73, "The MIDI port is gone: the device or program that had it has left."},
    {97, "The timer cannot serve this request."},
};
// The array takes its size from its rows, so adding or removing one means changing this count too.
static_assert(std::size(kErrorTexts) == 22);

}  // namespace

Result ErrorText(Result code, std::string& text) {
  // An empty result means no row matched, which works as long as no row has an empty text.
  text = FindCodeText(kErrorTexts, code);
  // Code 70, for example, has no row and gives "Unknown MIDI system error 70."
  if (text.empty()) text = "Unknown MIDI system error " + std::to_string(code) + ".";
  // Guarded because resize would pad a shorter text with null characters.
  if (text.size() > kErrorTextLength - 1) text.resize(kErrorTextLength - 1);
  // Unknown codes succeed as well.
  return kNoError;
}

}  // namespace midisys
