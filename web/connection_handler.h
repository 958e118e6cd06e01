// The web service's job handler: serves one request per connection, from reading its
// head to the last byte of the response.
#pragma once

#include <atomic>
#include <chrono>

#include "web/worker_pool.h"

namespace parvane {
class ShareStore;
}

namespace parvane::web {

class WebConnectionHandler final : public JobHandler {
 public:
  explicit WebConnectionHandler(ShareStore& store) : store_(store) {}

  void ProcessJob(ConnectionJob& job) override { HandleConnection(job); }
  // Closes the job's socket if it is still open.
  void FinishJob(ConnectionJob& job) override;

  void SetTimeouts(std::chrono::milliseconds head, std::chrono::milliseconds idle);

 private:
  void HandleConnection(ConnectionJob& job);

  ShareStore& store_;
  std::atomic<std::chrono::milliseconds::rep> headMilliseconds_{30000};
  std::atomic<std::chrono::milliseconds::rep> idleMilliseconds_{60000};
};

}  // namespace parvane::web
