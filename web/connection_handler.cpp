// HandleConnection: identify the client, route, respond; then hand a slow client's
// connection back to the service thread.
#include "web/connection_handler.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/base.h"
#include "common/common.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "web/pages.h"
#include "web/request_reader.h"
#include "web/response_writer.h"
#include "web/routes.h"
#include "web/upload_answer.h"
#include "web/upload_receiver.h"
#include "web/zip_response.h"

namespace parvane::web {
namespace {

// A zip request's form: 10,000 numbers with their commas written as %2C fit.
constexpr std::size_t kZipFormBytes = 256 * 1024;

// Whether the client is this computer: it came from the very address it reached.
bool FromThisComputer(const OpenConnection& open) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  return getsockname(open.connection.fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
         local.sin_addr.s_addr == open.peer.sin_addr.s_addr;
}

// Host names and addresses with an optional port: nothing that could end the line.
bool PlainHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// The same target over HTTPS, on the same port: the Host the client named, else the
// address it reached.
std::string HttpsRedirect(const OpenConnection& open, const HttpRequest& request) {
  std::string host = request.host;
  if (!PlainHost(host)) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(open.connection.fd, reinterpret_cast<sockaddr*>(&local), &size);
    host = AddressText(local.sin_addr.s_addr) + ":" + std::to_string(ntohs(local.sin_port));
  }
  std::string target = request.target.empty() || request.target.front() != '/' ? "/" : request.target;
  return "HTTP/1.0 302 Found\r\nLocation: https://" + host + target + "\r\n\r\n";
}

// Gives the job's connection to the service thread; false, with the job keeping it (to
// be closed), when that thread no longer runs.
bool HandBack(ConnectionJob& job) {
  std::unique_ptr<OpenConnection> open(static_cast<OpenConnection*>(job.context.release()));
  HttpService& service = open->home;
  if (service.Park(open)) {
    job.socket = -1;
    return true;
  }
  job.context = std::move(open);
  return false;
}

}  // namespace

void WebConnectionHandler::ProcessJob(ConnectionJob& job) {
  auto* open = static_cast<OpenConnection*>(job.context.get());
  if (open == nullptr) return;
  // A parked response the service thread has ended: only its end is left to report.
  if (open->stage == OpenConnection::Stage::Finished) {
    store_.ReportRequestActivity(0);
    return;
  }
  if (open->stage == OpenConnection::Stage::Handshaking) {
    open->home.StepHandshake(*open);
    // Dropped: FinishJob closes it. Complete with its head: served right here.
    if (open->stage == OpenConnection::Stage::Dropped) return;
    if (open->stage != OpenConnection::Stage::Queued) {
      HandBack(job);  // it waits for its client on the service thread again
      return;
    }
    open->stage = OpenConnection::Stage::Working;
  }
  HandleConnection(*open);
  Connection& connection = open->connection;
  if (connection.broken ||
      (connection.outgoing.Empty() && !open->readOutAfter && !HasUnreadBytes(connection))) {
    // 7. Done; FinishJob closes the connection.
    store_.ReportRequestActivity(0);
    return;
  }
  // The rest of the response, or the read-out of what the client still sends, goes on
  // without this worker; the service thread has the end reported.
  if (!HandBack(job)) store_.ReportRequestActivity(0);
}

void WebConnectionHandler::FinishJob(ConnectionJob& job) {
  // The connection closes its socket; a job without one closes the bare socket.
  if (job.context != nullptr) {
    job.context.reset();
  } else if (job.socket >= 0) {
    close(job.socket);
  }
  job.socket = -1;
}

