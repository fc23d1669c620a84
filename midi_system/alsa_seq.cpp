// ALSA sequencer ports through libasound (see alsa_seq.h).
//
// The sequencer has no flow control: an event for a software client goes into that client's
// queue, and when the queue is full the event is refused and the whole queue is cleared at
// the client's next read; a card's raw MIDI port drops what does not fit its buffer. So an
// output looks, before each event, at every receiver of its port: the free room of a
// software client's queue (the sequencer tells it for any client), one step further for a
// kernel client that passes events on (Midi Through), and, for a card's port, the bytes it
// cannot have sent on yet at its rate.

#include "midi_system/alsa_seq.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "midi_system/midi_backend.h"

namespace midisys::alsaseq {

namespace {

using Clock = std::chrono::steady_clock;

// The sequencer's answer about the pools of any client (libasound asks only about its own
// client); the kernel's layout.
struct ClientPool {
  int client;
  int outputPool;
  int inputPool;
  int outputRoom;
  int outputFree;
  int inputFree;
  char reserved[64];
};
const unsigned long kGetClientPool = _IOWR('S', 0x4b, ClientPool);

// A queue cell holds an event; the data of a sysex event takes one more per event's size.
int CellsOf(std::size_t dataBytes) {
  return 1 + static_cast<int>((dataBytes + sizeof(snd_seq_event_t) - 1) / sizeof(snd_seq_event_t));
}
// Room left in a receiver's queue for what others send meanwhile.
constexpr int kReserveCells = 8;
// A card's port: a hardware port sends at MIDI's 31,250 baud; a software one (VirMIDI) hands
// bytes to a raw MIDI reader, taken here as reading at least this fast.
constexpr double kWireBytesPerSecond = 3125.0;
constexpr double kSoftwareCardBytesPerSecond = 65536.0;
// A receiver that takes nothing for this long ends a long message; a short message waits
// less, since thru and playback send from threads that must go on.
constexpr auto kLongStall = std::chrono::seconds(10);
constexpr auto kShortStall = std::chrono::milliseconds(200);
// A kernel client passing events on may have more receivers behind it; one step is looked at.
constexpr int kMaxHops = 1;

Result CodeOf(int error) {
  switch (error) {
    case -ENOENT:
    case -ENXIO: return kPortGone;
    case -ENOMEM: return kNoMemory;
    case -EAGAIN: return kNotReady;
    default: return kError;
  }
}

bool SameAddress(const snd_seq_addr_t& a, Address b) { return a.client == b.client && a.port == b.port; }

}  // namespace

bool ParseAddress(const std::string& raw, Address& address) {
  const std::string stable = StripAlsaPortNumbers(raw);
  if (stable.size() == raw.size()) return false;
  const std::string numbers = raw.substr(stable.size() + 1);  // "client:port", digits only
  const std::size_t colon = numbers.find(':');
  try {
    address = Address{std::stoi(numbers.substr(0, colon)), std::stoi(numbers.substr(colon + 1))};
  } catch (const std::exception&) {
    return false;  // out of range
  }
  return true;
}

// ---- output ----

struct Output::Impl {
  snd_seq_t* seq = nullptr;
  snd_midi_event_t* encoder = nullptr;
  int port = -1;
  int fd = -1;
  Address to;
  // What a card's port may not have sent on yet, at the time `drainedAt`.
  double cardAhead = 0;
  double cardRate = 0;
  Clock::time_point drainedAt = Clock::now();
  bool shortsStalled = false;  // a receiver did not take short messages for kShortStall

  ~Impl() {
    if (encoder != nullptr) snd_midi_event_free(encoder);
    if (seq != nullptr) snd_seq_close(seq);
  }

  // False when a software receiver's queue lacks room for an event of `cells` cells, or (for
  // a part of a long message) already holds more than kAheadBytes of it.
  bool ClientHasRoom(int client, int cells, bool longPart) const {
    ClientPool pool{};
    pool.client = client;
    if (ioctl(fd, kGetClientPool, &pool) < 0) return true;  // gone meanwhile
    if (pool.inputFree < cells + kReserveCells) return false;
    const int aheadCells = static_cast<int>(kAheadBytes / kPartBytes) * CellsOf(kPartBytes);
    return !longPart || pool.inputPool - pool.inputFree + cells <= aheadCells;
  }

