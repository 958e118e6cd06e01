// The parsed request of one connection, and the pure parts of the request reader:
// the head parser and the Basic credentials' decoder. No sockets here, so both can be
// tested in tables and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parvane::web {

// Capacities of the request's text fields; longer values are cut to fit.
inline constexpr std::size_t kTargetBytes = 256;         // GET target as sent
inline constexpr std::size_t kPostTargetBytes = 255;     // POST target as sent
inline constexpr std::size_t kFileToSendBytes = 1024;    // local path of a file to send
inline constexpr std::size_t kContentTypeBytes = 64;     // Content-Type of a file to send
inline constexpr std::size_t kDispositionBytes = 32;     // "inline" or "attachment"
inline constexpr std::size_t kAddressTextBytes = 64;     // dotted client address
inline constexpr std::size_t kUserNameBytes = 255;       // from the Authorization header
inline constexpr std::size_t kPasswordBytes = 63;        // from the Authorization header
inline constexpr std::size_t kBoundaryBytes = 255;       // multipart boundary
inline constexpr std::size_t kCredentialsTextBytes = 1024;  // encoded Basic credentials looked at
inline constexpr std::size_t kOriginFieldBytes = 255;    // Host, Origin, Referer, Sec-Fetch-Site
inline constexpr std::size_t kRangeFieldBytes = 255;     // Range and If-Range; longer ones are not used
// The request head lives in one buffer of this size per request.
inline constexpr std::size_t kHeadBufferBytes = 65536;

// The user name the list page's script signs out with: the browser keeps it in place of
// the friend's credentials, and the service takes it for no credentials at all.
inline constexpr std::string_view kSignedOutUser = "-signed-out-";

// HEAD is routed as GET and answered with the same head, without the body.
enum class RequestMethod : std::int32_t { None = -1, Get = 0, Post = 1, Head = 2 };

struct HttpRequest {
  RequestMethod method = RequestMethod::None;
  std::string target;  // path and query as sent, not percent-decoded
  bool targetCut = false;  // the target was longer than its capacity
  std::int32_t accountNumber = -1;
  std::int32_t fileNumber = -1;
  std::uint32_t clientAddress = 0;  // network byte order
  std::string clientAddressText;
  std::string userName;
  std::string password;
  bool signedOut = false;  // the credentials were kSignedOutUser's, and are cleared
  bool authorised = false;
  // The log-in was refused without a check (the address is backed off after failed log-ins).
  bool loginRefused = false;
  std::int64_t contentLength = 0;
  // The Range and If-Range values, blanks trimmed; "" when not sent or too long.
  std::string range;
  std::string ifRange;
  std::string boundary;
  // Where the request comes from, for refusing cross-site changes; "" when not sent.
  std::string host;
  std::string origin;
  std::string referer;
  std::string secFetchSite;
  // "Expect: 100-continue": the client waits for a go-ahead before it sends its body.
  bool expectsContinue = false;
};

// Fills method, target, file number, credentials, range, boundary, content
// length and the four origin fields from the head text (lines ended by CR LF).
void ParseRequestHead(std::string_view head, HttpRequest& request);

// Decodes standard Base64 (RFC 4648) into `out`; the number of bytes decoded, or -1
// for malformed input. Stops after a group at the end of the text, a CR or LF, or
// after a group with padding.
int DecodeBase64(std::string_view text, std::string& out);

// The first `maxBytes` bytes of the text.
inline std::string CutBytes(std::string_view text, std::size_t maxBytes) {
  return std::string(text.substr(0, maxBytes));
}

// The text without the blanks and tabs at its two ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace parvane::web
