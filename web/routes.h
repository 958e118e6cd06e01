// The route decision: what a parsed and identified request leads to.
#pragma once

#include <string>

#include "web/http_request.h"

namespace parvane {
class ShareStore;
}

namespace parvane::web {

// Sets the request's action and, for a file download, the file fields; removes the
// share for "/remove.htm" and "/delete.htm" (and deletes its file for the latter).
void RouteRequest(HttpRequest& request, ShareStore& store, const std::string& programFolder);

// Whether the browser marks the request as sent from another site: Sec-Fetch-Site
// "cross-site" or "same-site", or an Origin or Referer whose host and port are not
// those of the Host header.
bool IsCrossSite(const HttpRequest& request);

}  // namespace parvane::web
