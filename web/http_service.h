// The listener of the web service: one IPv4 TCP port and the accept thread that hands
// every connection to the worker pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "web/worker_pool.h"

namespace parvane::web {

class HttpService {
 public:
  // Connections the kernel queues while the accept thread hands over or waits for a
  // free worker. A queue of 5 overflowed (and its clients waited for the second SYN)
  // under a burst of 64 new connections while workers were still idle.
  static constexpr int kListenBacklog = 128;

  explicit HttpService(WorkerPool& pool) : pool_(pool) {}
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Listens on all interfaces at the port and starts the accept thread; false when the
  // port cannot be bound or listened on (or a listener runs already).
  bool StartListener(int port);
  // Closes the listening socket and waits a bounded time for the accept thread; nothing
  // when no listener runs.
  void StopListener();
  bool Listening() const;

 private:
  void AcceptLoop(int listener);

  WorkerPool& pool_;
  mutable std::mutex lock_;  // guards the fields below against the window thread's calls
  int listeningSocket_ = -1;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace parvane::web
