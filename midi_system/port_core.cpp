/*
 * Drives open MIDI ports in two layers. The free functions keep each port's buffer queues and
 * header flags under that port's mutex, and Ports turns a handle into a port and forwards the call
 * to it. On input, HoldSysex stores a message, InAddBuffer queues a buffer and DeliverHeld joins
 * the two when a transport asks for it. On output, OutLongMsg queues a header that SenderLoop
 * sends and reports on the port's own thread. A port has to be opened, given its handle and
 * started in that order, and it closes only once its core holds no queued or in-flight header.
 */
#include "midi_system/port_core.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

#include "midi_system/midi_backend.h"

namespace midisys::portcore {

// A callback passed without kCallbackFunction is accepted here, and Ports::Open then ignores it. A
// null handle is reported ahead of a bad flag when both are wrong.
Result CheckOpenArguments(Handle* handle, MidiCallback callback, std::uint32_t flags) {
  constexpr std::uint32_t kOpenFlags = kCallbackFunction | kMidiIoStatus;
  if (handle == nullptr) return kInvalidParam;
  if ((flags & ~kOpenFlags) != 0) return kInvalidFlag;
  if ((flags & kCallbackFunction) != 0 && callback == nullptr) return kInvalidParam;
  return kNoError;
}

namespace {

// The steady clock keeps stamps from jumping when the wall clock is adjusted. Only differences
// between two readings have meaning.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Called with the core's lock held. kHeaderPrepared is left set, so the program can queue the same
// header again without preparing it anew.
void HandBack(MidiHeader* header) { header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone; }

// Calls the program with the port's lock released. Lock held on entry and on return.
void CallUnlocked(std::unique_lock<std::mutex>& lock, InCore& core, std::uint32_t msg, std::uintptr_t p1,
                  std::uintptr_t p2) {
  const std::thread::id self = std::this_thread::get_id();
  // The thread is recorded before the lock goes, so an InReset that gets the lock next already
  // sees this callback as running.
  core.inCallback.push_back(self);
  lock.unlock();
  core.callback(core.handle, msg, core.instance, p1, p2);
  lock.lock();
  // Erases one entry only: a thread whose callback leads to another callback of the same port is
  // listed once per level, and the outer entry must stay until the outer call returns.
  core.inCallback.erase(std::find(core.inCallback.begin(), core.inCallback.end(), self));
  core.idle.notify_all();
}

// The calling thread is left out so that a reset made from inside a callback does not wait for
// itself.
bool OthersInCallback(const InCore& core) {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(core.inCallback.begin(), core.inCallback.end(), [&](std::thread::id id) { return id != self; });
}

// Needs the lock. Without a callback nothing is filled, since the program could not be told; the
// buffers stay queued until InReset.
bool CanFill(const InCore& core) {
  return core.callback != nullptr && core.started.load(std::memory_order_acquire) && !core.held.empty() &&
         !core.buffers.empty();
}

// Takes messages strictly in the order they were queued. dueUs is passed on but does not sort: a
// message due at 2000 queued before one due at 1000 goes first.
void SenderLoop(OutCore& core) {
  std::unique_lock<std::mutex> lock(core.mutex);
  for (;;) {
    core.wake.wait(lock, [&] { return core.quit || !core.queue.empty(); });
    // Tests the queue rather than quit, so messages queued before the quit are still sent and
    // reported before the thread ends.
    if (core.queue.empty()) return;  // quit
    MidiHeader* header = core.queue.front().header;
    core.sendingDueUs = core.queue.front().dueUs;
    core.queue.pop_front();
    // Set under the same lock hold as the pop; otherwise a waiter could see an empty queue and an
    // idle sender while this message is still to be sent.
    core.busy = true;
    lock.unlock();
    std::uint32_t sent = 0;
    // An aborted message, or one without a sendLong, skips the send but takes the same path below,
    // so it still gets its done flag and its MOM_DONE, with 0 bytes.
    if (!Aborting(core) && core.transport.sendLong != nullptr)
      sent = core.transport.sendLong(core.transport.context, *header);
    lock.lock();
    // Keeps the reported count within the buffer whatever the transport answers: 12 for a 10-byte
    // buffer is recorded as 10.
    header->bytesRecorded = std::min(sent, header->bufferLength);
    HandBack(header);
    lock.unlock();
    Notify(core, kMomDone, reinterpret_cast<std::uintptr_t>(header));
    lock.lock();
    // Erased only after the callback has returned. Until then OutUnprepareHeader and OutLongMsg
    // answer kStillPlaying for this header, even though its done flag is already set.
    core.inFlight.erase(header);
    core.busy = false;
    core.idle.notify_all();
  }
}

// Ends the sender thread once its queue is empty; a sender that ends its own port lets
// itself go.
void EndSender(OutCore& core) {
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    // Changed under the lock so the sender cannot test its wait condition, miss the change and
    // then sleep through the wake below.
    core.quit = true;
  }
  core.wake.notify_all();
  // A thread that joins itself would deadlock. After the detach, the owner captured in
  // OutStartSender keeps the core alive until the loop returns.
  if (std::this_thread::get_id() == core.sender.get_id()) {
    core.sender.detach();
  } else if (core.sender.joinable()) {
    core.sender.join();
  }
}

}  // namespace