  // Looks at the receivers of `from` (our port, or a kernel client's port one step on).
  // `toFound` tells whether the port we connected to is among them.
  bool ReceiversReady(snd_seq_addr_t from, int hop, std::size_t bytes, int cells, bool longPart, bool* toFound) {
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_client_info_t* info;
    snd_seq_client_info_alloca(&info);
    snd_seq_query_subscribe_set_root(query, &from);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    bool ready = true;
    for (int index = 0;; ++index) {
      snd_seq_query_subscribe_set_index(query, index);
      if (snd_seq_query_port_subscribers(seq, query) < 0) break;
      const snd_seq_addr_t receiver = *snd_seq_query_subscribe_get_addr(query);
      if (toFound != nullptr && SameAddress(receiver, to)) *toFound = true;
      if (snd_seq_get_any_client_info(seq, receiver.client, info) < 0) continue;
      if (snd_seq_client_info_get_type(info) == SND_SEQ_USER_CLIENT) {
        ready = ClientHasRoom(receiver.client, cells, longPart) && ready;
      } else if (snd_seq_client_info_get_card(info) >= 0) {
        ready = CardHasRoom(receiver, bytes) && ready;
      } else if (hop < kMaxHops) {
        ready = ReceiversReady(receiver, hop + 1, bytes, cells, longPart, nullptr) && ready;
      }
    }
    return ready;
  }

  bool CardHasRoom(snd_seq_addr_t receiver, std::size_t bytes) {
    if (cardRate == 0) {
      snd_seq_port_info_t* info;
      snd_seq_port_info_alloca(&info);
      bool hardware = snd_seq_get_any_port_info(seq, receiver.client, receiver.port, info) == 0 &&
                      (snd_seq_port_info_get_type(info) & SND_SEQ_PORT_TYPE_HARDWARE) != 0;
      cardRate = hardware ? kWireBytesPerSecond : kSoftwareCardBytesPerSecond;
    }
    const Clock::time_point now = Clock::now();
    cardAhead = std::max(0.0, cardAhead - std::chrono::duration<double>(now - drainedAt).count() * cardRate);
    drainedAt = now;
    return cardAhead + static_cast<double>(bytes) <= static_cast<double>(kAheadBytes);
  }

