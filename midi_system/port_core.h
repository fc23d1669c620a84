#pragma once
// The rules of an open port, shared by every backend, and the shell around them (Ports: the
// open ports by handle, opening, closing, and the calls of the system interface forwarded to
// the core). A backend adds only its transport (libjack, RtMidi and the ALSA sequencer, or
// the virtual backend's recorded output): a Transport that lists and makes ports, and ports
// whose hooks the shell calls at the matching points of each call.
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

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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

// ---- the shell ----

// The calls of the layer that a transport may refuse before anything else happens (the
// virtual devices' forced failures).
enum class Call {
  InGetDevCaps,
  InOpen,
  InPrepareHeader,
  InUnprepareHeader,
  InAddBuffer,
  InStart,
  InStop,
  InReset,
  InClose,
  OutGetDevCaps,
  OutOpen,
  OutShortMsg,
  OutPrepareHeader,
  OutLongMsg,
  OutUnprepareHeader,
  OutReset,
  OutClose,
  OutSetVolume,
  TimeGetDevCaps,
  TimeBeginPeriod,
  TimeSetEvent,
};

// The bytes of a short message word, status first.
std::array<std::uint8_t, 3> WordBytes(std::uint32_t word);

// An open input port: the core and the backend's transport of it. The shell calls the hooks
// around the core's part of each call; the defaults have nothing to do.
struct InPort : std::enable_shared_from_this<InPort> {
  virtual ~InPort() = default;
  InCore core;

  // Opens the transport of listed device `device` (kBadDeviceId: none). The callback and
  // the instance are set, the handle is not yet.
  virtual Result Open(std::uint32_t device) = 0;
  // Starts the transport's threads once the handle is set; on failure the port is closed.
  virtual Result Run() { return kNoError; }
  // The core has work for the transport: a buffer was added, the input started.
  virtual void Wake() {}
  // InStart, before the core starts (a failure starts nothing) and after.
  virtual Result Starting() { return kNoError; }
  virtual void Started() { Wake(); }
  // InStop and InReset, before the core stops.
  virtual void Stopping() {}
  // Now, in ms since InStart (for a reset's buffers).
  virtual std::uint32_t Stamp() { return InStamp(core); }
  // InReset, once the core has handed the buffers back.
  virtual void ResetDone() {}
  // The core has stopped for good (InClose, a failed open): the transport closes.
  virtual void Close() {}
  virtual Result Status() { return kNoError; }
};

struct OutPort : std::enable_shared_from_this<OutPort> {
  virtual ~OutPort() = default;
  OutCore core;

  // As InPort::Open; sets core.transport, which the shell's sender thread then calls.
  virtual Result Open(std::uint32_t device) = 0;
  // A short message of `length` bytes; `dueUs` when it is timed (OutShortMsgAt).
  virtual Result SendShort(std::uint32_t word, int length, std::optional<std::uint64_t> dueUs) = 0;
  // Before OutPrepareHeader: what it answers when the device takes nothing now.
  virtual Result Reachable() { return kNoError; }
  // Before OutLongMsg queues the header.
  virtual Result TakesLong(MidiHeader*) { return Reachable(); }
  // OutUnprepareHeader: true to answer "still playing" once more.
  virtual bool HeldBack(MidiHeader*) { return false; }
  // OutReset, once the core has every long message back: the transport's notes off.
  virtual Result NotesOff() = 0;
  // The core's sender has ended (OutClose, a failed open): the transport closes.
  virtual void Close() {}
  virtual Result Status() { return kNoError; }
  virtual Result SetVolume(std::uint32_t) { return kNotSupported; }
};

// What a backend lists and makes ports of.
struct Transport {
  // Lists the devices of one direction anew; their number.
  std::uint32_t (*count)(bool input);
  Result (*name)(bool input, std::uint32_t device, std::string& name);
  std::shared_ptr<InPort> (*newIn)();
  std::shared_ptr<OutPort> (*newOut)();
  // Optional: true (and `code` set) when the transport refuses `call` now.
  bool (*refuses)(Call call, Result& code) = nullptr;
};

// Transport::newIn and newOut for ports of type Port.
template <class Port>
std::shared_ptr<InPort> NewIn() {
  return std::make_shared<Port>();
}
template <class Port>
std::shared_ptr<OutPort> NewOut() {
  return std::make_shared<Port>();
}

// The open ports of one backend by handle, and the calls of the system interface on them.
// Opening checks the arguments, lets the transport open the device, gives the handle and
// calls MIM_OPEN / MOM_OPEN inside the call; closing asks the core, lets the transport close
// and calls MIM_CLOSE / MOM_CLOSE. Opens run one at a time (a transport checks whether its
// device is taken); no lock of the shell is held while a hook or the program's callback runs.
class Ports {
 public:
  // Handles count on from `lastHandle`.
  Ports(const Transport& transport, Handle lastHandle) : transport_(transport), lastHandle_(lastHandle) {}

  std::uint32_t GetNumDevs(bool input) { return transport_.count(input); }
  Result GetDevCaps(bool input, std::uint32_t device, std::string& productName);

  Result InOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                std::uint32_t flags);
  Result InPrepareHeader(Handle handle, MidiHeader* header);
  Result InUnprepareHeader(Handle handle, MidiHeader* header);
  Result InAddBuffer(Handle handle, MidiHeader* header);
  Result InStart(Handle handle);
  Result InStop(Handle handle);
  Result InReset(Handle handle);
  Result InClose(Handle handle);
  Result InGetStatus(Handle handle);

  Result OutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                 std::uint32_t flags);
  Result OutShortMsg(Handle handle, std::uint32_t word, std::optional<std::uint64_t> dueUs);
  Result OutPrepareHeader(Handle handle, MidiHeader* header);
  Result OutLongMsg(Handle handle, MidiHeader* header, std::uint64_t dueUs);
  Result OutUnprepareHeader(Handle handle, MidiHeader* header);
  Result OutReset(Handle handle);
  Result OutClose(Handle handle);
  Result OutSetVolume(Handle handle, std::uint32_t volume);
  Result OutGetStatus(Handle handle);

  // The open port of `handle`, or none.
  std::shared_ptr<InPort> FindIn(Handle handle);
  std::shared_ptr<OutPort> FindOut(Handle handle);
  bool AnyOpen(bool input);
  // Every open port, and forgetting them all (the virtual backend's Reset).
  void Opened(std::vector<std::shared_ptr<InPort>>& in, std::vector<std::shared_ptr<OutPort>>& out);
  void Forget();

 private:
  bool Refuses(Call call, Result& code) { return transport_.refuses != nullptr && transport_.refuses(call, code); }
  template <class Port>
  std::shared_ptr<Port> Find(Call call, const std::map<Handle, std::shared_ptr<Port>>& ports, Handle handle,
                             Result& code);
  template <class Port, class Body>
  Result On(Call call, const std::map<Handle, std::shared_ptr<Port>>& ports, Handle handle, Body body);
  template <class Port>
  Result Open(Call call, std::map<Handle, std::shared_ptr<Port>>& ports, Handle* handle, std::uint32_t device,
              MidiCallback callback, std::uintptr_t instance, std::uint32_t flags);
  template <class Port>
  Result Close(Call call, std::map<Handle, std::shared_ptr<Port>>& ports, Handle handle);

  const Transport transport_;
  std::mutex openMutex_;  // one open at a time
  std::mutex mutex_;      // the members below
  std::map<Handle, std::shared_ptr<InPort>> in_;
  std::map<Handle, std::shared_ptr<OutPort>> out_;
  Handle lastHandle_;
};

}  // namespace midisys::portcore
