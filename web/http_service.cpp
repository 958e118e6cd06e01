// The listening socket and the service thread: accepting, reading heads, handing
// complete requests to the pool, sending parked responses, and the time-outs of all.
#include "web/http_service.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace parvane::web {
namespace {

using Clock = OpenConnection::Clock;

// The service thread looks at the hand-backs of the workers and offers waiting
// requests to the pool again at least this often.
constexpr std::chrono::milliseconds kTurn = WorkerPool::kPollInterval;
// Pause after an accept that failed for want of descriptors or memory, so the thread
// does not spin while the shortage lasts.
constexpr std::chrono::milliseconds kAcceptRetryPause{10};
// New connections taken per turn, so a burst does not starve the ones already held.
constexpr int kAcceptsPerTurn = 64;
// A TLS record's header, and the largest record a client's hello may come in.
constexpr int kRecordHeaderBytes = 5;
constexpr int kLargestHello = kRecordHeaderBytes + 16384;
// The answer to a connection over its address's limit.
constexpr std::string_view kTooManyConnections =
    "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Type: text/plain\r\n\r\n"
    "Too many connections from your address at once. Try again in a few seconds.\r\n";
// Bytes one parked response may send per turn before the others get theirs.
constexpr std::size_t kSendBytesPerTurn = 4 << 20;
// After a response that left request bytes unread, the connection is shut for sending
// and read out for at most this long (or this much), so that closing it does not reset
// the response away before the client has read it.
constexpr std::chrono::milliseconds kReadOutTime{2000};
constexpr std::size_t kReadOutBytes = 4 << 20;

// Failures of one accept that say nothing about the listener itself.
bool IsPassingAcceptFailure(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

bool WaitsOnSocket(OpenConnection::Stage stage) {
  switch (stage) {
    case OpenConnection::Stage::FirstByte:
    case OpenConnection::Stage::Handshake:
    case OpenConnection::Stage::Head:
    case OpenConnection::Stage::Sending:
    case OpenConnection::Stage::Lingering:
      return true;
    default:
      return false;
  }
}

}  // namespace

OpenConnection::OpenConnection(int socket, const sockaddr_in& address, HttpService& service)
    : peer(address), home(service) {
  connection.fd = socket;
}

OpenConnection::~OpenConnection() {
  if (counted) home.ForgetConnection(peer.sin_addr.s_addr);
  connection.outgoing.Clear();
  connection.transport = nullptr;
  transport.reset();
  if (connection.fd >= 0) close(connection.fd);
}

HttpService::~HttpService() {
  StopListener();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
  parked_.clear();
}

bool HttpService::Listening() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listeningSocket_ >= 0 && !closeListener_;
}

void HttpService::SetTimeouts(std::chrono::milliseconds head, std::chrono::milliseconds idle) {
  headMilliseconds_.store(head.count());
  idleMilliseconds_.store(idle.count());
}

void HttpService::SetMaxPerAddress(int connections) {
  maxPerAddress_.store(connections >= 1 ? connections : kDefaultMaxPerAddress);
}

void HttpService::ForgetConnection(std::uint32_t address) {
  std::lock_guard<std::mutex> guard(addressesLock_);
  auto found = perAddress_.find(address);
  if (found == perAddress_.end()) return;
  if (--found->second <= 0) perAddress_.erase(found);
}

void HttpService::SetTls(std::shared_ptr<tls::ServerContext> context) {
  std::lock_guard<std::mutex> guard(lock_);
  tls_ = std::move(context);
}

bool HttpService::StartListener(int port) {
  std::lock_guard<std::mutex> guard(lock_);
  if (listeningSocket_ >= 0 || stopping_ || port <= 0 || port > 65535) return false;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return false;
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Heads and pages go out at once rather than waiting for the peer's acknowledgement.
  // Every accepted connection inherits it, which spares the service thread a call for each.
  setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, kListenBacklog) != 0) {
    close(listener);
    return false;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&HttpService::Run, this);
    } catch (const std::system_error&) {
      close(listener);
      return false;
    }
  }
  listeningSocket_ = listener;
  return true;
}

void HttpService::StopListener() {
  std::unique_lock<std::mutex> guard(lock_);
  if (listeningSocket_ < 0 || closeListener_) return;
  // The service thread closes it between two turns; shutting it down wakes its wait.
  closeListener_ = true;
  shutdown(listeningSocket_, SHUT_RDWR);
  listenerClosed_.wait(guard, [&] { return listeningSocket_ < 0; });
}