// ---- input ----

void Notify(InCore& core, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2) {
  // Read without the lock because the callback is fixed before the port is handed out. Unlike
  // NotifyData, this does not look at `started`, so open and close notifications get through on a
  // stopped input.
  if (core.callback == nullptr) return;
  std::unique_lock<std::mutex> lock(core.mutex);
  CallUnlocked(lock, core, msg, p1, p2);
}

bool NotifyData(InCore& core, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2) {
  if (core.callback == nullptr) return false;
  std::unique_lock<std::mutex> lock(core.mutex);
  // Checked under the lock that InReset takes: nothing gets through once a reset has begun.
  if (!core.started.load(std::memory_order_acquire)) return false;
  CallUnlocked(lock, core, msg, p1, p2);
  return true;
}

Result InPrepareHeader(InCore& core, MidiHeader* header) {
  // A zero-length buffer is refused because DeliverHeld would copy 0 bytes into it and hand it
  // back without getting any further in the message.
  if (header == nullptr || header->data == nullptr || header->bufferLength == 0) return kInvalidParam;
  std::lock_guard<std::mutex> lock(core.mutex);
  header->flags |= kHeaderPrepared;
  return kNoError;
}

Result InUnprepareHeader(InCore& core, MidiHeader* header) {
  if (header == nullptr) return kInvalidParam;
  std::lock_guard<std::mutex> lock(core.mutex);
  if ((header->flags & kHeaderInQueue) != 0) return kStillPlaying;
  header->flags &= ~kHeaderPrepared;
  return kNoError;
}

// Works on a stopped input too, so buffers can be queued ahead of InStart. Data and length are
// tested again because the program may have changed them since preparing.
Result InAddBuffer(InCore& core, MidiHeader* header) {
  if (header == nullptr || header->data == nullptr || header->bufferLength == 0) return kInvalidParam;
  std::lock_guard<std::mutex> lock(core.mutex);
  if ((header->flags & kHeaderPrepared) == 0) return kUnprepared;
  if ((header->flags & kHeaderInQueue) != 0) return kStillPlaying;
  header->flags = (header->flags & ~kHeaderDone) | kHeaderInQueue;
  header->bytesRecorded = 0;
  core.buffers.push_back(header);
  return kNoError;
}

void InStart(InCore& core) {
  std::lock_guard<std::mutex> lock(core.mutex);
  // A second start while running keeps the time origin, so stamps do not fall back to 0
  // mid-stream.
  if (core.started.load()) return;
  // Stored before `started`: a thread that sees the input running through an acquire load also
  // sees the new origin.
  core.startNs.store(NowNs(), std::memory_order_release);
  core.started.store(true, std::memory_order_release);
}

