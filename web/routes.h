// The route decision: what a parsed and identified request leads to. Deciding reads
// the store but changes nothing; the connection handler carries the decision out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/share_store.h"
#include "web/http_request.h"
#include "web/zip_archive.h"

namespace parvane::web {

// RequestAction: the response the request gets; the value 1 is not used.
enum class RequestAction : std::int32_t {
  ListPage = 0,
  FileDownload = 2,  // the decision's file, with its content type and disposition
  FileUpload = 3,    // the redirect script once the body is received
  Authenticate = 4,
  NotFound = 5,
  RedirectHome = 6,
  Logout = 7,  // the list page once the visitor row is gone
  ZipDownload = 8,  // the zip of the shares named in the request's "files" list
  LogoutChallenge = 9,  // the 401 challenge with the visitor's list page, once the row is gone
};

// What the handler changes for the request, before its response (an upload's files are
// shared after it, so the client is answered first).
enum class RouteChange : std::int32_t {
  None,
  RemoveShare,       // the share's rows go, and ShareRemoved is reported
  DeleteSharedFile,  // the share's file is deleted from the disk, then as RemoveShare
  StoreUpload,       // the body's files are stored in the upload folder and shared
  SignOut,           // the client's visitor row goes
};

struct RouteDecision {
  RequestAction action = RequestAction::Authenticate;
  // FileDownload: the local file and how it is sent.
  std::string fileToSend;   // at most kFileToSendBytes
  std::string contentType;  // at most kContentTypeBytes
  std::string disposition;  // at most kDispositionBytes
  // The folder of the program's own the file is opened in, without following a link out
  // of it (images/, icons/); "" for a share, a path the user chose, which may be a link.
  std::string sendBeneath;
  // Shown in the browser (not saved): the file gets the heads that keep it from acting
  // as a page of the service.
  bool guarded = false;
  RouteChange change = RouteChange::None;
  std::int32_t shareNumber = -1;  // RemoveShare, DeleteSharedFile: the request's file number
  std::string fileToDelete;       // DeleteSharedFile: the share's file; "" when no share has the number
};

// The decision for the request; the first step of the chain that decides ends it.
RouteDecision RouteRequest(const HttpRequest& request, ShareStore& store, const std::string& programFolder);

// Whether the client may have the share: "/download.htm", "/view.htm" and the zip
// all follow this one rule.
bool MayDownload(const HttpRequest& request, const SharedFileRecord& share, ShareStore& store);

// The zip entries of the numbered shares this client may have, in the list's order;
// numbers of shares that are gone or not allowed are left out.
std::vector<ZipEntry> ZipEntriesFor(const HttpRequest& request, const std::vector<std::int32_t>& numbers,
                                    ShareStore& store);

// Whether the Host header names this service as its friends reach it: no Host at all
// (a client of HTTP/1.0), an IP address literal, "localhost", this computer's host name
// (also as NAME.local, its name on the local network), or a name listed in the setting
// "System"/"HostNames" (names separated by commas or spaces, for a dynamic DNS name).
// Letter case, a port and one trailing dot do not count. Any other name is another
// site's: a page of that site that made its name lead to this address (DNS rebinding)
// must not act with the rights of the friend whose browser it runs in.
bool IsKnownHost(std::string_view host);

// Whether the browser marks the request as sent from another site: Sec-Fetch-Site
// "cross-site" or "same-site", or an Origin or Referer whose host and port are not
// those of the Host header.
bool IsCrossSite(const HttpRequest& request);

}  // namespace parvane::web
