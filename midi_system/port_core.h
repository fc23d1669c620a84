#pragma once
// The rules of an open port, shared by every backend; a backend adds only its transport
// (RtMidi calls, or the virtual backend's recorded output) and calls these at the matching
// points of the system interface.
//
// Input. The program's buffer is prepared, added (queued), filled with system-exclusive bytes
// and handed back done with MIM_LONGDATA; the program adds it again from inside that
// notification. Sysex that finds no queued buffer is held, whole messages in arrival order
// and at most kHeldLimit bytes, until a buffer comes back; a buffer ends where its message
// ends, so it never holds parts of two messages.
//
// Output. OutLongMsg only queues a long message; the port's sender thread hands it to the
// transport and then sets its done flag and the count of bytes that went out
// (bytesRecorded) and calls MOM_DONE. OutUnprepareHeader answers "still playing" until
// MOM_DONE has returned.
//
// Reset. InReset stops the input, drops held sysex and hands every queued buffer back with
// 0 bytes recorded. OutReset hands every queued long message back: the one being sent stops
// after its current part, the ones behind it are not sent at all; each gets its done flag
// and its MOM_DONE (on the sender thread, as a sent one would), and only bytes that really
// went out count as sent. OutReset returns once every one of them is back, so the close that
// follows finds nothing in flight and no MOM_DONE can come after MOM_CLOSE.
//
// Threads. No lock of the core is held while the program's callback runs: the program calls
// back into the layer from there (InAddBuffer inside MIM_LONGDATA, OutShortMsg for thru).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "midi_system/midi_system.h"

namespace midisys::portcore {

// Sysex bytes held for a port whose buffer is out; a message that would pass this bound is
// dropped and reported with MIM_LONGERROR.
constexpr std::size_t kHeldLimit = std::size_t{64} << 20;

struct HeldMessage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t stamp = 0;  // ms since InStart when it arrived
};

struct InCore {
  // Set before the port is handed out, read-only afterwards.
  Handle handle = 0;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;

  std::atomic<bool> started{false};
  std::atomic<std::int64_t> startNs{0};

  std::mutex mutex;  // the members below
  std::condition_variable idle;
  std::deque<MidiHeader*> buffers;  // added and not yet handed back
  std::deque<HeldMessage> held;
  std::size_t heldOffset = 0;  // bytes of held.front() already handed back
  std::size_t heldBytes = 0;
  bool delivering = false;                  // a thread is inside DeliverHeld
  std::vector<std::thread::id> inCallback;  // threads inside a callback of this port
};

// A backend's own way of sending one long message; it answers how many of its bytes went
// out. It may stop early (between parts) once Aborting() is true; `interrupt` (may be null)
// wakes a send that waits for the device.
struct OutTransport {
  std::uint32_t (*sendLong)(void* context, const MidiHeader& header) = nullptr;
  void (*interrupt)(void* context) = nullptr;
  void* context = nullptr;
};

struct OutCore {
  // Set before the port is handed out, read-only afterwards.
  Handle handle = 0;
  MidiCallback callback = nullptr;
  std::uintptr_t instance = 0;
  OutTransport transport;

  std::atomic<bool> abort{false};  // OutReset: hand the queued long messages back unsent

  std::mutex mutex;  // the members below
  std::condition_variable wake;
  std::condition_variable idle;
  struct Queued {
    MidiHeader* header;
    std::uint64_t dueUs;  // the moment it was handed over, or was asked to go (NowUs)
  };
  std::deque<Queued> queue;        // long messages waiting for the sender
  std::set<MidiHeader*> inFlight;  // long messages whose MOM_DONE has not returned
  bool busy = false;               // the sender holds one of them
  std::uint64_t sendingDueUs = 0;  // the due time of that one; the sender thread's own
  bool quit = false;
  std::thread sender;
};

// The arguments of an open call every backend checks alike: a handle to fill, only the
// callback and status flags, and a callback when the callback flag is given.
Result CheckOpenArguments(Handle* handle, MidiCallback callback, std::uint32_t flags);

// ---- input ----

// Calls the program (open and close notifications).
void Notify(InCore& core, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2);
// Calls the program with incoming data (MIM_DATA, MIM_ERROR, MIM_MOREDATA, MIM_LONGERROR)
// unless the input is stopped; false when it was.
bool NotifyData(InCore& core, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2);

Result InPrepareHeader(InCore& core, MidiHeader* header);
Result InUnprepareHeader(InCore& core, MidiHeader* header);
// Queues the buffer only; the backend fills it later with DeliverHeld (never from inside
// this call, which the program makes inside MIM_LONGDATA).
Result InAddBuffer(InCore& core, MidiHeader* header);
void InStart(InCore& core);
void InStop(InCore& core);
// Milliseconds since InStart.
std::uint32_t InStamp(const InCore& core);
// A sysex message that has arrived: held for the next buffer while the input runs, or
// reported with MIM_LONGERROR when it would pass kHeldLimit.
void HoldSysex(InCore& core, const std::uint8_t* bytes, std::size_t size, std::uint32_t stamp);
// Fills queued buffers from the held sysex, one MIM_LONGDATA per buffer, on the calling
// thread until one of them runs out. A call while another is delivering returns at once:
// the one delivering goes on with what this one would have done.
void DeliverHeld(InCore& core);
// Waits until no other thread is inside a callback of the port, then stops the input, drops
// held sysex and hands every queued buffer back with 0 bytes recorded (on this thread).
void InReset(InCore& core, std::uint32_t stamp);
// kStillPlaying while a buffer is queued; otherwise the input is stopped for good and the
// backend may close its transport.
Result InClose(InCore& core);
std::size_t HeldBytes(InCore& core);

// ---- output ----

// Starts the sender thread; `owner` (the backend's port) lives at least as long as it.
Result OutStartSender(OutCore& core, std::shared_ptr<void> owner);
void Notify(OutCore& core, std::uint32_t msg, std::uintptr_t p1);
Result OutPrepareHeader(OutCore& core, MidiHeader* header);
// `dueUs`: the moment on the program clock (NowUs) at which the message is to go; a backend
// that keeps time reads it in sendingDueUs while its transport sends.
Result OutLongMsg(OutCore& core, MidiHeader* header, std::uint64_t dueUs);
// True from OutLongMsg until its MOM_DONE has returned.
bool OutPending(OutCore& core, const MidiHeader* header);
Result OutUnprepareHeader(OutCore& core, MidiHeader* header);
// Hands every queued long message back (see the top of this file). The backend then sends
// its notes off.
void OutReset(OutCore& core);
bool Aborting(const OutCore& core);
// kStillPlaying while a long message is in flight; otherwise the sender thread ends and the
// backend may close its transport.
Result OutClose(OutCore& core);
// Lets the queued long messages finish, then ends the sender thread (the virtual backend's
// Reset, for ports a test left open).
void OutShutdown(OutCore& core);

}  // namespace midisys::portcore