// Keeps queued buffers and held sysex. After the next InStart they are delivered with the stamps
// they were given before the stop.
void InStop(InCore& core) {
  std::lock_guard<std::mutex> lock(core.mutex);
  core.started.store(false, std::memory_order_release);
}

// 2,500,000,000 ns after the start gives 2500. The 32-bit result wraps to 0 after 2^32 ms, about
// 49.7 days.
std::uint32_t InStamp(const InCore& core) {
  return static_cast<std::uint32_t>((NowNs() - core.startNs.load(std::memory_order_acquire)) / 1000000);
}

void HoldSysex(InCore& core, const std::uint8_t* bytes, std::size_t size, std::uint32_t stamp) {
  if (size == 0) return;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    if (!core.started.load(std::memory_order_acquire)) return;
    // The bound counts bytes not yet delivered, and a message that reaches it exactly still fits.
    // A message is held whole or not at all, so a buffer never gets one with its tail cut off.
    if (core.heldBytes + size <= kHeldLimit) {
      core.held.push_back(HeldMessage{std::vector<std::uint8_t>(bytes, bytes + size), stamp});
      core.heldBytes += size;
      return;
    }
  }
  // Runs after the block has released the mutex, because NotifyData locks it again and it is not
  // recursive. The refused message's bytes are not passed on, only its stamp.
  NotifyData(core, kMimLongError, 0, stamp);
}

// The program adds the buffer back from inside the callback; that InAddBuffer only queues it
// and this loop, after the callback has returned, fills it again, so a long dump never
// recurses. The loop's last check and the end of `delivering` share one hold of the lock, so
// a message held meanwhile by another thread is never left behind.
void DeliverHeld(InCore& core) {
  std::unique_lock<std::mutex> lock(core.mutex);
  if (core.delivering) return;
  core.delivering = true;
  while (CanFill(core)) {
    MidiHeader* header = core.buffers.front();
    core.buffers.pop_front();
    HeldMessage& message = core.held.front();
    // A message longer than the buffer is split. 10 bytes into 4-byte buffers give 4, 4 and 2,
    // with heldOffset going 4, 8 and then back to 0 as the message is dropped. All three parts
    // carry the same stamp.
    std::size_t count = std::min<std::size_t>(message.bytes.size() - core.heldOffset, header->bufferLength);
    std::memcpy(header->data, message.bytes.data() + core.heldOffset, count);
    // Copied out because pop_front below destroys the message that `message` refers to.
    const std::uint32_t stamp = message.stamp;
    core.heldOffset += count;
    core.heldBytes -= count;
    if (core.heldOffset == message.bytes.size()) {
      core.held.pop_front();
      core.heldOffset = 0;
    }
    header->bytesRecorded = static_cast<std::uint32_t>(count);
    HandBack(header);
    // The lock is released during this call, so `buffers`, `held` and `started` may all differ
    // afterwards. The loop condition reads them afresh, and nothing taken from `held` before the
    // call may be used after it.
    CallUnlocked(lock, core, kMimLongData, reinterpret_cast<std::uintptr_t>(header), stamp);
  }
  core.delivering = false;
}

void InReset(InCore& core, std::uint32_t stamp) {
  std::unique_lock<std::mutex> lock(core.mutex);
  // Cleared before the wait, which releases the lock: NotifyData and CanFill then refuse new work,
  // so the callbacks being waited for are not followed by further data.
  core.started.store(false, std::memory_order_release);
  // A buffer being handed back on another thread is the program's until that call returns.
  core.idle.wait(lock, [&] { return !OthersInCallback(core); });
  core.held.clear();
  core.heldOffset = 0;
  core.heldBytes = 0;
  std::deque<MidiHeader*> returned;
  // The buffers move to a local list because the callbacks below run unlocked and may call
  // InAddBuffer. A buffer added there goes into the emptied queue and is not returned again by
  // this reset.
  returned.swap(core.buffers);
  for (MidiHeader* header : returned) {
    header->bytesRecorded = 0;
    HandBack(header);
  }
  // Without a callback the headers have still been marked done above, so a program that polls the
  // flags gets its buffers back.
  if (core.callback == nullptr) return;
  for (MidiHeader* header : returned) {
    CallUnlocked(lock, core, kMimLongData, reinterpret_cast<std::uintptr_t>(header), stamp);
  }
}