bool HttpService::Park(std::unique_ptr<OpenConnection>& connection) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopping_ || !thread_.joinable()) return false;
  parked_.push_back(std::move(connection));
  return true;
}

int HttpService::TakeRequests() {
  std::vector<std::unique_ptr<OpenConnection>> parked;
  int listener;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closeListener_) {
      close(listeningSocket_);
      listeningSocket_ = -1;
      closeListener_ = false;
      listenerFailed_ = false;
      listenerClosed_.notify_all();
    }
    listener = listeningSocket_;
    parked.swap(parked_);
  }
  const Clock::time_point now = Clock::now();
  for (std::unique_ptr<OpenConnection>& open : parked) {
    // From a handshake step it waits for its client with its stage and deadline as set.
    if (open->stage == OpenConnection::Stage::Working) {
      // Its socket would not take more a moment ago: the rest goes once it is writable.
      open->stage = OpenConnection::Stage::Sending;
      open->waitFor = POLLOUT;
      open->deadline = now + open->connection.idle;
      open->unacknowledged = UnacknowledgedBytes(open->connection.fd);
      if (open->connection.outgoing.Empty()) FinishResponse(*open, now);
    }
    held_.push_back(std::move(open));
  }
  return listenerFailed_ ? -1 : listener;
}

void HttpService::AcceptConnections(int listener, Clock::time_point now) {
  const Clock::time_point headDeadline = now + std::chrono::milliseconds(headMilliseconds_.load());
  const std::chrono::milliseconds idle(idleMilliseconds_.load());
  for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int socket = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (!IsPassingAcceptFailure(errno)) {
        listenerFailed_ = true;  // it accepts nothing until the next start
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil_ = now + kAcceptRetryPause;
      }
      return;
    }
    auto open = std::make_unique<OpenConnection>(socket, peer, *this);
    {
      std::lock_guard<std::mutex> guard(addressesLock_);
      int& count = perAddress_[peer.sin_addr.s_addr];
      if (count < maxPerAddress_.load()) {
        ++count;
        open->counted = true;
      } else if (count == 0) {
        perAddress_.erase(peer.sin_addr.s_addr);
      }
    }
    open->connection.idle = idle;
    open->connection.headDeadline = headDeadline;
    open->deadline = headDeadline;
    Advance(*open, now);  // its head may be there already
    held_.push_back(std::move(open));
  }
}

void HttpService::Advance(OpenConnection& open, Clock::time_point now) {
  using Stage = OpenConnection::Stage;
  Connection& connection = open.connection;
  if (open.stage == Stage::FirstByte) {
    unsigned char first = 0;
    ssize_t got = recv(connection.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      open.stage = Stage::Dropped;  // gone before a byte
      return;
    }
    std::shared_ptr<tls::ServerContext> tls;
    {
      std::lock_guard<std::mutex> guard(lock_);
      tls = tls_;
    }
    open.transport = OpenTransport(connection.fd, first, tls);
    connection.transport = open.transport.get();
    open.stage = Stage::Handshake;
  }
  if (open.stage == Stage::Handshake) {
    // A session's handshake is cryptography: a worker runs its steps, the first once
    // the client's hello has come.
    if (open.transport->Encrypted()) {
      if (HelloArrived(open)) open.stage = Stage::HandshakeDue;
      return;
    }
    ShakeHands(open, now);
  }
  if (open.stage == Stage::Head) ReadHead(open);
  if (open.stage == Stage::Sending) {
    bool progressed = false;
    IoResult result = connection.outgoing.SendSome(*open.transport, kSendBytesPerTurn, progressed);
    if (progressed) {
      open.deadline = now + connection.idle;
      open.unacknowledged = UnacknowledgedBytes(connection.fd);
    }
    if (result.status == IoStatus::WouldBlock) {
      open.waitFor = result.waitFor;
      return;
    }
    if (result.status != IoStatus::Done) connection.broken = true;
    FinishResponse(open, now);
    return;
  }
  if (open.stage == Stage::Lingering) {
    char sink[16384];
    while (open.readOut < kReadOutBytes) {
      IoResult got = open.transport->Receive(sink, sizeof sink);
      if (got.status == IoStatus::WouldBlock) {
        open.waitFor = got.waitFor;
        return;
      }
      if (got.status != IoStatus::Done || got.bytes == 0) break;
      open.readOut += got.bytes;
    }
    open.stage = Stage::Finished;
  }
}

