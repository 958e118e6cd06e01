// RouteRequest: one ordered chain, the first step that decides ends it.
#include "web/routes.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base.h"
#include "common/common.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "web/target_path.h"

namespace parvane::web {
namespace {

// The target equals the literal or is a leading part of it, ignoring letter case, so
// an empty target is "/" and "/index" is "/index.htm".
bool MatchesWhole(const std::string& target, std::string_view literal) {
  return target.size() <= literal.size() && StartsWithNoCase(literal, target);
}

bool BeginsWith(const std::string& target, std::string_view literal) {
  return StartsWithNoCase(target, literal);
}

void PrepareFile(RouteDecision& decision, const std::string& path, std::string_view contentType,
                 std::string_view disposition, std::string beneath = {}) {
  decision.fileToSend = CutBytes(path, kFileToSendBytes);
  decision.sendBeneath = std::move(beneath);
  decision.contentType = CutBytes(contentType, kContentTypeBytes);
  decision.disposition = CutBytes(disposition, kDispositionBytes);
  decision.action = RequestAction::FileDownload;
}

// "host:port" of an authority, with the scheme's default port when none is given.
std::string HostAndPort(std::string_view authority, std::string_view defaultPort) {
  std::string lower = LowerAscii(authority);
  std::size_t bracket = lower.rfind(']');
  std::size_t colon = lower.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    lower += ':';
    lower += defaultPort;
  }
  return lower;
}

// "host:port" of an Origin or Referer value ("scheme://authority[/...]"); "" when it
// names no http or https site (for example "null").
std::string OriginHostAndPort(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string name = LowerAscii(url.substr(0, scheme));
  std::string_view defaultPort;
  if (name == "http") {
    defaultPort = "80";
  } else if (name == "https") {
    defaultPort = "443";
  } else {
    return {};
  }
  std::string_view rest = url.substr(scheme + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return HostAndPort(authority, defaultPort);
}

bool FromOtherSite(const std::string& url, const std::string& host) {
  if (url.empty()) return false;
  if (host.empty()) return true;
  return OriginHostAndPort(url) != HostAndPort(host, "80");
}

// The types a browser shows by itself, by extension; anything else is downloaded.
constexpr std::pair<std::string_view, std::string_view> kShownTypes[] = {
    {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"png", "image/png"},   {"gif", "image/gif"},
    {"webp", "image/webp"},   {"bmp", "image/bmp"},   {"avif", "image/avif"}, {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},     {"webm", "video/webm"}, {"ogv", "video/ogg"},   {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},    {"m4a", "audio/mp4"},   {"aac", "audio/aac"},   {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},     {"opus", "audio/ogg"},  {"wav", "audio/wav"},   {"flac", "audio/flac"},
    {"pdf", "application/pdf"},
    // Text on this system is UTF-8.
    {"txt", "text/plain; charset=utf-8"}, {"log", "text/plain; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},  {"csv", "text/plain; charset=utf-8"},
};

std::string_view ShownTypeFor(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  const std::string extension = LowerAscii(path.substr(dot + 1));
  for (const auto& [known, type] : kShownTypes) {
    if (known == extension) return type;
  }
  return {};
}

}  // namespace

bool MayDownload(const HttpRequest& request, const SharedFileRecord& share, ShareStore& store) {
  // A free share is allowed to everyone: the share just read says so already.
  return request.authorised || share.sharemode == ShareMode::Free || store.IsPathAllowed(request.accountNumber, share.filepath);
}

std::vector<ZipEntry> ZipEntriesFor(const HttpRequest& request, const std::vector<std::int32_t>& numbers,
                                    ShareStore& store) {
  std::vector<ZipEntry> entries;
  entries.reserve(numbers.size());
  for (std::int32_t number : numbers) {
    SharedFileRecord share;
    // A share the client may not have, or one that is gone, is left out of the zip.
    if (!store.GetShare(number, share) || !MayDownload(request, share, store)) continue;
    struct stat facts {};
    if (stat(share.filepath.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) continue;
    ZipEntry entry;
    entry.name = SafeEntryName(FileNameOf(share.filepath));
    entry.path = share.filepath;
    entry.size = facts.st_size;
    entry.modified = facts.st_mtim.tv_sec;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool IsKnownHost(std::string_view host) {
  if (host.empty()) return true;
  // The name without its port: "[v6]:port", "name:port".
  std::string name;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    const std::string inside(host.substr(1, close - 1));
    in6_addr v6{};
    return inet_pton(AF_INET6, inside.c_str(), &v6) == 1;
  }
  name = LowerAscii(host.substr(0, host.find(':')));
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
  if (name == "localhost") return true;
  char own[256] = {};
  if (gethostname(own, sizeof own - 1) == 0 && own[0] != '\0') {
    const std::string ownName = LowerAscii(own);
    if (name == ownName || name == ownName + ".local") return true;
  }
  const std::string listed = LowerAscii(SettingsFile::Read(Setting::HostNames));
  std::size_t start = 0;
  while (start < listed.size()) {
    const std::size_t end = std::min(listed.find_first_of(", ;\t", start), listed.size());
    std::string_view entry = std::string_view(listed).substr(start, end - start);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (!entry.empty() && entry == name) return true;
    start = end + 1;
  }
  return false;
}

bool IsCrossSite(const HttpRequest& request) {
  std::string fetchSite = LowerAscii(request.secFetchSite);
  if (fetchSite == "cross-site" || fetchSite == "same-site") return true;
  return FromOtherSite(request.origin, request.host) || FromOtherSite(request.referer, request.host);
}

RouteDecision RouteRequest(const HttpRequest& request, ShareStore& store, const std::string& programFolder) {
  const std::string& target = request.target;
  // HEAD asks what GET would get, so it takes the same way.
  const bool get = request.method == RequestMethod::Get || request.method == RequestMethod::Head;
  const bool post = request.method == RequestMethod::Post;

  // 1. Whatever no later step decides is asked to sign in.
  RouteDecision decision;
  decision.action = RequestAction::Authenticate;
  // A refused log-in is asked again, whatever it asks for.
  if (request.loginRefused) return decision;

  // 2. The list page.
  if (get && MatchesWhole(target, "/")) {
    decision.action = RequestAction::ListPage;
    return decision;
  }

  // 3. The sign-in entry.
  if (get && MatchesWhole(target, "/index.htm")) {
    decision.action = request.authorised ? RequestAction::ListPage : RequestAction::Authenticate;
    return decision;
  }

  // 4. A share by number, sent as a download; 4a, under the same rule, shown in the
  // browser. A type a browser would run as a page (HTML, SVG) is never shown on the
  // service's origin: it is a download.
  const bool view = get && BeginsWith(target, "/view.htm");
  if (view || (get && BeginsWith(target, "/download.htm"))) {
    SharedFileRecord share;
    if (!store.GetShare(request.fileNumber, share)) {
      decision.action = RequestAction::NotFound;
    } else if (MayDownload(request, share, store)) {
      const std::string_view type = view ? ShownTypeFor(share.filepath) : std::string_view();
      if (type.empty()) {
        PrepareFile(decision, share.filepath, "application/octet-stream", "attachment");
      } else {
        PrepareFile(decision, share.filepath, type, "inline");
        decision.guarded = true;
      }
    }
    return decision;
  }

  // 4b. Several shares as one zip; which of them the client gets is decided share by
  // share (ZipEntriesFor) once the list is read, from the query or the form body.
  if ((get || post) && BeginsWith(target, "/zip.htm")) {
    decision.action = RequestAction::ZipDownload;
    return decision;
  }

  // 5. Removals and uploads change the user's files: a browser made to send them from
  // another site's page is refused before any right is looked at.
  // HEAD changes nothing.
  const bool removal = request.method == RequestMethod::Get &&
                       (BeginsWith(target, "/remove.htm") || BeginsWith(target, "/delete.htm"));
  if ((removal || post) && IsCrossSite(request)) return decision;

  AccountRecord row;
  const bool haveRow = (removal || post) && request.authorised && store.GetAccount(request.accountNumber, row);

  // 6. Remove a share, or delete its file as well. The share's rows go and the removal
  // is reported whether or not a share has the number.
  if (removal && haveRow && row.allowdelete) {
    decision.change = RouteChange::RemoveShare;
    decision.shareNumber = request.fileNumber;
    SharedFileRecord share;
    if (BeginsWith(target, "/delete.htm") && store.GetShare(request.fileNumber, share)) {
      decision.change = RouteChange::DeleteSharedFile;
      decision.fileToDelete = share.filepath;
    }
    decision.action = RequestAction::RedirectHome;
    return decision;
  }

  // 7. An upload.
  if (post && haveRow && row.allowupload && BeginsWith(target, "/")) {
    decision.action = RequestAction::FileUpload;
    decision.change = RouteChange::StoreUpload;
    return decision;
  }

  // 8. Every other method, and uploads without the right.
  if (!get) return decision;

  // 9. The site's icon.
  if (BeginsWith(target, "/favicon.ico")) {
    std::string path = ProgramFile("favicon.ico", "images");
    PrepareFile(decision, path, ContentTypeFor(path), "inline", ProgramFile("images"));
    return decision;
  }

  // 10. Signing out. A browser keeps sending the credentials it holds until a 401 makes
  // it drop them; the page's script then has it hold the sign-out mark instead, which
  // is answered with the visitor's page.
  if (BeginsWith(target, "/logout.htm")) {
    decision.action = request.signedOut ? RequestAction::Logout : RequestAction::LogoutChallenge;
    // A client served without identification (see IsKnownHost) has no row to remove.
    decision.change = request.accountNumber >= 0 ? RouteChange::SignOut : RouteChange::None;
    return decision;
  }

  // 11. The pictures of the pages, free to everyone.
  std::string path;
  if (BeginsWith(target, "/images/") || BeginsWith(target, "/icons/")) {
    if (!ProgramPathForTarget(programFolder, target, path)) {
      decision.action = RequestAction::NotFound;
      return decision;
    }
    // The folder as the target names it ("images" or "icons", in its own letter case).
    const std::string folder = programFolder + std::string(target.substr(0, target.find('/', 1)));
    PrepareFile(decision, path, ContentTypeFor(path), "inline", folder);
    return decision;
  }

  // 12. Any other file below the program folder, when it is shared with this client.
  if (ProgramPathForTarget(programFolder, target, path) && store.IsPathAllowed(request.accountNumber, path)) {
    PrepareFile(decision, path, ContentTypeFor(path), "attachment");
  }
  return decision;
}

}  // namespace parvane::web