// A refusal changes nothing: the input keeps running and the held sysex stays. Calling InReset
// first empties the queue.
Result InClose(InCore& core) {
  std::lock_guard<std::mutex> lock(core.mutex);
  if (!core.buffers.empty()) return kStillPlaying;
  core.started.store(false, std::memory_order_release);
  core.held.clear();
  core.heldOffset = 0;
  core.heldBytes = 0;
  return kNoError;
}

std::size_t HeldBytes(InCore& core) {
  std::lock_guard<std::mutex> lock(core.mutex);
  // Counts what is still undelivered: a 10-byte message of which 4 bytes were handed back adds 6.
  return core.heldBytes;
}

// ---- output ----

Result OutStartSender(OutCore& core, std::shared_ptr<void> owner) {
  try {
    // The thread's copy of `owner` keeps the port, and with it `core`, alive while the loop runs,
    // even if every other reference is dropped.
    core.sender = std::thread([&core, owner] { SenderLoop(core); });
  } catch (const std::system_error&) {
    return kNoMemory;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return kNoError;
}

void Notify(OutCore& core, std::uint32_t msg, std::uintptr_t p1) {
  // Takes no lock, and callers must not hold the core's: the program may call OutLongMsg or
  // OutReset from here, and both lock it.
  if (core.callback != nullptr) core.callback(core.handle, msg, core.instance, p1, 0);
}

Result OutPrepareHeader(OutCore& core, MidiHeader* header) {
  // An empty message may have null data, unlike an input buffer, which must have room for bytes.
  if (header == nullptr || (header->data == nullptr && header->bufferLength != 0)) return kInvalidParam;
  std::lock_guard<std::mutex> lock(core.mutex);
  header->flags |= kHeaderPrepared;
  return kNoError;
}

Result OutLongMsg(OutCore& core, MidiHeader* header, std::uint64_t dueUs) {
  if (header == nullptr) return kInvalidParam;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    if ((header->flags & kHeaderPrepared) == 0) return kUnprepared;
    // Uses inFlight rather than kHeaderInQueue, which is already cleared while MOM_DONE runs.
    if (core.inFlight.count(header) != 0) return kStillPlaying;
    header->flags = (header->flags & ~kHeaderDone) | kHeaderInQueue;
    header->bytesRecorded = 0;
    core.inFlight.insert(header);
    core.queue.push_back(OutCore::Queued{header, dueUs});
  }
  core.wake.notify_all();
  return kNoError;
}

bool OutPending(OutCore& core, const MidiHeader* header) {
  std::lock_guard<std::mutex> lock(core.mutex);
  return core.inFlight.count(const_cast<MidiHeader*>(header)) != 0;
}

Result OutUnprepareHeader(OutCore& core, MidiHeader* header) {
  if (header == nullptr) return kInvalidParam;
  std::lock_guard<std::mutex> lock(core.mutex);
  if (core.inFlight.count(header) != 0) return kStillPlaying;
  header->flags &= ~kHeaderPrepared;
  return kNoError;
}

void OutReset(OutCore& core) {
  std::unique_lock<std::mutex> lock(core.mutex);
  if (std::this_thread::get_id() == core.sender.get_id()) {
    // Inside MOM_DONE, on the sender thread, which cannot wait for itself: the messages
    // behind the one just done are handed back from here.
    std::deque<MidiHeader*> rest;
    // The headers stay in inFlight while they are reported, so none can be unprepared or queued
    // again before its own MOM_DONE and those of the others here have returned.
    for (const OutCore::Queued& queued : core.queue) rest.push_back(queued.header);
    core.queue.clear();
    for (MidiHeader* header : rest) {
      header->bytesRecorded = 0;
      HandBack(header);
    }
    lock.unlock();
    for (MidiHeader* header : rest) Notify(core, kMomDone, reinterpret_cast<std::uintptr_t>(header));
    lock.lock();
    for (MidiHeader* header : rest) core.inFlight.erase(header);
    return;
  }
  // Set before the interrupt, so a send that wakes up finds Aborting() true and can stop. The lock
  // is then released, as the sender needs it to finish each message.
  core.abort.store(true, std::memory_order_release);
  lock.unlock();
  if (core.transport.interrupt != nullptr) core.transport.interrupt(core.transport.context);
  lock.lock();
  // The sender itself drains the queue, skipping the sends. A message that another thread queues
  // during this wait is handed back unsent as well.
  core.idle.wait(lock, [&] { return core.queue.empty() && !core.busy; });
  // Cleared under the lock with the queue empty and the sender idle, so no message of this reset
  // can miss the flag and the next one queued is sent normally.
  core.abort.store(false, std::memory_order_release);
}