  // Waits until every receiver has room for an event of `bytes` bytes (`dataBytes` of them
  // as sysex data). kNoError, or why it gave up.
  Result Pace(std::size_t bytes, std::size_t dataBytes, bool longPart, Clock::duration stall, bool (*stop)(const void*),
              const void* context) {
    const int cells = CellsOf(dataBytes);
    const Clock::time_point start = Clock::now();
    snd_seq_addr_t self{};
    self.client = static_cast<unsigned char>(snd_seq_client_id(seq));
    self.port = static_cast<unsigned char>(port);
    for (;;) {
      bool toFound = false;
      const bool ready = ReceiversReady(self, 0, bytes, cells, longPart, &toFound);
      if (!toFound) return kPortGone;
      if (ready) break;
      if (stop != nullptr && stop(context)) return kError;
      if (Clock::now() - start >= stall) {
        cardAhead += static_cast<double>(bytes);  // a short message goes all the same
        return kNotReady;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    cardAhead += static_cast<double>(bytes);
    return kNoError;
  }

  Result Write(snd_seq_event_t& event) {
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    const int written = snd_seq_event_output_direct(seq, &event);
    return written < 0 ? CodeOf(written) : kNoError;
  }
};

Output::Output(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Output::~Output() = default;

std::unique_ptr<Output> Output::Open(const std::string& clientName, const std::string& portName, Address to,
                                     Result& result) {
  auto impl = std::make_unique<Impl>();
  impl->to = to;
  if (snd_seq_open(&impl->seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
    impl->seq = nullptr;
    result = kNoDriver;
    return nullptr;
  }
  snd_seq_set_client_name(impl->seq, clientName.c_str());
  impl->port = snd_seq_create_simple_port(impl->seq, portName.c_str(),
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  pollfd descriptor{};
  if (impl->port < 0 || snd_midi_event_new(16, &impl->encoder) < 0 ||
      snd_seq_poll_descriptors(impl->seq, &descriptor, 1, POLLOUT) != 1) {
    impl->encoder = nullptr;
    result = kNoMemory;
    return nullptr;
  }
  impl->fd = descriptor.fd;
  if (int error = snd_seq_connect_to(impl->seq, impl->port, to.client, to.port); error < 0) {
    result = error == -EPERM ? kAllocated : kPortGone;
    return nullptr;
  }
  result = kNoError;
  return std::unique_ptr<Output>(new Output(std::move(impl)));
}

Result Output::SendShort(const std::uint8_t* bytes, std::size_t size) {
  Impl& out = *impl_;
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  snd_midi_event_reset_encode(out.encoder);
  if (snd_midi_event_encode(out.encoder, bytes, static_cast<long>(size), &event) < 0 ||
      event.type == SND_SEQ_EVENT_NONE) {
    return kInvalidParam;
  }
  // A burst waits for a slow receiver rather than have its whole queue cleared; one that
  // stalls gets the message all the same and loses what it holds, as it would without us,
  // and is not waited for again until it has room.
  Result paced = out.Pace(size, 0, false, out.shortsStalled ? Clock::duration::zero() : kShortStall, nullptr, nullptr);
  if (paced == kPortGone) return paced;
  out.shortsStalled = paced == kNotReady;
  return out.Write(event);
}

std::size_t Output::SendLong(const std::uint8_t* bytes, std::size_t size, bool (*stop)(const void*),
                             const void* context, Result& result) {
  Impl& out = *impl_;
  result = kNoError;
  std::size_t sent = 0;
  while (sent < size) {
    if (stop(context)) break;
    const std::size_t part = std::min(kPartBytes, size - sent);
    result = out.Pace(part, part, true, kLongStall, stop, context);
    if (result != kNoError) break;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned int>(part), const_cast<std::uint8_t*>(bytes + sent));
    result = out.Write(event);
    if (result != kNoError) break;
    sent += part;
  }
  return sent;
}

// ---- input ----

struct Input::Impl {
  snd_seq_t* seq = nullptr;
  snd_midi_event_t* decoder = nullptr;
  int stopFd = -1;
  Deliver deliver = nullptr;
  Lost lost = nullptr;
  void* user = nullptr;
  std::vector<std::uint8_t> sysex;  // a sysex whose F7 has not come yet
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(stopFd, &one, sizeof one);
      thread.join();
    }
    if (stopFd >= 0) close(stopFd);
    if (decoder != nullptr) snd_midi_event_free(decoder);
    if (seq != nullptr) snd_seq_close(seq);
  }

  // A sysex cut short by another message goes on as it came (the receiver reports it).
  void FlushSysex() {
    if (sysex.empty()) return;
    deliver(user, sysex.data(), sysex.size());
    sysex.clear();
  }

  void Handle(const snd_seq_event_t& event) {
    if (event.type == SND_SEQ_EVENT_SYSEX) {
      const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
      const std::size_t length = event.data.ext.len;
      if (length == 0) return;
      if (data[0] == 0xF0) FlushSysex();
      if (sysex.empty() && data[0] != 0xF0) {
        deliver(user, data, length);  // a part without its start
        return;
      }
      sysex.insert(sysex.end(), data, data + length);
      if (data[length - 1] == 0xF7) FlushSysex();
      return;
    }
    std::uint8_t bytes[16];
    const long size = snd_midi_event_decode(decoder, bytes, sizeof bytes, &event);
    if (size <= 0) return;              // not a MIDI message (announcements, ...)
    if (bytes[0] < 0xF8) FlushSysex();  // real-time messages may come inside a sysex
    deliver(user, bytes, static_cast<std::size_t>(size));
  }

  void Run() {
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned int>(count), POLLIN);
    fds[count] = pollfd{stopFd, POLLIN, 0};
    for (;;) {
      for (;;) {
        snd_seq_event_t* event = nullptr;
        const int got = snd_seq_event_input(seq, &event);
        if (got == -ENOSPC) {
          // The sequencer cleared our queue: what it held is lost.
          sysex.clear();
          snd_midi_event_reset_decode(decoder);
          lost(user);
          continue;
        }
        if (got < 0) break;
        if (event != nullptr) Handle(*event);
      }
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[count].revents != 0) return;
    }
  }
};

Input::Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Input::~Input() = default;

std::unique_ptr<Input> Input::Open(const std::string& clientName, const std::string& portName, Address from,
                                   Deliver deliver, Lost lost, void* user, Result& result) {
  auto impl = std::make_unique<Impl>();
  impl->deliver = deliver;
  impl->lost = lost;
  impl->user = user;
  if (snd_seq_open(&impl->seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
    impl->seq = nullptr;
    result = kNoDriver;
    return nullptr;
  }
  snd_seq_set_client_name(impl->seq, clientName.c_str());
  // The largest queue the sequencer allows (the default holds about 6 KiB of sysex).
  for (int cells : {2000, 1000, 500}) {
    if (snd_seq_set_client_pool_input(impl->seq, static_cast<std::size_t>(cells)) == 0) break;
  }
  const int port = snd_seq_create_simple_port(impl->seq, portName.c_str(),
                                              SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  impl->stopFd = eventfd(0, EFD_CLOEXEC);
  if (port < 0 || impl->stopFd < 0 || snd_midi_event_new(16, &impl->decoder) < 0) {
    impl->decoder = nullptr;
    result = kNoMemory;
    return nullptr;
  }
  snd_midi_event_no_status(impl->decoder, 1);
  if (int error = snd_seq_connect_from(impl->seq, port, from.client, from.port); error < 0) {
    result = error == -EPERM ? kAllocated : kPortGone;
    return nullptr;
  }
  Impl* running = impl.get();
  impl->thread = std::thread([running] { running->Run(); });
  result = kNoError;
  return std::unique_ptr<Input>(new Input(std::move(impl)));
}

}  // namespace midisys::alsaseq
