// Every response of the web service: pages, files whole or in part, the not-found
// response, the sign-in response and the redirect to the list. HTTP/1.0: the end
// of a body is the end of the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/byte_ranges.h"
#include "web/connection.h"

namespace parvane {
class ShareStore;
}

namespace parvane::web {

inline constexpr std::string_view kPlainHead = "HTTP/1.0 200 OK\r\n\r\n";
inline constexpr std::string_view kNotFoundHead = "HTTP/1.0 404 Resource not found\r\n\r\n";
// The answer to a zip request whose list of files cannot be read.
inline constexpr std::string_view kBadListAnswer =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nNo list of files could be read: choose one or more files on the list page, then try again.\r\n";
inline constexpr std::string_view kChallengeHead =
    "HTTP/1.0 401 Unauthorized\r\n"
    "Server: WWW\r\n"
    "WWW-Authenticate: Basic realm=\"Please input your authentication information and press enter.\"\r\n"
    "Cache-control: no-cache\r\n"
    "\r\n";
// The interim go-ahead for a client that sent "Expect: 100-continue" with an upload.
inline constexpr std::string_view kContinueHead = "HTTP/1.1 100 Continue\r\n\r\n";
// The answer to an upload or a removal: the redirecting script, with a meta refresh
// beside it for a browser that runs no script, under a head that names the page HTML.
inline constexpr std::string_view kRedirectHomeHead = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
inline constexpr std::string_view kRedirectHomeBody =
    "<meta http-equiv=\"refresh\" content=\"0; url=/\">\r\n"
    "<script language=javascript>window.location='/';</script>\r\n";

// What a file response needs beside the file.
struct FileResponse {
  std::string_view contentType;
  std::string_view disposition;  // "inline" or "attachment"
  std::string_view range;        // the request's Range value, or ""
  std::string_view ifRange;      // the request's If-Range value, or ""
  bool withBody = true;          // false for HEAD: the same head, no body
  // Shown in the browser on the service's own origin: the file may load nothing else
  // and its type is never guessed from its bytes.
  bool guarded = false;
  // A folder `path` begins with: the file is opened without following a link out of it.
  std::string_view beneath;
};

bool SendData(Connection& connection, std::string_view data);
// The 200 head and the page as one text (the head alone without `withBody`).
bool SendPage(Connection& connection, std::string_view page, bool withBody = true);
// The file, whole (200), the one range asked for (206) or, for a range past its end,
// the 416 head; with its ETag and Last-Modified. False, with nothing sent, when the
// file cannot be opened as a regular file.
bool SendFile(Connection& connection, const std::string& path, const FileResponse& response);
bool SendNotFound(Connection& connection);
// The 401 head with the password challenge, then the sign-in page for the client's row
// (which a browser shows when its prompt is cancelled).
void SendAuthResponse(Connection& connection, ShareStore& store, std::int32_t accountNumber, bool withBody = true);
bool SendRedirectHome(Connection& connection, bool withBody = true);

// The Content-Disposition line (with its CR LF) for a file name: the name inside the
// quotes with '"' and '\' escaped and control characters replaced; a name that is not
// plain ASCII also as filename*=UTF-8''... (RFC 6266).
std::string DispositionLine(std::string_view disposition, std::string_view name);
// The head of a file response of a file of `size` bytes modified at the given moment,
// for the range decided.
std::string FileHead(const FileResponse& response, std::string_view name, std::int64_t size,
                     std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds, const ByteRange& range);

}  // namespace parvane::web