void WebConnectionHandler::HandleConnection(OpenConnection& open) {
  Connection& connection = open.connection;
  // A response may be left to the service thread once its client stops taking data;
  // not an upload's (its client may still be sending) nor an archive's (see there).
  connection.parkWhenBlocked = true;

  // 1. The head, read by the service thread before the hand-over.
  const std::string& head = open.head.Text();

  // 2. A request is in progress.
  store_.ReportRequestActivity(1);

  // 3. The request, with the peer's address.
  HttpRequest request;
  request.clientAddress = open.peer.sin_addr.s_addr;
  request.clientAddressText = CutBytes(AddressText(request.clientAddress), kAddressTextBytes);
  ParseRequestHead(head, request);

  // Sent to HTTPS before anything else: its credentials came in clear and are not checked.
  if (httpsOnly_ && !open.transport->Encrypted() && !FromThisComputer(open)) {
    SendData(connection, HttpsRedirect(open, request));
    open.readOutAfter = request.method == RequestMethod::Post;
    return;
  }

  // 4. Who the client is. A request for a host name that is not this service's is
  // served as for a client with no rights and no row: it may come from another site's
  // page that made its own name lead here.
  if (IsKnownHost(request.host)) {
    IdentifyResult identity = store_.IdentifyClient(request.clientAddressText, request.userName, request.password);
    request.accountNumber = identity.accountno;
    request.authorised = identity.authorised;
    request.loginRefused = identity.loginRefused;
  } else {
    request.accountNumber = -1;
    request.authorised = false;
  }

  // 5. What the request leads to.
  RouteDecision decision = RouteRequest(request, store_, ProgramFolder());

  // 6. The change it makes, then the response.
  bool bodyLeft = request.method == RequestMethod::Post;
  UploadOutcome upload;
  switch (decision.change) {
    case RouteChange::None:
      break;
    case RouteChange::DeleteSharedFile:
      unlink(decision.fileToDelete.c_str());  // a file that cannot be deleted stays; the share goes
      [[fallthrough]];
    case RouteChange::RemoveShare:
      store_.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(decision.shareNumber));
      store_.ReportShareRemoved(decision.shareNumber);
      break;
    case RouteChange::StoreUpload:
      connection.parkWhenBlocked = false;
      // A client that asked to wait is told to send its body; a refused upload gets its
      // answer without the go-ahead instead.
      if (request.expectsContinue) SendData(connection, kContinueHead);
      upload = ReceiveUpload(connection, request.contentLength, request.boundary, UploadFolder());
      bodyLeft = !upload.bodyConsumed;
      break;
    case RouteChange::SignOut:
      store_.ApplyAccountAction(request.accountNumber, AccountAction::Delete);
      break;
  }

  // A HEAD request gets the head a GET would get.
  const bool withBody = request.method != RequestMethod::Head;
  switch (decision.action) {
    case RequestAction::ListPage:
    case RequestAction::Logout:
      SendPage(connection, withBody ? BuildListPage(store_, request.accountNumber, listFacts_) : std::string(), withBody);
      break;
    case RequestAction::FileDownload: {
      FileResponse file;
      file.contentType = decision.contentType;
      file.disposition = decision.disposition;
      file.range = request.range;
      file.ifRange = request.ifRange;
      file.withBody = withBody;
      file.guarded = decision.guarded;
      file.beneath = decision.sendBeneath;
      if (!SendFile(connection, decision.fileToSend, file)) SendNotFound(connection);
      break;
    }
    case RequestAction::ZipDownload: {
      std::string fields;
      bool readable = !request.targetCut;
      if (request.method == RequestMethod::Post) {
        readable = request.contentLength >= 0 && request.contentLength <= static_cast<std::int64_t>(kZipFormBytes) &&
                   ReadBody(connection, static_cast<std::size_t>(request.contentLength), fields);
        bodyLeft = !readable;
      } else {
        std::size_t query = request.target.find('?');
        if (query != std::string::npos) fields = request.target.substr(query + 1);
      }
      std::vector<std::int32_t> numbers;
      if (!readable || !ParseZipFileList(fields, numbers)) {
        SendData(connection, kBadListAnswer);
        break;
      }
      std::vector<ZipEntry> entries = ZipEntriesFor(request, numbers, store_);
      // The archive is read and checksummed as it goes out, so its worker sends it.
      connection.parkWhenBlocked = false;
      SendZip(connection, entries, withBody);
      break;
    }
    case RequestAction::LogoutChallenge: {
      std::string response(kChallengeHead);
      if (withBody) response += BuildListPage(store_, request.accountNumber, listFacts_);
      SendData(connection, response);
      break;
    }
    case RequestAction::Authenticate:
      // Always the 401 with the challenge: a download tool must never save the sign-in
      // page as the file it asked for, and a browser shows the page when its prompt is
      // cancelled.
      SendAuthResponse(connection, store_, request.accountNumber, withBody);
      break;
    case RequestAction::NotFound:
      SendNotFound(connection);
      break;
    case RequestAction::FileUpload:
      // The usual redirect only when every file was stored; else what became of each.
      if (UploadFullyStored(upload)) {
        SendRedirectHome(connection, withBody);
      } else {
        SendData(connection, UploadAnswer(upload));
      }
      break;
    case RequestAction::RedirectHome:
      SendRedirectHome(connection, withBody);
      break;
  }

  // The uploaded files are shared once the client has its answer; the client is let go
  // before the wait for the disk.
  if (decision.change == RouteChange::StoreUpload) {
    for (const std::string& path : upload.storedPaths) {
      store_.ShareFile(path, ShareMode::Auth, ShareOrigin::Upload,
                       store_.VisitorLabel(request.clientAddressText));
    }
    if (upload.pending.Size() > 0 && !bodyLeft) open.transport->ShutdownSend();
    upload.pending.Settle();
  }

  open.readOutAfter = bodyLeft;
}

}  // namespace parvane::web
