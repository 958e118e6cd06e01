// Hand-over between the service thread and the workers, and the pool's growth.
#include "web/worker_pool.h"

#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "web/transport.h"

namespace parvane::web {

WorkerPool::~WorkerPool() { StopWorkers(); }

bool WorkerPool::StartWorkers(const std::vector<JobHandler*>& handlers) {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_.load()) return true;
  running_.store(true);
  handlers_ = handlers;
  threadCount_ = 0;
  for (int i = 0; i < kMaxWorkers; ++i) {
    slots_[i] = ConnectionJob{};
    servedSocket_[i] = -1;
    ended_[i] = false;
  }
  for (int i = 0; i < kInitialWorkers; ++i) StartWorkerLocked(i);
  return true;
}

void WorkerPool::StartWorkerLocked(int index) {
  try {
    threads_[index] = std::thread(&WorkerPool::WorkerLoop, this, index);
    threadCount_ = index + 1;
  } catch (const std::system_error&) {
    // No thread: the slot stays outside the count, so no job can wait in it.
  }
}

bool WorkerPool::StopWorkers() {
  int count = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_.load()) return true;
    running_.store(false);
    count = threadCount_;
    for (int i = 0; i < count; ++i) {
      if (servedSocket_[i] >= 0) shutdown(servedSocket_[i], SHUT_RDWR);
      jobReady_[i].notify_all();
    }
  }
  for (int i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> guard(lock_);
    bool ended = workerEnded_.wait_for(guard, kStopWait, [&] { return ended_[i]; });
    guard.unlock();
    if (!threads_[i].joinable()) continue;
    // A worker that does not end in time is left to finish on its own.
    if (ended) {
      threads_[i].join();
    } else {
      threads_[i].detach();
    }
  }
  return true;
}

int WorkerPool::Dispatch(ConnectionJob& job) {
  if (!running_.load()) return -1;
  const int slot = PlaceJob(job);
  // Woken outside the lock, so that the worker does not wake only to wait for it.
  if (slot >= 0) jobReady_[slot].notify_one();
  return slot;
}

int WorkerPool::PlaceJob(ConnectionJob& job) {
  std::lock_guard<std::mutex> guard(lock_);
  if (job.handlerIndex < 0 || static_cast<std::size_t>(job.handlerIndex) >= handlers_.size()) return -1;
  for (;;) {
    if (!running_.load()) return -1;
    for (int i = 0; i < threadCount_; ++i) {
      if (slots_[i].state != 0) continue;
      slots_[i] = std::move(job);
      slots_[i].state = 2;
      return i;
    }
    if (threadCount_ >= kMaxWorkers) return kAllSlotsTaken;
    int first = threadCount_;
    int last = std::min(first + kGrowStep, kMaxWorkers);
    for (int i = first; i < last && threadCount_ == i; ++i) StartWorkerLocked(i);
    if (threadCount_ == first) return kAllSlotsTaken;  // no thread could be made now
  }
}

int WorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return threadCount_;
}

void WorkerPool::WorkerLoop(int index) {
  BlockBrokenPipeSignal();

  ConnectionJob& slot = slots_[index];
  std::unique_lock<std::mutex> guard(lock_);
  // The handler lets go of the job unlocked; then the slot is free again.
  auto release = [&](JobHandler* handler) {
    guard.unlock();
    handler->FinishJob(slot);
    guard.lock();
    slot.context.reset();
    slot.state = 0;
  };
  for (;;) {
    // Only a job of its own or the stop wakes a worker; both are set under the lock.
    jobReady_[index].wait(guard, [&] { return slot.state == 2 || !running_.load(); });
    if (!running_.load()) break;
    JobHandler* handler = handlers_[static_cast<std::size_t>(slot.handlerIndex)];
    servedSocket_[index] = slot.socket;
    guard.unlock();
    // Slot fields are written only while the slot is free, so the job is read unlocked.
    handler->ProcessJob(slot);
    guard.lock();
    servedSocket_[index] = -1;
    release(handler);
  }
  // A job handed over just before the stop is released unserved.
  if (slot.state == 2) release(handlers_[static_cast<std::size_t>(slot.handlerIndex)]);
  ended_[index] = true;
  workerEnded_.notify_all();
}

}  // namespace parvane::web
