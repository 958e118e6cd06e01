// The pool of worker threads that serve connections: 64 job slots, slot i served by
// worker i alone. It runs jobs of registered handlers and knows nothing of HTTP.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace parvane::web {

// What the listener learned of a connection before it handed it over (for the web
// service: its byte transport and its request head). The job's handler knows its kind.
class JobContext {
 public:
  virtual ~JobContext() = default;
};

struct ConnectionJob {
  std::int32_t state = 0;  // 0 free; 2 taken (filled by Dispatch, waiting for or held by its worker)
  std::int32_t handlerIndex = 0;
  int socket = -1;
  sockaddr_in peer{};
  std::unique_ptr<JobContext> context;
};

class JobHandler {
 public:
  virtual ~JobHandler() = default;
  virtual void ProcessJob(ConnectionJob& job) = 0;  // serves the job
  virtual void FinishJob(ConnectionJob& job) = 0;   // releases it
};

class WorkerPool {
 public:
  static constexpr int kInitialWorkers = 5;  // created ahead of demand at start
  static constexpr int kGrowStep = 5;        // added whenever every worker is busy
  static constexpr int kMaxWorkers = 64;     // requests served at once, at most
  // A job that found every slot taken is offered again after this long.
  static constexpr std::chrono::milliseconds kPollInterval{10};
  // Dispatch's answer when all 64 slots are taken: the caller keeps the job and offers
  // it again after kPollInterval.
  static constexpr int kAllSlotsTaken = -2;
  // How long StopWorkers waits for each worker to end.
  static constexpr std::chrono::milliseconds kStopWait{2000};

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts 5 workers with the given handlers; when already running, changes nothing.
  bool StartWorkers(const std::vector<JobHandler*>& handlers);
  // Asks every worker to end (the sockets of jobs in progress are shut down, so their
  // waits end at once) and waits for each a bounded time.
  bool StopWorkers();
  // Moves the job into the first free slot, growing the pool when every slot is taken.
  // The slot's index; kAllSlotsTaken when all 64 are taken, -1 when the pool is not
  // running (the job stays with the caller in both cases). Never waits.
  int Dispatch(ConnectionJob& job);

  int ThreadCount() const;
  bool Running() const { return running_.load(); }

 private:
  void StartWorkerLocked(int index);
  // Dispatch's work under the lock: the slot the job went to, or its answer of none.
  int PlaceJob(ConnectionJob& job);
  void WorkerLoop(int index);

  mutable std::mutex lock_;  // guards the slots, the thread count and the served sockets
  std::atomic<bool> running_{false};
  int threadCount_ = 0;
  std::vector<JobHandler*> handlers_;
  std::array<std::thread, kMaxWorkers> threads_;
  std::array<ConnectionJob, kMaxWorkers> slots_;
  std::array<int, kMaxWorkers> servedSocket_{};  // socket worker i serves now, or -1
  std::array<bool, kMaxWorkers> ended_{};        // worker i has left its loop
  std::array<std::condition_variable, kMaxWorkers> jobReady_;
  std::condition_variable workerEnded_;
};

}  // namespace parvane::web
