// The head parser and the Base64 decoder of the request reader.
#include <algorithm>
#include <climits>
#include <limits>

#include "base/base.h"
#include "web/http_request.h"

namespace parvane::web {
namespace {

// strtol-style: leading blanks, an optional sign, then digits; saturates instead of
// overflowing. No digits give 0.
std::int64_t SignedNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tests before multiplying, so the product cannot overflow. With 922337203685477580 read so
    // far, a 7 still fits and gives exactly kMax, while an 8 saturates.
    if (value > (kMax - digit) / 10) {
      value = kMax;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      }
      break;
    }
    value = value * 10 + digit;
  }
  // `value` is at most kMax, so negating it cannot overflow; the smallest result is -kMax.
  return negative ? -value : value;
}

// The leading digits of the text as a file number; saturates at the largest number.
std::int32_t LeadingDigits(std::string_view text) {
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // The 64-bit `value` has room for INT32_MAX * 10 + 9 before the cap is applied. "12ab" gives
    // 12, and text without a leading digit gives 0.
    value = std::min<std::int64_t>(value * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<std::int32_t>(value);
}

std::string CutAtBlank(std::string text) {
  std::size_t blank = text.find(' ');
  if (blank != std::string::npos) text.resize(blank);
  return text;
}

void ParseFileNumber(const std::string& target, HttpRequest& request) {
  std::size_t at = target.find("?file=");
  // Both markers are six bytes long, which the offset below relies on. "&file=" is looked for only
  // when there is no "?file=".
  if (at == std::string::npos) at = target.find("&file=");
  if (at == std::string::npos) return;
  std::string_view rest = std::string_view(target).substr(at + 6);
  // With nothing after the marker fileNumber keeps its earlier value, whereas "?file=x" sets it to
  // 0.
  if (rest.empty()) return;
  request.fileNumber = LeadingDigits(rest);
}

void ParseTarget(std::string_view rest, HttpRequest& request) {
  request.target = CutAtBlank(CutBytes(rest, kTargetBytes));
  // Measured on the uncut text up to its first blank, since request.target no longer shows that it
  // was longer. The file number is read from the cut target and may have lost digits when this is
  // set.
  request.targetCut = rest.substr(0, rest.find(' ')).size() > kTargetBytes;
  ParseFileNumber(request.target, request);
}

// The caller must have checked that the line contains "Basic ": otherwise `at` is npos and at + 6
// wraps round to 5.
void ParseCredentials(std::string_view line, HttpRequest& request) {
  std::size_t at = line.find("Basic ");
  std::string_view encoded = line.substr(at + 6, kCredentialsTextBytes);
  std::string decoded;
  // Failed decoding leaves the user name as it was, so a later Authorization line is still tried.
  if (DecodeBase64(encoded, decoded) < 0) return;
  // The decoded text is a text: a zero byte ends it.
  std::size_t zero = decoded.find('\0');
  if (zero != std::string::npos) decoded.resize(zero);
  // The first colon divides, so a password may contain colons: "a:b:c" gives user "a" and password
  // "b:c".
  std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    request.userName = CutBytes(decoded, kUserNameBytes);
    request.password.clear();
    return;
  }
  request.userName = CutBytes(std::string_view(decoded).substr(0, colon), kUserNameBytes);
  request.password = CutBytes(std::string_view(decoded).substr(colon + 1), kPasswordBytes);
  // This name stands for no user but reports a sign-out, so no credentials are kept from it.
  if (request.userName == kSignedOutUser) {
    request.userName.clear();
    request.password.clear();
    request.signedOut = true;
  }
}

// The value of a header line whose name (with its colon) is `name`, blanks trimmed.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value) {
  if (!StartsWithNoCase(line, name)) return false;
  value = CutBytes(TrimBlanks(line.substr(name.size())), kOriginFieldBytes);
  return true;
}

// The value of a Range or If-Range line; "" when it is longer than any one range
// needs, so a cut value is never taken for another range.
std::string RangeField(std::string_view line, std::string_view name) {
  std::string_view rest = TrimBlanks(line.substr(name.size()));
  if (rest.size() > kRangeFieldBytes) return {};
  return std::string(rest);
}