bool HttpService::ShakeHands(OpenConnection& open, Clock::time_point now) {
  using Stage = OpenConnection::Stage;
  Connection& connection = open.connection;
  IoResult result = open.transport->Handshake();
  const bool sent = result.bytes > 0;
  if (result.status == IoStatus::WouldBlock) {
    open.stage = Stage::Handshake;
    open.waitFor = result.waitFor;
    return sent;
  }
  if (result.status != IoStatus::Done) {
    open.stage = Stage::Dropped;
    return false;
  }
  open.stage = Stage::Head;
  if (!open.counted) {
    // Over its address's limit: refused at once, and what the client sends is read out.
    connection.outgoing.AddBytes(kTooManyConnections.data(), kTooManyConnections.size());
    open.stage = Stage::Sending;
    open.waitFor = POLLOUT;
    open.deadline = now + connection.idle;
  }
  return sent;
}

bool HttpService::HelloArrived(OpenConnection& open) {
  if (open.helloArrived) return true;
  // The record header (type, version, length) tells how many bytes the record holds;
  // until they are all there the socket wakes this thread only once they are, so a
  // hello that trickles in takes no worker.
  const int fd = open.connection.fd;
  unsigned char header[kRecordHeaderBytes];
  const ssize_t got = recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
  const int length = got == kRecordHeaderBytes ? (header[3] << 8) | header[4] : 0;
  const int need = kRecordHeaderBytes + length;
  int waiting = 0;
  const bool known = got >= 0 && ioctl(fd, FIONREAD, &waiting) == 0;
  // Woken with the same bytes still missing: the client ended or failed, which the
  // handshake itself then finds. A record too large is refused there as well.
  const bool wokenForNothing = open.lowWater == need;
  if (known && waiting < need && need <= kLargestHello && !wokenForNothing &&
      setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &need, sizeof need) == 0) {
    open.lowWater = need;
    open.waitFor = POLLIN;
    return false;
  }
  if (open.lowWater > 0) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    open.lowWater = 0;
  }
  open.helloArrived = true;
  return true;
}

void HttpService::ReadHead(OpenConnection& open) {
  using Stage = OpenConnection::Stage;
  switch (open.head.Continue(*open.transport, open.waitFor)) {
    case HeadReader::Progress::NeedMore:
      return;
    case HeadReader::Progress::Failed:
      open.stage = Stage::Dropped;  // the connection ended (or failed) before its head
      return;
    case HeadReader::Progress::Complete:
      open.connection.headDeadline = Clock::time_point::max();
      open.stage = Stage::Queued;
      open.deadline = Clock::time_point::max();
      return;
  }
}

void HttpService::StepHandshake(OpenConnection& open) {
  using Stage = OpenConnection::Stage;
  // The client's answer to a handshake flight (and its head after the last) usually
  // comes within a moment: waiting that long here spares it a turn of the service
  // thread. Only after a step that sent a flight: one that took part of the client's
  // bytes and no more goes back at once, so a handshake that trickles in holds no
  // worker. A few such waits at most.
  constexpr int kWaits = 4;
  for (int waited = 0;; ++waited) {
    bool answerComing = false;
    if (open.stage == Stage::Handshaking || open.stage == Stage::Handshake) {
      answerComing = ShakeHands(open, Clock::now());
    }
    if (open.stage == Stage::Head) ReadHead(open);
    const bool waits = open.stage == Stage::Handshake || open.stage == Stage::Head;
    if (!waits || !answerComing || waited == kWaits ||
        !ReadyWithin(open.connection.fd, open.waitFor, kKeepUpWait)) {
      return;
    }
  }
}

void HttpService::FinishResponse(OpenConnection& open, Clock::time_point now) {
  Connection& connection = open.connection;
  connection.outgoing.Clear();
  if (!connection.broken && (open.readOutAfter || HasUnreadBytes(connection))) {
    open.transport->ShutdownSend();
    open.stage = OpenConnection::Stage::Lingering;
    open.waitFor = POLLIN;
    open.deadline = now + kReadOutTime;
    Advance(open, now);
    return;
  }
  open.stage = OpenConnection::Stage::Finished;
}

