// The web service's job handler: serves the request of one connection whose head the
// service thread has read, and hands the connection back when its client is slow to
// take the response.
#pragma once

#include <atomic>

#include "web/file_facts_cache.h"
#include "web/http_service.h"
#include "web/worker_pool.h"

namespace parvane {
class ShareStore;
}

namespace parvane::web {

class WebConnectionHandler final : public JobHandler {
 public:
  explicit WebConnectionHandler(ShareStore& store) : store_(store) {}

  void ProcessJob(ConnectionJob& job) override;
  // Closes the job's socket if it is still open.
  void FinishJob(ConnectionJob& job) override;

  // With HTTPS only, a plain request from another computer is sent to https:// instead.
  void SetHttpsOnly(bool httpsOnly) { httpsOnly_ = httpsOnly; }

 private:
  void HandleConnection(OpenConnection& open);

  ShareStore& store_;
  std::atomic<bool> httpsOnly_{false};
  FileFactsCache listFacts_;  // the list page's files, kept between pages
};

}  // namespace parvane::web