// Called for each line of the head. Most fields are filled only while they still hold their empty
// value, so the first line that gives a value wins and later repeats are ignored.
void ParseLine(std::string_view line, HttpRequest& request) {
  if (request.method == RequestMethod::None && StartsWithNoCase(line, "GET ")) {
    request.method = RequestMethod::Get;
    ParseTarget(line.substr(4), request);
  }
  if (request.method == RequestMethod::None && StartsWithNoCase(line, "HEAD ")) {
    request.method = RequestMethod::Head;
    ParseTarget(line.substr(5), request);
  }
  if (request.method == RequestMethod::None && StartsWithNoCase(line, "POST ")) {
    // A POST target has its own size limit; neither targetCut nor the file number is set for it.
    request.method = RequestMethod::Post;
    request.target = CutAtBlank(CutBytes(line.substr(5), kPostTargetBytes));
  }
  if (request.userName.empty() && StartsWithNoCase(line, "Authorization: ") &&
      line.find("Basic ") != std::string_view::npos) {
    ParseCredentials(line, request);
  }
  if (request.range.empty() && StartsWithNoCase(line, "Range:")) request.range = RangeField(line, "Range:");
  if (request.ifRange.empty() && StartsWithNoCase(line, "If-Range:")) request.ifRange = RangeField(line, "If-Range:");
  constexpr std::string_view kMultipart = "Content-Type: multipart/form-data; boundary=";
  if (request.boundary.empty() && StartsWithNoCase(line, kMultipart)) {
    request.boundary = CutBytes(line.substr(kMultipart.size()), kBoundaryBytes);
  }
  constexpr std::string_view kLength = "Content-Length: ";
  // Zero doubles as "not set yet", so a line giving 0 does not keep a later one from being used.
  if (request.contentLength == 0 && StartsWithNoCase(line, kLength)) {
    request.contentLength = SignedNumber(line.substr(kLength.size()));
  }
  // Shared by the checks below; HeaderValue writes it only when the name matches, so no check sees
  // another header's value.
  std::string value;
  if (request.host.empty() && HeaderValue(line, "Host:", value)) request.host = value;
  if (request.origin.empty() && HeaderValue(line, "Origin:", value)) request.origin = value;
  if (request.referer.empty() && HeaderValue(line, "Referer:", value)) request.referer = value;
  if (request.secFetchSite.empty() && HeaderValue(line, "Sec-Fetch-Site:", value)) {
    request.secFetchSite = value;
  }
  // RFC 9110, section 10.1.1: only an HTTP/1.1 client may wait for 100 (Continue).
  if (HeaderValue(line, "Expect:", value) && StartsWithNoCase(value, "100-continue")) {
    request.expectsContinue = true;
  }
}

// '=' and the zero that stands for the end of the text give -1 too; DecodeBase64 handles '='
// before it asks.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void ParseRequestHead(std::string_view head, HttpRequest& request) {
  while (!head.empty()) {
    std::size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    ParseLine(line, request);
    // The last line may lack its CR LF. Going on would wrap end + 2 round to 1 and parse the rest
    // again.
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
}

// Decodes groups of four characters and returns the number of bytes, or -1 with `out` empty.
// "YTpi" has the values 24, 19, 41 and 34, which join to the 24 bits of "a:b".
int DecodeBase64(std::string_view text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  // Past the end of the text reads as the text's terminating zero.
  auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  if (at(0) == '+' && at(1) == ' ') i = 2;
  if (at(i) == '\r') return 0;
  for (;;) {
    int a = Base64Value(at(i));
    int b = Base64Value(at(i + 1));
    char c3 = at(i + 2);
    char c4 = at(i + 3);
    int c = c3 == '=' ? 0 : Base64Value(c3);
    int d = c4 == '=' ? 0 : Base64Value(c4);
    // Text that ends inside a group fails here, as does empty text, because the zero read past the
    // end has no value. Bytes from earlier groups are discarded as well.
    if (a < 0 || b < 0 || c < 0 || d < 0) {
      out.clear();
      return -1;
    }
    unsigned group = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12) |
                     (static_cast<unsigned>(c) << 6) | static_cast<unsigned>(d);
    out.push_back(static_cast<char>((group >> 16) & 0xff));
    // Padding shortens the group: "YQ==" yields the single byte "a".
    if (c3 != '=') {
      out.push_back(static_cast<char>((group >> 8) & 0xff));
      if (c4 != '=') out.push_back(static_cast<char>(group & 0xff));
    }
    i += 4;
    bool padded = c3 == '=' || c4 == '=';
    char next = at(i);
    // Padding ends the decoding whatever follows it. After a full group any other character must
    // start a new group, so a blank there makes the whole text fail.
    if (padded || next == '\0' || next == '\n' || next == '\r') break;
  }
  return static_cast<int>(out.size());
}

}  // namespace parvane::web
