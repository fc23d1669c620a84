#include "midi_system/port_core.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

namespace midisys::portcore {

Result CheckOpenArguments(Handle* handle, MidiCallback callback, std::uint32_t flags) {
  constexpr std::uint32_t kOpenFlags = kCallbackFunction | kMidiIoStatus;
  if (handle == nullptr) return kInvalidParam;
  if ((flags & ~kOpenFlags) != 0) return kInvalidFlag;
  if ((flags & kCallbackFunction) != 0 && callback == nullptr) return kInvalidParam;
  return kNoError;
}

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void HandBack(MidiHeader* header) { header->flags = (header->flags & ~kHeaderInQueue) | kHeaderDone; }

// Calls the program with the port's lock released. Lock held on entry and on return.
void CallUnlocked(std::unique_lock<std::mutex>& lock, InCore& core, std::uint32_t msg, std::uintptr_t p1,
                  std::uintptr_t p2) {
  const std::thread::id self = std::this_thread::get_id();
  core.inCallback.push_back(self);
  lock.unlock();
  core.callback(core.handle, msg, core.instance, p1, p2);
  lock.lock();
  core.inCallback.erase(std::find(core.inCallback.begin(), core.inCallback.end(), self));
  core.idle.notify_all();
}

bool OthersInCallback(const InCore& core) {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(core.inCallback.begin(), core.inCallback.end(),
                     [&](std::thread::id id) { return id != self; });
}

bool CanFill(const InCore& core) {
  return core.callback != nullptr && core.started.load(std::memory_order_acquire) && !core.held.empty() &&
         !core.buffers.empty();
}

void SenderLoop(OutCore& core) {
  std::unique_lock<std::mutex> lock(core.mutex);
  for (;;) {
    core.wake.wait(lock, [&] { return core.quit || !core.queue.empty(); });
    if (core.queue.empty()) return;  // quit
    MidiHeader* header = core.queue.front().header;
    core.sendingDueUs = core.queue.front().dueUs;
    core.queue.pop_front();
    core.busy = true;
    lock.unlock();
    std::uint32_t sent = 0;
    if (!Aborting(core) && core.transport.sendLong != nullptr) sent = core.transport.sendLong(core.transport.context, *header);
    lock.lock();
    header->bytesRecorded = std::min(sent, header->bufferLength);
    HandBack(header);
    lock.unlock();
    Notify(core, kMomDone, reinterpret_cast<std::uintptr_t>(header));
    lock.lock();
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
    core.quit = true;
  }
  core.wake.notify_all();
  if (std::this_thread::get_id() == core.sender.get_id()) {
    core.sender.detach();
  } else if (core.sender.joinable()) {
    core.sender.join();
  }
}

}  // namespace

// ---- input ----

void Notify(InCore& core, std::uint32_t msg, std::uintptr_t p1, std::uintptr_t p2) {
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
  if (core.started.load()) return;
  core.startNs.store(NowNs(), std::memory_order_release);
  core.started.store(true, std::memory_order_release);
}

void InStop(InCore& core) {
  std::lock_guard<std::mutex> lock(core.mutex);
  core.started.store(false, std::memory_order_release);
}

std::uint32_t InStamp(const InCore& core) {
  return static_cast<std::uint32_t>((NowNs() - core.startNs.load(std::memory_order_acquire)) / 1000000);
}

void HoldSysex(InCore& core, const std::uint8_t* bytes, std::size_t size, std::uint32_t stamp) {
  if (size == 0) return;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    if (!core.started.load(std::memory_order_acquire)) return;
    if (core.heldBytes + size <= kHeldLimit) {
      core.held.push_back(HeldMessage{std::vector<std::uint8_t>(bytes, bytes + size), stamp});
      core.heldBytes += size;
      return;
    }
  }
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
    std::size_t count = std::min<std::size_t>(message.bytes.size() - core.heldOffset, header->bufferLength);
    std::memcpy(header->data, message.bytes.data() + core.heldOffset, count);
    const std::uint32_t stamp = message.stamp;
    core.heldOffset += count;
    core.heldBytes -= count;
    if (core.heldOffset == message.bytes.size()) {
      core.held.pop_front();
      core.heldOffset = 0;
    }
    header->bytesRecorded = static_cast<std::uint32_t>(count);
    HandBack(header);
    CallUnlocked(lock, core, kMimLongData, reinterpret_cast<std::uintptr_t>(header), stamp);
  }
  core.delivering = false;
}

void InReset(InCore& core, std::uint32_t stamp) {
  std::unique_lock<std::mutex> lock(core.mutex);
  core.started.store(false, std::memory_order_release);
  // A buffer being handed back on another thread is the program's until that call returns.
  core.idle.wait(lock, [&] { return !OthersInCallback(core); });
  core.held.clear();
  core.heldOffset = 0;
  core.heldBytes = 0;
  std::deque<MidiHeader*> returned;
  returned.swap(core.buffers);
  for (MidiHeader* header : returned) {
    header->bytesRecorded = 0;
    HandBack(header);
  }
  if (core.callback == nullptr) return;
  for (MidiHeader* header : returned) {
    CallUnlocked(lock, core, kMimLongData, reinterpret_cast<std::uintptr_t>(header), stamp);
  }
}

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
  return core.heldBytes;
}

// ---- output ----

Result OutStartSender(OutCore& core, std::shared_ptr<void> owner) {
  try {
    core.sender = std::thread([&core, owner] { SenderLoop(core); });
  } catch (const std::system_error&) {
    return kNoMemory;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return kNoError;
}

void Notify(OutCore& core, std::uint32_t msg, std::uintptr_t p1) {
  if (core.callback != nullptr) core.callback(core.handle, msg, core.instance, p1, 0);
}

Result OutPrepareHeader(OutCore& core, MidiHeader* header) {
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
  core.abort.store(true, std::memory_order_release);
  lock.unlock();
  if (core.transport.interrupt != nullptr) core.transport.interrupt(core.transport.context);
  lock.lock();
  core.idle.wait(lock, [&] { return core.queue.empty() && !core.busy; });
  core.abort.store(false, std::memory_order_release);
}

bool Aborting(const OutCore& core) { return core.abort.load(std::memory_order_acquire); }

Result OutClose(OutCore& core) {
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    if (!core.inFlight.empty()) return kStillPlaying;
  }
  EndSender(core);
  return kNoError;
}

void OutShutdown(OutCore& core) {
  if (std::this_thread::get_id() != core.sender.get_id()) {
    std::unique_lock<std::mutex> lock(core.mutex);
    core.idle.wait(lock, [&] { return core.queue.empty() && !core.busy; });
  }
  EndSender(core);
}

}  // namespace midisys::portcore
