// HandleConnection: read the head, identify the client, route, respond.
#include "web/connection_handler.h"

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
#include "web/upload_receiver.h"
#include "web/zip_response.h"

namespace parvane::web {
namespace {

// After a response that left request bytes unread, the connection is shut for sending
// and read out for at most this long (or this much), so that closing it does not reset
// the response away before the client has read it.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::size_t kLingerBytes = 4 << 20;
// A zip request's form: 10,000 numbers with their commas written as %2C fit.
constexpr std::size_t kZipFormBytes = 256 * 1024;

bool HasUnreadBytes(int fd) {
  char probe;
  return recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void LingerBeforeClose(Connection& connection) {
  shutdown(connection.fd, SHUT_WR);
  connection.broken = false;
  connection.headDeadline = Connection::Clock::now() + kLingerTime;
  char sink[16384];
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    ssize_t got = ReceiveSome(connection, sink, sizeof sink);
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

}  // namespace

void WebConnectionHandler::SetTimeouts(std::chrono::milliseconds head, std::chrono::milliseconds idle) {
  headMilliseconds_.store(head.count());
  idleMilliseconds_.store(idle.count());
}

void WebConnectionHandler::FinishJob(ConnectionJob& job) {
  if (job.socket >= 0) close(job.socket);
  job.socket = -1;
}

void WebConnectionHandler::HandleConnection(ConnectionJob& job) {
  Connection connection;
  connection.fd = job.socket;
  connection.idle = std::chrono::milliseconds(idleMilliseconds_.load());
  connection.headDeadline = Connection::Clock::now() + std::chrono::milliseconds(headMilliseconds_.load());

  // 1. The head; a connection that ends (or stalls) before it is complete gets nothing.
  std::string head;
  head.reserve(1024);
  if (!ReadRequestHead(connection, head)) return;
  connection.headDeadline = Connection::Clock::time_point::max();

  // 2. A request is in progress.
  store_.ReportRequestActivity(1);

  // 3. The request, with the peer's address.
  HttpRequest request;
  request.clientAddress = job.peer.sin_addr.s_addr;
  request.clientAddressText = CutBytes(AddressText(request.clientAddress), kAddressTextBytes);
  ParseRequestHead(head, request);

  // 4. Who the client is.
  IdentifyResult identity = store_.IdentifyClient(request.clientAddressText, request.userName, request.password);
  request.accountNumber = identity.accountno;
  request.authorised = identity.authorised;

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
      SendPage(connection, withBody ? BuildListPage(store_, request.accountNumber) : std::string(), withBody);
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
      SendZip(connection, entries, withBody);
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
    if (upload.pending.Size() > 0 && !bodyLeft) shutdown(connection.fd, SHUT_WR);
    upload.pending.Settle();
  }

  // 7. Done; FinishJob closes the connection.
  store_.ReportRequestActivity(0);
  if (!connection.broken && (bodyLeft || HasUnreadBytes(connection.fd))) LingerBeforeClose(connection);
}

}  // namespace parvane::web