bool Aborting(const OutCore& core) { return core.abort.load(std::memory_order_acquire); }

Result OutClose(OutCore& core) {
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    // Inside MOM_DONE the header being reported is still in flight, so a close from there answers
    // kStillPlaying. The lock ends with this block because the sender needs it to exit while
    // EndSender joins.
    if (!core.inFlight.empty()) return kStillPlaying;
  }
  EndSender(core);
  return kNoError;
}

void OutShutdown(OutCore& core) {
  // On the sender thread `busy` stays true until the callback returns, so waiting here would never
  // end.
  if (std::this_thread::get_id() != core.sender.get_id()) {
    std::unique_lock<std::mutex> lock(core.mutex);
    core.idle.wait(lock, [&] { return core.queue.empty() && !core.busy; });
  }
  EndSender(core);
}

// ---- the shell ----

std::array<std::uint8_t, 3> WordBytes(std::uint32_t word) {
  // 0x007F3C90 gives 0x90, 0x3C, 0x7F; the top byte is dropped.
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16)};
}

template <class Port>
std::shared_ptr<Port> Ports::Find(Call call, const std::map<Handle, std::shared_ptr<Port>>& ports, Handle handle,
                                  Result& code) {
  // A refusal by the transport comes before the lookup, so it also wins over kInvalidHandle. On
  // success `code` is left as the caller set it.
  if (Refuses(call, code)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = ports.find(handle);
  if (found == ports.end()) {
    code = kInvalidHandle;
    return nullptr;
  }
  // The returned reference keeps the port alive after the lock is released, even if another thread
  // closes and erases it meanwhile.
  return found->second;
}

std::shared_ptr<InPort> Ports::FindIn(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = in_.find(handle);
  return found == in_.end() ? nullptr : found->second;
}

std::shared_ptr<OutPort> Ports::FindOut(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = out_.find(handle);
  return found == out_.end() ? nullptr : found->second;
}

bool Ports::AnyOpen(bool input) {
  std::lock_guard<std::mutex> lock(mutex_);
  return input ? !in_.empty() : !out_.empty();
}

// Appends references to the caller's lists, so the ports can be worked on without holding the
// shell's lock.
void Ports::Opened(std::vector<std::shared_ptr<InPort>>& in, std::vector<std::shared_ptr<OutPort>>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : in_) in.push_back(entry.second);
  for (auto& entry : out_) out.push_back(entry.second);
}

// Drops only the shell's references. No port is closed and no close notification is sent, so that
// has to be done beforehand.
void Ports::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  in_.clear();
  out_.clear();
}

Result Ports::GetDevCaps(bool input, std::uint32_t device, std::string& productName) {
  Result refused = kNoError;
  if (Refuses(input ? Call::InGetDevCaps : Call::OutGetDevCaps, refused)) return refused;
  std::string name;
  if (Result r = transport_.name(input, device, name); r != kNoError) return r;
  // Written only on success; a failed lookup leaves the caller's string as it was.
  productName = name;
  return kNoError;
}

