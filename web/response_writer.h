// Every response of the web service: pages, files whole or from an offset, the
// not-found response, the sign-in response and the redirect script. HTTP/1.0: the end
// of a body is the end of the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/connection.h"

namespace parvane {
class ShareStore;
}

namespace parvane::web {

inline constexpr std::string_view kPlainHead = "HTTP/1.0 200 OK\r\n\r\n";
inline constexpr std::string_view kNotFoundHead = "HTTP/1.0 404 Resource not found\r\n\r\n";
inline constexpr std::string_view kChallengeHead =
    "HTTP/1.0 401 Unauthorized\r\n"
    "Server: WWW\r\n"
    "WWW-Authenticate: Basic realm=\"Please input your authentication information and press enter.\"\r\n"
    "Cache-control: no-cache\r\n"
    "\r\n";
// The interim go-ahead for a client that sent "Expect: 100-continue" with an upload.
inline constexpr std::string_view kContinueHead = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::string_view kRedirectHomeBody =
    "<script language=javascript>window.location='/';</script>\r\n";

bool SendData(Connection& connection, std::string_view data);
// The 200 head and the page as one text.
bool SendPage(Connection& connection, std::string_view page);
// The file from `rangeStart` (lowered to its size, raised to 0) to its end, with the
// 200 head from its first byte, else the 206 head. False, with nothing sent, when the
// file cannot be opened as a regular file.
bool SendFile(Connection& connection, const std::string& path, std::string_view contentType,
              std::string_view disposition, std::int64_t rangeStart);
bool SendNotFound(Connection& connection);
// The sign-in page for the client's row, after the 401 head when `challenge`, else
// after the plain 200 head.
void SendAuthResponse(Connection& connection, ShareStore& store, std::int32_t accountNumber, bool challenge);
bool SendRedirectHome(Connection& connection);

// The Content-Disposition line (with its CR LF) for a file name: the name inside the
// quotes with '"' and '\' escaped and control characters replaced; a name that is not
// plain ASCII also as filename*=UTF-8''... (RFC 6266).
std::string DispositionLine(std::string_view disposition, std::string_view name);
// The head of a file response of `size` bytes from `start`.
std::string FileHead(std::string_view contentType, std::string_view disposition, std::string_view name,
                     std::int64_t size, std::int64_t start);

}  // namespace parvane::web
