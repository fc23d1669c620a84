#pragma once
// The one input port and the one output port: listing, opening, starting, closing,
// releasing, volume, the output notifications and the background release.
// All operations run on the main thread except OnOutputNotify (MOM_DONE arrives on a
// thread of the MIDI layer) and PostMidiError.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/shell_state.h"
#include "midi_system/midi_system.h"

namespace midiio {

extern std::atomic<midisys::Handle> gInputHandle;   // 0 when no input port is open
extern std::atomic<midisys::Handle> gOutputHandle;  // 0 when no output port is open
extern bool gBackgroundFlag;
// The input and output ports the system has, as the port lists show them, and the chosen one.
extern ListBoxState gInputPorts;
extern ListBoxState gOutputPorts;
// The main window's "Filter" box (thru leaves system messages out; read by the input
// handler too) and its lock boxes (a locked port stays open while the program is in the
// background).
struct PortOptions {
  std::atomic<bool> filter{false};
  bool inputLock = true;
  bool outputLock = true;
};
extern PortOptions gPortOptions;
// The input port's one sysex buffer header (its buffer is owned by the port layer).
extern midisys::MidiHeader gInputHeader;

// Input buffer length used when the settings hold no usable size (0 or negative, e.g. a
// settings file that ends before the size field): the size of a new settings file.
constexpr std::int32_t kFallbackSysexBufferSize = 1024;

// Both append one item per device to the end of the list and return the device count.
int ListInputPorts(ListBoxState& list);
int ListOutputPorts(ListBoxState& list);

// Opening closes the port held now first. When that close fails the held port stays
// recorded and nothing new is opened: replacing it would lose a port whose buffer the
// device may still hold.
void OpenInputPort(int device);
// On success stores the new handle and returns 1; on failure leaves *handle as it was.
int OpenInputDevice(midisys::Handle* handle, midisys::MidiCallback handler, int device);
// bufferSize <= 0 uses kFallbackSysexBufferSize.
midisys::MidiHeader* StartInput(midisys::Handle handle, std::int32_t bufferSize);
// 0 when the port is closed (or handle was 0), else the unchanged handle.
midisys::Handle CloseInputPort(midisys::Handle handle);

void OpenOutputPort(int device);
// Asks the system to pass thru on between the open ports itself, in its own time, with the
// "Filter" rule (MidiConnect): the JACK backend passes a message on in the cycle it came in,
// where the decoder's thru waits for the next one; the decoder then passes on only what did
// not come over the link. The device openings call it; so does a click of "Filter".
// Systems that cannot (kNotSupported) leave all thru to the decoder.
void LinkThru();
int OpenOutputDevice(midisys::Handle* handle, midisys::MidiCallback handler, int device);
bool ResetOutput(midisys::Handle handle);
bool CloseOutputDevice(midisys::Handle handle);
// 0 when the port was reset and closed (or handle was 0), else the unchanged handle: a
// port that failed to reset or to close stays recorded, so a later release tries again.
midisys::Handle ReleaseOutputPort(midisys::Handle handle);
// 1 when the volume was set. A device without volume control (code 8) is normal for
// most ports, RtMidi's all among them, so it answers 0 without a box; other failures
// show "MIDI VOLUME OUT ERROR" and answer 0.
int SetOutputVolume(midisys::Handle handle, std::uint32_t volume);
void OnOutputNotify(midisys::Handle handle, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                    std::uintptr_t p2);
// returned = false: the application went to the background; true: the user came back.
// Keeps gBackgroundFlag in step (true while in the background).
void ReleasePortsInBackground(bool returned);

// Warning box with a fixed title and the system's description of `code` (input = the
// input side's error texts). Main thread.
void ShowMidiError(const std::string& title, midisys::Result code, bool input);
// The same box requested from a MIDI callback thread: the description is fetched at once
// and the box is shown later on the main thread (posted with ui::PostToMain).
void PostMidiError(const std::string& title, midisys::Result code, bool input);

// Port error boxes, one at a time: a box asked for while another is open (from that box's
// own event loop) is not shown, so that failures cannot pile boxes up. Main thread.
void ShowPortBox(const std::string& title, const std::string& text);
bool PortBoxOpen();

// ---- following the system (ports that come and go, a MIDI server that stops and returns) ----
// The lists are filled anew whenever the MIDI layer tells of a change; this goes beyond the
// classic port layer, whose lists were filled once at start-up.
//
// Installs the layer's system callback (InstallProgramHooks does): each event is handled by
// FollowMidiSystem on the main thread (posted with ui::PostToMain).
void WatchMidiSystem();
// Lists both lists anew, each keeping its selected port by name (a selection whose port has
// gone is remembered and comes back with it). An open port whose device is no longer listed
// is let go: closed without boxes, the captured sysex dumps kept, with one monitor line
// ("MIDI Server Stopped" naming the lost ports, or "MIDI Input Port Gone" / "MIDI Output
// Port Gone"); when a port of its name is listed again it is opened again (the dumps still
// kept), unless the program is in the background without that port's lock.
void FollowMidiSystem(std::uint32_t event);

// No port held, no buffer, in the foreground (the state before start-up opens anything),
// nothing remembered of earlier ports. The ports themselves are not closed: shutdown does that.
void ResetPorts();

// The item text at `index`, empty when the index lies outside the list.
std::string PortItemText(const ListBoxState& list, std::uintptr_t index);
// The name of the port opened with device number `instance`: the item text it had when it
// was opened (the lists may have been filled anew since), else PortItemText.
std::string InputPortName(std::uintptr_t instance);
std::string OutputPortName(std::uintptr_t instance);

}  // namespace midiio
