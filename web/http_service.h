// The listener of the web service and its connection engine: one IPv4 TCP port and
// the service thread, which accepts every connection, keeps it until its whole head
// has arrived and only then hands it to a worker of the pool, and takes back the
// responses whose clients do not take their data at once, sending them on as the
// clients read. So waiting for a client never holds a worker: a worker only works.
// The steps of a TLS handshake are work too (its cryptography): each runs on a worker
// once its client's bytes are there, and the connection comes back to wait for the next.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "settings/settings_file.h"
#include "web/connection.h"
#include "web/request_reader.h"
#include "web/transport.h"
#include "web/worker_pool.h"

namespace parvane::web {

class HttpService;

// A connection from its acceptance to its close. The service thread holds it while it
// waits for its client (handshake bytes, the head) and while it sends a parked
// response; a worker holds it (as its job's context) for each handshake step and for
// its request.
struct OpenConnection final : JobContext {
  using Clock = Connection::Clock;
  enum class Stage {
    FirstByte,  // nothing received yet: the first byte picks the transport
    Handshake,     // the transport's session is being set up: waiting for the client
    HandshakeDue,  // the client's handshake bytes are there: waiting for a free worker
    Handshaking,   // a worker runs the handshake's next step
    Head,       // the head is arriving
    Queued,     // the head is complete: waiting for a free worker
    Working,    // a worker has it
    Sending,    // parked: the rest of the response goes out as the client reads
    Lingering,  // the response is sent: what the client still sends is read out
    Finished,   // over: a worker reports the end of the request and closes it
    Dropped,    // ended before a request was read: closed without a word
  };

  OpenConnection(int socket, const sockaddr_in& address, HttpService& service);
  ~OpenConnection() override;
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

  Connection connection;  // the socket, the transport in use and the worker's waits
  std::unique_ptr<Transport> transport;
  sockaddr_in peer{};
  HttpService& home;
  HeadReader head;
  Stage stage = Stage::FirstByte;
  short waitFor = POLLIN;
  Clock::time_point deadline = Clock::time_point::max();  // of the present stage
  int unacknowledged = -1;    // while Sending: the socket's unacknowledged bytes at the last progress
  bool readOutAfter = false;  // the request's body was not read: read it out before the close
  std::size_t readOut = 0;    // bytes read out so far
  // Counted among its address's connections until it closes; a connection over the
  // address's limit is not, and gets the refusal instead of a worker.
  bool counted = false;
  // TLS: whether the first record of the client's handshake has come whole; the socket's
  // low-water mark while the service thread waits for the rest of it (else 0).
  bool helloArrived = false;
  int lowWater = 0;
};

class HttpService {
 public:
  // Connections the kernel queues while the service thread is busy. A queue of 5
  // overflowed (and its clients waited for the second SYN) under a burst of 64 new
  // connections while workers were still idle.
  static constexpr int kListenBacklog = 128;

  explicit HttpService(WorkerPool& pool) : pool_(pool) {}
  ~HttpService();  // stops the listener and the service thread; closes what it holds
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Listens on all interfaces at the port (starting the service thread the first time);
  // false when the port cannot be bound or listened on (or a listener runs already).
  bool StartListener(int port);
  // Closes the listening socket; connections already taken are served on.
  void StopListener();
  bool Listening() const;
  void SetTimeouts(std::chrono::milliseconds head, std::chrono::milliseconds idle);
  // How many connections one client address may hold at once; more are refused with
  // 503 as soon as they are taken, so one client cannot take every worker.
  void SetMaxPerAddress(int connections);
  static constexpr int kDefaultMaxPerAddress = static_cast<int>(Setting::MaxPerAddress.fallback);
  // Called when a counted connection closes.
  void ForgetConnection(std::uint32_t address);
  // The certificate new connections that open with a TLS handshake are answered with;
  // nullptr answers every connection as plain HTTP. Connections already open keep theirs.
  void SetTls(std::shared_ptr<tls::ServerContext> context);

  // Takes back a connection from its worker: the rest of its response (and the read-out
  // of what its client still sends) goes on on the service thread, which then has a
  // worker report the request's end; or, from a handshake step, the connection waits
  // there for its client's next bytes. False, with the connection left to the caller,
  // when the service thread no longer runs.
  bool Park(std::unique_ptr<OpenConnection>& connection);
  // On a worker: the next step of the connection's handshake and, once it is done, of
  // its head, as far as the client's bytes go now. The stage after it says what comes
  // next: Queued (the head is complete: the request is the worker's to serve), Dropped,
  // or a stage that waits on the service thread (Handshake, Head, or Sending the refusal
  // of a connection over its address's limit).
  void StepHandshake(OpenConnection& open);

 private:
  void Run();
  int TakeRequests();  // the listener to watch now (or -1), and the parked connections
  void AcceptConnections(int listener, OpenConnection::Clock::time_point now);
  void Advance(OpenConnection& open, OpenConnection::Clock::time_point now);
  // Whether the step sent the client something it answers (a flight of the handshake).
  bool ShakeHands(OpenConnection& open, OpenConnection::Clock::time_point now);
  void ReadHead(OpenConnection& open);
  bool HelloArrived(OpenConnection& open);
  void Expire(OpenConnection& open, OpenConnection::Clock::time_point now);
  void FinishResponse(OpenConnection& open, OpenConnection::Clock::time_point now);
  void OfferQueued();

  WorkerPool& pool_;
  std::atomic<std::chrono::milliseconds::rep> headMilliseconds_{
      std::chrono::milliseconds(kHeadTimeout).count()};
  std::atomic<std::chrono::milliseconds::rep> idleMilliseconds_{
      std::chrono::milliseconds(kIdleTimeout).count()};

  mutable std::mutex lock_;  // guards the fields below against the other threads' calls
  std::shared_ptr<tls::ServerContext> tls_;
  int listeningSocket_ = -1;
  bool closeListener_ = false;       // StopListener waits for the service thread to close it
  std::condition_variable listenerClosed_;
  std::vector<std::unique_ptr<OpenConnection>> parked_;  // handed back, not yet taken
  std::thread thread_;
  bool stopping_ = false;

  // The service thread's own.
  std::vector<std::unique_ptr<OpenConnection>> held_;
  bool listenerFailed_ = false;  // accept failed for good: not watched until the next start
  OpenConnection::Clock::time_point acceptPausedUntil_{};

  // Open connections per client address (network byte order): taken on the service
  // thread, given back wherever a connection closes.
  std::atomic<int> maxPerAddress_{kDefaultMaxPerAddress};
  std::mutex addressesLock_;
  std::unordered_map<std::uint32_t, int> perAddress_;
};

}  // namespace parvane::web