// The transport opens the device; the handle is given only then, and the port is listed
// once its threads run.
template <class Port>
Result Ports::Open(Call call, std::map<Handle, std::shared_ptr<Port>>& ports, Handle* handle, std::uint32_t device,
                   MidiCallback callback, std::uintptr_t instance, std::uint32_t flags) {
  constexpr bool kOut = std::is_same_v<Port, OutPort>;
  Result refused = kNoError;
  if (Refuses(call, refused)) return refused;
  if (Result bad = CheckOpenArguments(handle, callback, flags); bad != kNoError) return bad;
  // Held from making the port until it is listed, so a second open of the same device finds the
  // first one's outcome settled.
  std::unique_lock<std::mutex> opening(openMutex_);
  std::shared_ptr<Port> port;
  try {
    if constexpr (kOut) {
      port = transport_.newOut();
    } else {
      port = transport_.newIn();
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  port->core.callback = (flags & kCallbackFunction) != 0 ? callback : nullptr;
  port->core.instance = instance;
  if (Result r = port->Open(device); r != kNoError) return r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Given before the threads start, since they read it without a lock. A device that fails to
    // open uses up no number, whereas a failure to start the threads does.
    port->core.handle = ++lastHandle_;
  }
  Result running = kNoError;
  if constexpr (kOut) {
    running = OutStartSender(port->core, port);
  } else {
    running = port->Run();
  }
  if (running != kNoError) {
    // The transport is already open at this point and has to be closed; the port was never listed,
    // so there is nothing to erase.
    port->Close();
    return running;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ports[port->core.handle] = port;
  }
  // Released before the open notification, so the program can open another port from inside it.
  // The port is listed and the handle filled in by then, so the new handle already works there.
  opening.unlock();
  *handle = port->core.handle;
  if constexpr (kOut) {
    Notify(port->core, kMomOpen, 0);
  } else {
    Notify(port->core, kMimOpen, 0, 0);
  }
  return kNoError;
}

// The core says whether the port may close (nothing queued, nothing in flight).
template <class Port>
Result Ports::Close(Call call, std::map<Handle, std::shared_ptr<Port>>& ports, Handle handle) {
  constexpr bool kOut = std::is_same_v<Port, OutPort>;
  Result code = kNoError;
  auto port = Find(call, ports, handle, code);
  if (port == nullptr) return code;
  if constexpr (kOut) {
    code = portcore::OutClose(port->core);
  } else {
    code = portcore::InClose(port->core);
  }
  if (code != kNoError) return code;
  // Reached only after the core has agreed and, for output, its sender has been ended, so the
  // sender no longer calls the transport being closed.
  port->Close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erased before the close notification: a call on this handle from inside it gets
    // kInvalidHandle. The local reference keeps the port alive until the notification is over.
    ports.erase(handle);
  }
  if constexpr (kOut) {
    Notify(port->core, kMomClose, 0);
  } else {
    Notify(port->core, kMimClose, 0, 0);
  }
  return kNoError;
}

// ---- input calls ----

Result Ports::InOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                     std::uint32_t flags) {
  return Open(Call::InOpen, in_, handle, device, callback, instance, flags);
}

// The port of `handle` given to `call`, unless the call is refused or there is no such port.
template <class Port, class Body>
Result Ports::On(Call call, const std::map<Handle, std::shared_ptr<Port>>& ports, Handle handle, Body body) {
  Result code = kNoError;
  auto port = Find(call, ports, handle, code);
  // The body runs without the shell's lock, so it may block or call the program while other
  // handles stay usable.
  return port == nullptr ? code : body(*port);
}

Result Ports::InPrepareHeader(Handle handle, MidiHeader* header) {
  return On(Call::InPrepareHeader, in_, handle,
            [&](InPort& port) { return portcore::InPrepareHeader(port.core, header); });
}

Result Ports::InUnprepareHeader(Handle handle, MidiHeader* header) {
  return On(Call::InUnprepareHeader, in_, handle,
            [&](InPort& port) { return portcore::InUnprepareHeader(port.core, header); });
}

