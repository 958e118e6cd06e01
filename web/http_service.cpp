// The listening socket and the accept loop.
#include "web/http_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace parvane::web {
namespace {

// Pause after an accept that failed for want of descriptors or memory, so the loop
// does not spin while the shortage lasts.
constexpr std::chrono::milliseconds kAcceptRetryPause{10};

// Failures of one accept that say nothing about the listener itself.
bool IsPassingAcceptFailure(int error) {
  switch (error) {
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

}  // namespace

HttpService::~HttpService() { StopListener(); }

bool HttpService::Listening() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listeningSocket_ >= 0;
}

bool HttpService::StartListener(int port) {
  std::lock_guard<std::mutex> guard(lock_);
  if (listeningSocket_ >= 0 || port <= 0 || port > 65535) return false;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, kListenBacklog) != 0) {
    close(listener);
    return false;
  }
  listeningSocket_ = listener;
  stopping_.store(false);
  try {
    acceptThread_ = std::thread(&HttpService::AcceptLoop, this, listener);
  } catch (const std::system_error&) {
    close(listener);
    listeningSocket_ = -1;
    return false;
  }
  return true;
}

void HttpService::StopListener() {
  std::lock_guard<std::mutex> guard(lock_);
  if (listeningSocket_ < 0) return;
  stopping_.store(true);
  // Shutting the socket down ends the accept call in progress; closing alone would not.
  shutdown(listeningSocket_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  close(listeningSocket_);
  listeningSocket_ = -1;
}

void HttpService::AcceptLoop(int listener) {
  while (!stopping_.load()) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int connection = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      if (stopping_.load() || !IsPassingAcceptFailure(errno)) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(kAcceptRetryPause);
      }
      continue;
    }
    // Heads and pages go out at once rather than waiting for the peer's acknowledgement.
    int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ConnectionJob job;
    job.handlerIndex = 0;
    job.socket = connection;
    job.peer = peer;
    if (pool_.Dispatch(job, &stopping_) < 0) close(connection);
  }
}

}  // namespace parvane::web