void HttpService::Expire(OpenConnection& open, Clock::time_point now) {
  using Stage = OpenConnection::Stage;
  if (open.deadline > now) return;
  switch (open.stage) {
    case Stage::FirstByte:
    case Stage::Handshake:
    case Stage::HandshakeDue:
    case Stage::Head:
      // The head did not come in time: closed without a word. A hello still waiting
      // in the socket is read first, so the close is a plain end, not a reset.
      if (open.lowWater > 0) {
        char sink[4096];
        int read = 0;
        ssize_t got;
        while (read < kLargestHello && (got = recv(open.connection.fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
          read += static_cast<int>(got);
        }
      }
      open.stage = Stage::Dropped;
      break;
    case Stage::Sending: {
      // A client that took some of what waits in its socket is slow, not gone.
      int unacknowledged = UnacknowledgedBytes(open.connection.fd);
      if (unacknowledged >= 0 && unacknowledged < open.unacknowledged) {
        open.unacknowledged = unacknowledged;
        open.deadline = now + open.connection.idle;
        break;
      }
      // The client took nothing for the idle time-out: the response ends short.
      open.connection.broken = true;
      FinishResponse(open, now);
      break;
    }
    case Stage::Lingering:
      open.stage = Stage::Finished;
      break;
    default:
      break;
  }
}

void HttpService::OfferQueued() {
  using Stage = OpenConnection::Stage;
  for (std::unique_ptr<OpenConnection>& open : held_) {
    const Stage waiting = open == nullptr ? Stage::Dropped : open->stage;
    if (waiting != Stage::Queued && waiting != Stage::HandshakeDue && waiting != Stage::Finished) continue;
    if (waiting == Stage::Queued) open->stage = Stage::Working;
    if (waiting == Stage::HandshakeDue) open->stage = Stage::Handshaking;
    ConnectionJob job;
    job.handlerIndex = 0;
    job.socket = open->connection.fd;
    job.peer = open->peer;
    job.context = std::move(open);
    int slot = pool_.Dispatch(job);
    if (slot >= 0) continue;
    open.reset(static_cast<OpenConnection*>(job.context.release()));
    if (slot == WorkerPool::kAllSlotsTaken) {
      open->stage = waiting;
      break;  // offered again next turn, in the same order
    }
    open.reset();  // the pool has stopped
  }
}

void HttpService::Run() {
  BlockBrokenPipeSignal();

  std::vector<pollfd> entries;
  std::vector<OpenConnection*> owners;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) break;
    }
    int listener = TakeRequests();
    // A connection that never reached a worker is closed here; one that did has a
    // worker report the end of its request (OfferQueued).
    for (std::unique_ptr<OpenConnection>& open : held_) {
      // A refused one never reaches a worker: it ends here once its answer is out.
      if (open->stage == OpenConnection::Stage::Dropped ||
          (!open->counted && open->stage == OpenConnection::Stage::Finished)) {
        open.reset();
      }
    }
    OfferQueued();
    held_.erase(std::remove(held_.begin(), held_.end(), nullptr), held_.end());

    Clock::time_point now = Clock::now();
    entries.clear();
    owners.clear();
    if (listener >= 0 && now >= acceptPausedUntil_) {
      entries.push_back({listener, POLLIN, 0});
      owners.push_back(nullptr);
    }
    Clock::time_point wake = now + kTurn;
    for (const std::unique_ptr<OpenConnection>& open : held_) {
      wake = std::min(wake, open->deadline);
      if (!WaitsOnSocket(open->stage)) continue;
      entries.push_back({open->connection.fd, open->waitFor, 0});
      owners.push_back(open.get());
    }
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    int ready = poll(entries.data(), entries.size(), static_cast<int>(std::max<decltype(timeout)>(0, timeout)));
    now = Clock::now();
    if (ready > 0) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        if (owners[i] == nullptr) {
          AcceptConnections(listener, now);
        } else {
          // An error or hang-up shows in the operation itself.
          Advance(*owners[i], now);
        }
      }
    }
    for (std::unique_ptr<OpenConnection>& open : held_) Expire(*open, now);
  }

  held_.clear();
  std::lock_guard<std::mutex> guard(lock_);
  if (listeningSocket_ >= 0) close(listeningSocket_);
  listeningSocket_ = -1;
  closeListener_ = false;
  listenerClosed_.notify_all();
}

}  // namespace parvane::web