// Inside MIM_LONGDATA this only queues the buffer: the transport's delivery fills it once
// the callback has returned.
Result Ports::InAddBuffer(Handle handle, MidiHeader* header) {
  return On(Call::InAddBuffer, in_, handle, [&](InPort& port) {
    if (Result r = portcore::InAddBuffer(port.core, header); r != kNoError) return r;
    // Comes after the core has released its lock, and only if the buffer was really queued.
    port.Wake();
    return kNoError;
  });
}

Result Ports::InStart(Handle handle) {
  return On(Call::InStart, in_, handle, [](InPort& port) {
    if (Result r = port.Starting(); r != kNoError) return r;
    portcore::InStart(port.core);
    port.Started();
    return kNoError;
  });
}

Result Ports::InStop(Handle handle) {
  return On(Call::InStop, in_, handle, [](InPort& port) {
    port.Stopping();
    portcore::InStop(port.core);
    return kNoError;
  });
}

// What the transport still holds is dropped by its delivery, which finds the port stopped.
Result Ports::InReset(Handle handle) {
  return On(Call::InReset, in_, handle, [](InPort& port) {
    port.Stopping();
    // The stamp is taken once, before the reset, so every returned buffer carries the same time.
    portcore::InReset(port.core, port.Stamp());
    port.ResetDone();
    return kNoError;
  });
}

Result Ports::InClose(Handle handle) { return Close(Call::InClose, in_, handle); }

Result Ports::InGetStatus(Handle handle) {
  // Looks the port up directly, so the transport's refusal check does not apply to status queries.
  auto port = FindIn(handle);
  return port == nullptr ? kInvalidHandle : port->Status();
}

// ---- output calls ----

Result Ports::OutOpen(Handle* handle, std::uint32_t device, MidiCallback callback, std::uintptr_t instance,
                      std::uint32_t flags) {
  return Open(Call::OutOpen, out_, handle, device, callback, instance, flags);
}

Result Ports::OutShortMsg(Handle handle, std::uint32_t word, std::optional<std::uint64_t> dueUs) {
  return On(Call::OutShortMsg, out_, handle, [&](OutPort& port) {
    // The status byte alone decides the length; 0 means it starts no short message, and the
    // transport is not called.
    const int length = ShortMessageLength(word & 0xFF);
    return length == 0 ? kInvalidParam : port.SendShort(word, length, dueUs);
  });
}

Result Ports::OutPrepareHeader(Handle handle, MidiHeader* header) {
  return On(Call::OutPrepareHeader, out_, handle, [&](OutPort& port) {
    const Result gone = port.Reachable();
    return gone != kNoError ? gone : portcore::OutPrepareHeader(port.core, header);
  });
}

Result Ports::OutLongMsg(Handle handle, MidiHeader* header, std::uint64_t dueUs) {
  return On(Call::OutLongMsg, out_, handle, [&](OutPort& port) {
    // Asked before the core tests the header, so a port's TakesLong can be handed a null pointer.
    // The same holds for HeldBack below.
    const Result refused = port.TakesLong(header);
    return refused != kNoError ? refused : portcore::OutLongMsg(port.core, header, dueUs);
  });
}

Result Ports::OutUnprepareHeader(Handle handle, MidiHeader* header) {
  return On(Call::OutUnprepareHeader, out_, handle, [&](OutPort& port) {
    return port.HeldBack(header) ? kStillPlaying : portcore::OutUnprepareHeader(port.core, header);
  });
}

// Queued long messages come back first (the core's rule); then the transport sends its
// notes off.
Result Ports::OutReset(Handle handle) {
  return On(Call::OutReset, out_, handle, [](OutPort& port) {
    portcore::OutReset(port.core);
    return port.NotesOff();
  });
}

Result Ports::OutClose(Handle handle) { return Close(Call::OutClose, out_, handle); }

Result Ports::OutSetVolume(Handle handle, std::uint32_t volume) {
  return On(Call::OutSetVolume, out_, handle, [&](OutPort& port) { return port.SetVolume(volume); });
}

Result Ports::OutGetStatus(Handle handle) {
  auto port = FindOut(handle);
  return port == nullptr ? kInvalidHandle : port->Status();
}

}  // namespace midisys::portcore
