// The running service over real sockets: every route for every kind of client, the
// exact bytes of the heads, ranges, the sign-in response, logout, silence, requests
// made from other sites, and the port fallback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "settings/settings_file.h"
#include "web/response_writer.h"
#include "web/routes.h"
#include "web_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

// Status line and empty line, with no field between them. Tests compare it with the head of a
// page, put it before an expected page body, or take it as the whole answer when no page could be
// made from the template.
const std::string kPlain = "HTTP/1.0 200 OK\r\n\r\n";
// Answer to a change that was accepted (remove, delete, upload). It is a 200 whose body leads back
// to "/" twice, by meta refresh and by script, not a 3xx status, so tests that check it compare
// the whole response and not just the status line.
const std::string kRedirect =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=\"refresh\" content=\"0; url=/\">\r\n"
    "<script language=javascript>window.location='/';</script>\r\n";

// One client as the service sees it: the loopback address it connects from plus an optional
// credentials line. The three flags repeat what SetUp stores for that client, so a change to
// either one has to be made in both.
struct ClientKind {
  const char* name;
  const char* address;
  // Carries its own "\r\n", because the tests paste it straight between other header lines;
  // without the line end it would swallow the next header.
  std::string authorization;  // a header line, or ""
  bool authorised, upload, remove;
};

// Gives every test here the same five clients, so one loop over kinds_ covers each way of being
// recognised, with and without rights.
class RoutesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    AddAccount(AuthMode::ByAddress, "127.0.0.11", "", "", true, true);
    AddAccount(AuthMode::ByAddress, "127.0.0.12", "", "", false, false);
    AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, true);
    AddAccount(AuthMode::ByPassword, "", "bob", "pw2", false, false);
  }

  // Must agree with the accounts of SetUp. "Anna" is sent although the account is called "anna":
  // the tests expect full rights for it, so user names have to match without regard to case. Other
  // tests pick entries by index (1 is the address with all rights, 3 the password with all
  // rights), so the order matters.
  const std::vector<ClientKind> kinds_ = {
      {"no rights", "127.0.0.10", "", false, false, false},
      {"address, all rights", "127.0.0.11", "", true, true, true},
      {"address, no rights", "127.0.0.12", "", true, false, false},
      {"password, all rights", "127.0.0.13", "Authorization: Basic " + Base64("Anna:secret") + "\r\n", true, true,
       true},
      {"password, no rights", "127.0.0.14", "Authorization: Basic " + Base64("bob:pw2") + "\r\n", true, false,
       false},
  };

  // Sends one file the way a browser form does and returns the raw response. The extra text goes
  // in among the headers, so each line in it has to end in "\r\n".
  std::string Upload(const ClientKind& kind, const std::string& name, const std::string& data,
                     const std::string& extra = "") {
    // The "\r\n" before the closing "--XyZ--" belongs to the delimiter and not to the file. That
    // is why a test that sends "uploaded data" expects exactly those 13 bytes on disk.
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZ--\r\n";
    // Content-Length is counted from the finished body, so a change to the multipart text needs no
    // second edit. Host names the real address and port, which gives the cross-site check
    // something to compare an Origin or Referer line with.
    return Exchange(port_,
                    "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + kind.authorization +
                        extra + "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    kind.address);
  }
};

TEST_F(RoutesTest, EveryRouteForEveryKindOfClient) {
  std::int32_t freeShare = Share(MakeFile("files/free.txt", "free-bytes"), ShareMode::Free);
  std::int32_t authShare = Share(MakeFile("files/auth.txt", "auth-bytes"), ShareMode::Auth);
  fs::create_directories(UploadFolder());
  std::string uploaded = MakeFile("Upload/report.txt", "uploaded-bytes");
  // The file is also entered in the store as an uploaded share, under the same path that the
  // "/Upload/report.txt" rows ask for; those rows expect a signed-in client to get its bytes.
  ASSERT_TRUE(store_.ShareFile(uploaded, ShareMode::Auth, ShareOrigin::Upload, "Guest(1.2.3.4)"));

  // What a route may answer, each mapped to a status line or to exact bytes by the switch below.
  enum Expect { kOk, kChallenge, kNotFound, kRedirected };
  struct Route {
    const char* name;
    std::string target;
    Expect unauthorised;  // for the client without rights
    Expect authorised;    // for authorised clients (rights aside)
    // When set, the response must also be an attachment, so the rows for pages and pictures leave
    // it empty and have their status checked alone.
    std::string body;     // expected body of a 200 file response, or ""
  };
  // Rows that look alike differ on purpose. "/index.htm" matches in any letter case but not with a
  // query, while the path of an uploaded file is case sensitive. A miss under /images/ or /icons/
  // is a 404, but any other unmatched path here asks for sign-in, even from a client already
  // recognised. "/logout.htm" challenges everyone.
  const std::vector<Route> routes = {
      {"list page", "/", kOk, kOk, ""},
      {"empty target", "", kOk, kOk, ""},
      {"sign-in entry", "/index.htm", kChallenge, kOk, ""},
      {"sign-in entry, other case", "/INDEX.HTM", kChallenge, kOk, ""},
      {"sign-in entry with a query", "/index.htm?x=1", kChallenge, kChallenge, ""},
      {"free share", "/download.htm?file=" + std::to_string(freeShare), kOk, kOk, "free-bytes"},
      {"auth share", "/download.htm?file=" + std::to_string(authShare), kChallenge, kOk, "auth-bytes"},
      {"no such share", "/download.htm?file=99999", kNotFound, kNotFound, ""},
      {"picture", "/images/type_share.png", kOk, kOk, ""},
      {"icon", "/icons/aaa.gif", kOk, kOk, ""},
      {"missing picture", "/images/none.gif", kNotFound, kNotFound, ""},
      {"picture with a query", "/images/type_share.png?x=1", kNotFound, kNotFound, ""},
      {"climbing out of the pictures", "/images/../parvane.dbi", kNotFound, kNotFound, ""},
      {"climbing with backslashes", "/icons/..\\parvane.dbi", kNotFound, kNotFound, ""},
      {"site icon", "/favicon.ico", kOk, kOk, ""},
      {"unshared program file", "/parvane.dbi", kChallenge, kChallenge, ""},
      {"climbing out of the program folder", "/../etc/passwd", kChallenge, kChallenge, ""},
      {"uploaded file by path", "/Upload/report.txt", kChallenge, kOk, "uploaded-bytes"},
      {"uploaded file in other case", "/upload/report.txt", kChallenge, kChallenge, ""},
      {"signing out", "/logout.htm", kChallenge, kChallenge, ""},
  };
  for (const ClientKind& kind : kinds_) {
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(kind.name) + ": " + route.name);
      ForgetVisitors();  // each request is a client's first, so a sign-in is a challenge
      std::string response = Get(port_, route.target, kind.address, kind.authorization);
      // Upload and remove rights play no part here: a client that is recognised but has neither
      // right must still get everything in the authorised column.
      Expect expect = kind.authorised ? route.authorised : route.unauthorised;
      switch (expect) {
        case kOk:
          EXPECT_EQ(StatusLine(response), "HTTP/1.0 200 OK");
          if (!route.body.empty()) {
            EXPECT_EQ(Body(response), route.body);
            EXPECT_NE(response.find("Content-Disposition: attachment;"), std::string::npos);
          }
          break;
        case kChallenge:
          EXPECT_EQ(StatusLine(response), "HTTP/1.0 401 Unauthorized");
          break;
        case kNotFound:
          // The whole response is compared, so a 404 has to stay without a body and without
          // further header lines.
          EXPECT_EQ(response, "HTTP/1.0 404 Resource not found\r\n\r\n");
          break;
        case kRedirected:
          EXPECT_EQ(response, kRedirect);
          break;
      }
    }
    // HEAD gets the head GET gets, without the body; another method is asked to sign in.
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(kind.name) + ": HEAD " + route.name);
      ForgetVisitors();
      // Visitors are forgotten before the GET and again before the HEAD, so both are a first
      // request. Otherwise the second could be answered from the state the first left behind, and
      // the heads could differ for that reason.
      std::string full = Get(port_, route.target, kind.address, kind.authorization);
      ForgetVisitors();
      EXPECT_EQ(Exchange(port_, "HEAD " + route.target + " HTTP/1.0\r\n" + kind.authorization + "\r\n", kind.address),
                Head(full));
    }
    ForgetVisitors();
    // PUT is challenged for all five clients, including those whose credentials give them every
    // right.
    EXPECT_EQ(StatusLine(Exchange(port_, "PUT / HTTP/1.0\r\n" + kind.authorization + "\r\n", kind.address)),
              "HTTP/1.0 401 Unauthorized");
  }
}

TEST_F(RoutesTest, RemovalsAndUploadsNeedTheirRights) {
  fs::create_directories(UploadFolder());
  // One counter serves both kinds of file name, so no two passes share a file: the first client
  // uses doomed1, doomed2 and sent3, the next doomed4, doomed5 and sent6. A file left by one
  // client can't be mistaken for the work of another.
  int n = 0;
  for (const ClientKind& kind : kinds_) {
    SCOPED_TRACE(kind.name);
    for (const char* route : {"/remove.htm", "/delete.htm"}) {
      SCOPED_TRACE(route);
      std::string path = MakeFile("files/doomed" + std::to_string(++n) + ".txt");
      // Shared as Free, so that the remove right alone decides the outcome and not whether the
      // client may download the file.
      std::int32_t share = Share(path, ShareMode::Free);
      // The observer keeps counting through the whole test, so the check is on the difference. The
      // count is read right after the response, which means the service has to report the removal
      // before the client sees the end of its answer.
      int removedBefore = observer_->sharesRemoved.load();
      ForgetVisitors();
      std::string response = Get(port_, std::string(route) + "?file=" + std::to_string(share), kind.address,
                                 kind.authorization);
      SharedFileRecord record;
      if (kind.remove) {
        EXPECT_EQ(response, kRedirect);
        EXPECT_FALSE(store_.GetShare(share, record));
        // The two routes part here: both drop the share record, but /remove.htm leaves the file on
        // disk while /delete.htm deletes it too.
        EXPECT_EQ(fs::exists(path), std::string(route) == "/remove.htm");
        EXPECT_EQ(observer_->sharesRemoved.load(), removedBefore + 1);
      } else {
        EXPECT_EQ(StatusLine(response), "HTTP/1.0 401 Unauthorized");
        EXPECT_TRUE(store_.GetShare(share, record));
        EXPECT_TRUE(fs::exists(path));
      }
    }
    ForgetVisitors();
    std::string name = "sent" + std::to_string(++n) + ".bin";
    std::string response = Upload(kind, name, "uploaded data");
    std::string target = UploadFolder() + "/" + name;
    if (kind.upload) {
      EXPECT_EQ(response, kRedirect);
      EXPECT_EQ(folder_.ReadFile("Upload/" + name), "uploaded data");
      SharedFileRecord record;
      // ASSERT and not EXPECT, because the next two checks read a record that is only filled in
      // when the share was found.
      ASSERT_TRUE(store_.FindShareByPath(target, record));
      // An upload becomes a share at once, in Auth mode, so a client without rights can't fetch
      // what somebody else has just sent.
      EXPECT_EQ(record.sharemode, ShareMode::Auth);
      EXPECT_EQ(record.isupload, 1);
    } else {
      EXPECT_EQ(StatusLine(response), "HTTP/1.0 401 Unauthorized");
      // A refused upload must leave nothing under its final name, even though the client sent the
      // whole body along with the request.
      EXPECT_FALSE(fs::exists(target));
    }
  }
  // A removal of a number that names no share still redirects and reports.
  ForgetVisitors();
  int removedBefore = observer_->sharesRemoved.load();
  EXPECT_EQ(Get(port_, "/remove.htm?file=424242", "127.0.0.11"), kRedirect);
  EXPECT_EQ(observer_->sharesRemoved.load(), removedBefore + 1);
}

TEST_F(RoutesTest, ChangesSentFromOtherSitesAreRefused) {
  // Valid credentials with all rights, so a refusal in this test can only come from the origin
  // lines.
  const ClientKind& friendKind = kinds_[3];  // password, all rights
  const std::string site = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* name;
    std::string lines;
    bool refused;
  };
  const Case cases[] = {
      {"no origin headers (curl)", "", false},
      {"same origin", "Origin: http://" + site + "\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"referer of the page", "Referer: http://" + site + "/\r\n", false},
      {"host in other case", "Origin: http://LOCALHOST:" + std::to_string(port_) + "\r\n", true},
      {"other site", "Origin: http://evil.example\r\n", true},
      {"other port", "Origin: http://127.0.0.1:1\r\n", true},
      {"opaque origin", "Origin: null\r\n", true},
      {"referer elsewhere", "Referer: https://evil.example/page\r\n", true},
      {"fetch metadata cross-site", "Sec-Fetch-Site: cross-site\r\n", true},
      {"fetch metadata same-site", "Sec-Fetch-Site: same-site\r\n", true},
  };
  fs::create_directories(UploadFolder());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakeFile("files/kept" + std::to_string(++n) + ".txt");
    std::int32_t share = Share(path, ShareMode::Free);
    ForgetVisitors();
    std::string response =
        Get(port_, "/delete.htm?file=" + std::to_string(share), friendKind.address, friendKind.authorization + c.lines);
    // The file survives exactly when the request was refused, so the effect is checked as well as
    // the status line. A 401 sent after the deletion had been done would fail here.
    EXPECT_EQ(fs::exists(path), c.refused);
    EXPECT_EQ(StatusLine(response), c.refused ? "HTTP/1.0 401 Unauthorized" : "HTTP/1.0 200 OK");
    ForgetVisitors();
    std::string name = "cross" + std::to_string(n) + ".txt";
    // The same header lines on a POST: both ways of changing something have to apply the same
    // rule.
    response = Upload(friendKind, name, "x", c.lines);
    EXPECT_EQ(fs::exists(UploadFolder() + "/" + name), !c.refused);
  }
  // Host names compare without regard to case; a Host without a port is port 80.
  web::HttpRequest request;
  request.host = "Example.ORG";
  request.origin = "http://example.org:80";
  EXPECT_FALSE(web::IsCrossSite(request));
  // An https origin without a port stands for port 443, while the Host without a port stands for
  // 80, so the equal host name doesn't make them the same site.
  request.origin = "https://example.org";
  EXPECT_TRUE(web::IsCrossSite(request));
}

// A page of another site that made its name lead to this computer (DNS rebinding) runs
// in a friend's browser: Host and Origin both name that site. Such a request is served
// as for a client with no rights; the names friends reach the service by keep theirs.
TEST_F(RoutesTest, RequestsForAnotherSitesHostNameGetNoRights) {
  // Zeroed, and one byte longer than the length passed on, because gethostname need not end a name
  // it had to cut. The last byte stays zero in any case.
  char own[256] = {};
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  // One setting string tries several spellings at once: comma and semicolon as separators, a blank
  // after the comma, capitals and a trailing dot. "Other.Example." has to match the plain
  // "other.example" in the table below.
  ASSERT_TRUE(SettingsFile::Write(Setting::HostNames, "friend.dyndns.example, Other.Example.;third.example"));
  const std::string port = ":" + std::to_string(port_);
  struct Case {
    std::string host;  // "" sends no Host line
    bool known;
  };
  const Case cases[] = {
      {"", true},
      {"127.0.0.1" + port, true},
      {"192.0.2.7", true},
      {"[::1]" + port, true},
      {"localhost" + port, true},
      {"LocalHost.", true},
      {own + port, true},
      {std::string(own) + ".local", true},
      {"friend.dyndns.example" + port, true},
      {"FRIEND.dyndns.example.", true},
      {"other.example", true},
      {"third.example" + port, true},
      {"evil.example" + port, false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"friend.dyndns.example.evil.example", false},
      {"dyndns.example", false},
      {std::string(own) + ".evil.example", false},
      {"[::1", false},
      {"0x7f.0.0.1", false},
  };
  // Recognised without credentials, which is the case that matters here: the friend's browser
  // connects from the right address whichever page caused the request, so the Host line alone has
  // to take the rights away.
  const ClientKind& byAddress = kinds_[1];  // recognised by its address, all rights
  const std::int32_t guarded = Share(MakeFile("files/for-friends.txt", "for friends"), ShareMode::Auth);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("Host: " + c.host);
    const std::string hostLine = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    // The rebinding page's own requests are same-origin for the browser.
    const std::string origin = c.host.empty() ? "" : "Origin: http://" + c.host + "\r\n";
    auto get = [&](const std::string& target) {
      return Exchange(port_, "GET " + target + " HTTP/1.1\r\n" + hostLine + origin + "\r\n", byAddress.address);
    };
    // The rule is checked by itself first and then through the service three ways: what the list
    // shows, what may be downloaded, and what may be deleted. If only the later checks fail, the
    // rule is right but a route doesn't apply it.
    EXPECT_EQ(web::IsKnownHost(c.host), c.known);
    EXPECT_EQ(Body(get("/")).find("for-friends.txt") != std::string::npos, c.known) << "the friend's shares";
    EXPECT_EQ(StatusLine(get("/download.htm?file=" + std::to_string(guarded))),
              c.known ? "HTTP/1.0 200 OK" : "HTTP/1.0 401 Unauthorized");
    // A new file for each case, because the known hosts really delete theirs.
    const std::string path = MakeFile("files/free" + std::to_string(++n) + ".txt");
    get("/delete.htm?file=" + std::to_string(Share(path, ShareMode::Free)));
    EXPECT_EQ(fs::exists(path), !c.known) << "a free share's file";
  }
  // A client only ever seen under another site's name leaves no row behind.
  ForgetVisitors();
  // Both a page request and a sign-out are sent, since each deals with visitor rows in its own
  // way. The address belongs to no account, so any visitor row counted below would come from these
  // two requests.
  Exchange(port_, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "127.0.0.15");
  Exchange(port_, "GET /logout.htm HTTP/1.1\r\nHost: evil.example\r\n\r\n", "127.0.0.15");
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::Visitors()), 0);
}

// The names and contents of a zip, as Python's zipfile reads them ("name=content;").
std::string ZipListing(TempProgramFolder& folder, const std::string& archive) {
  // Each call overwrites the same answer.zip, so only the archive of the latest call stays on
  // disk.
  folder.WriteFile("answer.zip", archive);
  // The error output is joined to the result, so an archive that Python rejects shows its
  // traceback in the failed comparison and not just an empty string. Reading each entry also
  // checks its CRC, and the entries come in the order of the zip's directory, so their order is
  // tested too.
  return RunCommand(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(\"\".join(i.filename + \"=\" + z.read(i).decode() + \";\" for i in z.infolist()), end=\"\")' " +
      ShellQuoted(folder.File("answer.zip")) + " 2>&1");
}

TEST_F(RoutesTest, ViewAndZipFollowTheDownloadRule) {
  std::int32_t text = Share(MakeFile("files/notes.txt", "free text"), ShareMode::Free);
  std::int32_t pdf = Share(MakeFile("files/paper.pdf", "%PDF-1.4 auth"), ShareMode::Auth);
  // HTML and SVG can carry script that would run as a page of this service. They are therefore
  // expected as a download of unknown type even on the view route, and the capitals in ".SVG"
  // mustn't change that.
  std::int32_t html = Share(MakeFile("files/page.html", "<script>alert(1)</script>"), ShareMode::Free);
  std::int32_t svg = Share(MakeFile("files/drawing.SVG", "<svg/>"), ShareMode::Free);
  std::int32_t gone = Share(MakeFile("files/gone.txt", "gone"), ShareMode::Free);
  // Removed after sharing, so the record still exists but the file doesn't. The view route must
  // answer 404 for it, and the zip must skip it.
  fs::remove(folder_.File("files/gone.txt"));
  // Searched for as one string, so both lines have to appear next to each other and in this order.
  const std::string guard =
      "Content-Security-Policy: default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; "
      "object-src 'self'\r\nX-Content-Type-Options: nosniff\r\n";
  auto number = [](std::int32_t n) { return std::to_string(n); };
  const std::string list = number(text) + "," + number(pdf) + "," + number(html) + "," + number(gone) + ",99999";

  for (const ClientKind& kind : kinds_) {
    SCOPED_TRACE(kind.name);
    struct Case {
      std::string target;
      std::string status;       // for the client without rights when it differs: ""
      std::string statusSigned; // for authorised clients
      std::string type;         // Content-Type line expected, or ""
      bool guarded;
      std::string disposition;
    };
    const Case cases[] = {
        {"/view.htm?file=" + number(text), "200 OK", "200 OK", "text/plain; charset=utf-8", true, "inline"},
        {"/view.htm?file=" + number(pdf), "401 Unauthorized", "200 OK", "application/pdf", true, "inline"},
        {"/view.htm?file=" + number(html), "200 OK", "200 OK", "application/octet-stream", false, "attachment"},
        {"/view.htm?file=" + number(svg), "200 OK", "200 OK", "application/octet-stream", false, "attachment"},
        {"/view.htm?file=99999", "404 Resource not found", "404 Resource not found", "", false, ""},
        {"/view.htm?file=" + number(gone), "404 Resource not found", "404 Resource not found", "", false, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      ForgetVisitors();
      std::string response = Get(port_, c.target, kind.address, kind.authorization);
      const std::string& status = kind.authorised ? c.statusSigned : c.status;
      EXPECT_EQ(StatusLine(response), "HTTP/1.0 " + status);
      // A refused or missing file has no type and no disposition to compare.
      if (status != "200 OK") continue;
      EXPECT_NE(response.find("\r\nContent-Type: " + c.type + "\r\n"), std::string::npos);
      EXPECT_EQ(response.find(guard) != std::string::npos, c.guarded);
      EXPECT_NE(response.find("\r\nContent-Disposition: " + c.disposition + "; filename="), std::string::npos);
    }
    // A picture or a video seeks: ranges hold on the view route too.
    ForgetVisitors();
    // "free text" has its blank at offset 4, so the range from 5 to the end is "text".
    std::string part = Get(port_, "/view.htm?file=" + number(text), kind.address, kind.authorization + "Range: bytes=5-\r\n");
    EXPECT_EQ(StatusLine(part), "HTTP/1.0 206 Partial Content");
    EXPECT_EQ(Body(part), "text");

    // The zip holds what this client may download, whether asked by GET or POST; the rest
    // is left out, never an error inside the archive.
    const std::string expected = kind.authorised ? "notes.txt=free text;paper.pdf=%PDF-1.4 auth;page.html=<script>alert(1)</script>;"
                                                 : "notes.txt=free text;page.html=<script>alert(1)</script>;";
    ForgetVisitors();
    std::string zip = Get(port_, "/zip.htm?files=" + list, kind.address, kind.authorization);
    EXPECT_EQ(StatusLine(zip), "HTTP/1.0 200 OK");
    // The length is announced ahead of the archive and must equal the bytes that follow. The
    // pattern runs to the empty line, so nothing may come after the disposition line.
    EXPECT_NE(zip.find("\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(Body(zip).size()) +
                       "\r\nContent-Disposition: attachment; filename=\"parvane-files.zip\"\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(ZipListing(folder_, Body(zip)), expected);
    ForgetVisitors();
    EXPECT_EQ(Exchange(port_, "HEAD /zip.htm?files=" + list + " HTTP/1.0\r\n" + kind.authorization + "\r\n", kind.address),
              Head(zip));
    // The form splits the list over two "files" fields and encodes the commas as %2C. The service
    // has to decode and join them to reach the same archive as the GET with its single list.
    const std::string form = "files=" + number(text) + "%2C" + number(pdf) + "&files=" + number(html) + "%2C99999";
    ForgetVisitors();
    std::string posted = Exchange(port_,
                                  "POST /zip.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kind.authorization +
                                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                      std::to_string(form.size()) + "\r\n\r\n" + form,
                                  kind.address);
    EXPECT_EQ(StatusLine(posted), "HTTP/1.0 200 OK");
    EXPECT_EQ(ZipListing(folder_, Body(posted)), expected);
  }

  // Lists that cannot be read get a plain answer, never a zip.
  const std::string bad = "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nNo list of files could be read: choose one or more files on the list page, then try again.\r\n";
  // One entry that is no number spoils the whole list; it isn't skipped the way the unknown number
  // 99999 was above.
  EXPECT_EQ(Get(port_, "/zip.htm?files=1,x"), bad);
  EXPECT_EQ(Get(port_, "/zip.htm"), bad);
  EXPECT_EQ(Get(port_, "/zip.htm?files=" + std::string(300, '1')), bad);  // cut by the target's capacity
  // "files=1" would be a readable list by itself, so the 400 comes from the announced length,
  // which the seven bytes sent don't come near.
  EXPECT_EQ(Exchange(port_, "POST /zip.htm HTTP/1.0\r\nContent-Length: 999999999\r\n\r\nfiles=1"), bad);
  // An empty list is an empty archive.
  EXPECT_EQ(ZipListing(folder_, Body(Get(port_, "/zip.htm?files="))), "");
}

// Starts without the accounts of RoutesTest; each test adds those it needs and writes its own
// templates where the exact page text matters.
class ResponsesTest : public ServiceTest {};

TEST_F(ResponsesTest, FileHeadsAndRanges) {
  std::string data;
  // The letters repeat every 26 bytes, so a slice that starts a few bytes off doesn't compare
  // equal. Byte 500, for example, is 'g', because 500 = 19 * 26 + 6.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
  const std::string path = MakeFile("files/Report 2007.doc", data);
  std::int32_t file = Share(path, ShareMode::Free);
  std::int32_t empty = Share(MakeFile("files/empty.txt", ""), ShareMode::Free);
  const std::string target = "/download.htm?file=" + std::to_string(file);
  // The tag and the date depend on the file's modification time, nanoseconds included, so they are
  // taken from the file just written and can't be constants.
  struct stat facts {};
  ASSERT_EQ(stat(path.c_str(), &facts), 0);
  const std::string tag = web::EntityTag(1000, facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec);
  const std::string date = web::HttpDate(facts.st_mtim.tv_sec);
  const std::string validators = "ETag: " + tag + "\r\nLast-Modified: " + date + "\r\n";
  const std::string common = "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n";
  const std::string disposition = "Content-Disposition: attachment; filename=\"Report 2007.doc\"\r\n\r\n";
  const std::string whole =
      "HTTP/1.0 200 OK\r\n" + common + "Content-Length: 1000\r\n" + validators + disposition + data;
  // Both ends are inclusive, as in the header itself: 100 to 199 is 199 - 100 + 1 = 100 bytes.
  auto part = [&](int first, int last) {
    return "HTTP/1.0 206 Partial Content\r\n" + common + "Content-Length: " + std::to_string(last - first + 1) +
           "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000\r\n" +
           validators + disposition + data.substr(first, last - first + 1);
  };
  const std::string unsatisfiable = "HTTP/1.0 416 Range Not Satisfiable\r\nAccept-Ranges: bytes\r\n"
                                    "Content-Range: bytes */1000\r\nContent-Length: 0\r\n" +
                                    validators + "\r\n";
  struct Case {
    std::string lines;
    std::string response;
  };
  // An end past the file is cut back: 999-1000 becomes 999-999, and the last 5000 bytes of 1000
  // become 0-999, still a 206. A start at or past 1000, or a suffix of zero bytes, is a 416. What
  // isn't one well-formed byte range is ignored and the whole file is sent. If-Range keeps the
  // range only for the exact strong tag or the exact date; the W/ form of the same tag gives the
  // whole file.
  const Case cases[] = {
      {"", whole},
      {"Range: bytes=0-\r\n", part(0, 999)},
      {"Range: bytes=-500\r\n", part(500, 999)},
      {"Range: bytes=-5000\r\n", part(0, 999)},
      {"Range: bytes=400-\r\n", part(400, 999)},
      {"Range: bytes=100-199\r\n", part(100, 199)},
      {"Range: bytes=999-1000\r\n", part(999, 999)},
      {"Range: BYTES=7-7 \r\n", part(7, 7)},
      {"Range: bytes=1000-\r\n", unsatisfiable},
      {"Range: bytes=5000-6000\r\n", unsatisfiable},
      {"Range: bytes=-0\r\n", unsatisfiable},
      {"Range: bytes=0-1,5-6\r\n", whole},
      {"Range: bytes=5-1\r\n", whole},
      {"Range: items=0-5\r\n", whole},
      {"Range: bytes=abc\r\n", whole},
      {"Range: bytes=400-\r\nIf-Range: " + tag + "\r\n", part(400, 999)},
      {"Range: bytes=400-\r\nIf-Range: " + date + "\r\n", part(400, 999)},
      {"Range: bytes=400-\r\nIf-Range: \"other\"\r\n", whole},
      {"Range: bytes=400-\r\nIf-Range: W/" + tag + "\r\n", whole},
      {"Range: bytes=400-\r\nIf-Range: Thu, 01 Jan 1970 00:00:00 GMT\r\n", whole},
      {"If-Range: \"other\"\r\n", whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(Get(port_, target, "127.0.0.1", c.lines), c.response);
    // HEAD: the same head, no body.
    EXPECT_EQ(Exchange(port_, "HEAD " + target + " HTTP/1.0\r\n" + c.lines + "\r\n"), Head(c.response));
  }
  // An empty file has no byte 7, so a start is unsatisfiable. A suffix asks for at most the last 7
  // bytes, which is all there is, and gets a plain 200: Content-Range has no way to write a range
  // of no bytes.
  std::string emptyStart = Get(port_, "/download.htm?file=" + std::to_string(empty), "127.0.0.1", "Range: bytes=7-\r\n");
  EXPECT_EQ(StatusLine(emptyStart), "HTTP/1.0 416 Range Not Satisfiable");
  EXPECT_NE(emptyStart.find("Content-Range: bytes */0\r\n"), std::string::npos);
  std::string emptySuffix = Get(port_, "/download.htm?file=" + std::to_string(empty), "127.0.0.1", "Range: bytes=-7\r\n");
  EXPECT_EQ(StatusLine(emptySuffix), "HTTP/1.0 200 OK");
  EXPECT_NE(emptySuffix.find("Content-Length: 0\r\n"), std::string::npos);

  std::string picture = Get(port_, "/images/type_share.png");
  EXPECT_EQ(StatusLine(picture), "HTTP/1.0 200 OK");
  EXPECT_NE(picture.find("\r\nContent-Type: image/png\r\nContent-Length: " +
                         std::to_string(fs::file_size(folder_.File("images/type_share.png"))) + "\r\n"),
            std::string::npos);
  // Pictures are shown in the page, so they are sent inline and with their real type, where a
  // download is an attachment of type application/octet-stream.
  EXPECT_NE(picture.find("\r\nContent-Disposition: inline; filename=\"type_share.png\"\r\n\r\n"), std::string::npos);
  EXPECT_EQ(Body(picture), folder_.ReadFile("images/type_share.png"));
}

// A link put into the pictures' folders (it takes write access to the program folder)
// never serves a file from outside them; a share the user chose may be a link.
TEST_F(ResponsesTest, PicturesAndTemplatesFollowNoLinkOutOfTheirFolder) {
  const std::string secret = MakeFile("private/secret.txt", "not for guests");
  fs::create_symlink(secret, folder_.File("images/secret.png"));
  // A relative link next to the absolute one above, so that looking at the start of the link's
  // text alone wouldn't be enough to catch both.
  fs::create_symlink("../private/secret.txt", folder_.File("icons/secret.gif"));
  fs::create_symlink("type_share.png", folder_.File("images/same.png"));  // stays inside
  // create_symlink fails when the name is taken, so the real icon has to go first.
  fs::remove(folder_.File("images/favicon.ico"));
  fs::create_symlink(secret, folder_.File("images/favicon.ico"));
  for (const char* target : {"/images/secret.png", "/icons/secret.gif", "/favicon.ico"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(port_, target), "HTTP/1.0 404 Resource not found\r\n\r\n");
  }
  // A link is judged by where it ends up and not refused for being a link: this one stays inside
  // images/ and is served.
  EXPECT_EQ(Body(Get(port_, "/images/same.png")), folder_.ReadFile("images/type_share.png"));

  // The list page's template linked to a file outside: no page is made from it.
  fs::rename(folder_.File("parvlist.htm"), folder_.File("private/parvlist.htm"));
  // The target lies in a subfolder of the program folder, and the template is still not read
  // through the link.
  fs::create_symlink(folder_.File("private/parvlist.htm"), folder_.File("parvlist.htm"));
  // Without its template the list page is an empty 200, not an error status.
  EXPECT_EQ(Get(port_, "/"), kPlain);

  // A share that is a link is sent as before.
  fs::create_directories(folder_.File("files"));
  fs::create_symlink(secret, folder_.File("files/chosen link.txt"));
  const std::int32_t share = Share(folder_.File("files/chosen link.txt"), ShareMode::Free);
  EXPECT_EQ(Body(Get(port_, "/download.htm?file=" + std::to_string(share))), "not for guests");
}

TEST_F(ResponsesTest, NamesThatCannotBreakTheDispositionLine) {
  struct Case {
    std::string name;
    std::string line;
  };
  // Quotes and backslashes get a backslash in front, and CR and LF each become an underscore, so
  // "line\r\nX-Evil: 1" stays within one header line. A name beyond ASCII is sent twice: as raw
  // bytes, and percent-encoded as UTF-8 in filename* for clients that read that form.
  const Case cases[] = {
      {"Report 2007.doc", "Content-Disposition: attachment; filename=\"Report 2007.doc\"\r\n"},
      {"say \"hi\".txt", "Content-Disposition: attachment; filename=\"say \\\"hi\\\".txt\"\r\n"},
      {"back\\slash", "Content-Disposition: attachment; filename=\"back\\\\slash\"\r\n"},
      {"line\r\nX-Evil: 1", "Content-Disposition: attachment; filename=\"line__X-Evil: 1\"\r\n"},
      {"caf\xc3\xa9 menu.txt",
       "Content-Disposition: attachment; filename=\"caf\xc3\xa9 menu.txt\"; filename*=UTF-8''caf%C3%A9%20menu.txt\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web::DispositionLine("attachment", c.name), c.line);
  }
  // And on the wire, for a file whose name holds a line end.
  std::int32_t share = Share(MakeFile("files/two\nlines.txt", "x"), ShareMode::Free);
  std::string response = Get(port_, "/download.htm?file=" + std::to_string(share));
  // The pattern runs from the name over the empty line to the single body byte, which shows that
  // the line end in the name added no line to the head.
  EXPECT_NE(response.find("filename=\"two_lines.txt\"\r\n\r\nx"), std::string::npos);
}

TEST_F(ResponsesTest, ChallengeNotFoundAndRedirectBytes) {
  // The template starts with a UTF-8 byte order mark that the expected page lacks, so the service
  // has to drop it. The user name is filled in from the credentials sent, though they match no
  // account.
  folder_.WriteFile("parvauth.htm", "\xef\xbb\xbfuser ##LoginUser## at ##IPAddress##");
  EXPECT_EQ(Get(port_, "/index.htm", "127.0.0.20", "Authorization: Basic " + Base64("who:pw") + "\r\n"),
            std::string(web::kChallengeHead) + "user who at 127.0.0.20");
  EXPECT_EQ(Get(port_, "/download.htm"), "HTTP/1.0 404 Resource not found\r\n\r\n");
  // The last flag is the right to remove and the one before it the right to upload: this client
  // can't upload, yet its removal below is accepted.
  AddAccount(AuthMode::ByAddress, "127.0.0.21", "", "", false, true);
  EXPECT_EQ(Get(port_, "/remove.htm?file=1", "127.0.0.21"), kRedirect);
  // Pages carry neither Content-Type nor Content-Length.
  EXPECT_EQ(Head(Get(port_, "/")), kPlain);
}

TEST_F(ResponsesTest, SignInIsAlwaysTheChallengeWithThePage) {
  folder_.WriteFile("parvauth.htm", "\xef\xbb\xbfsign in, ##IPAddress##");
  // However often a client asks, GET and HEAD alike: never a 200 in place of the file.
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Get(port_, "/index.htm", "127.0.0.30"), std::string(web::kChallengeHead) + "sign in, 127.0.0.30");
    // The HEAD answer equals kChallengeHead exactly, so that constant includes the empty line that
    // ends the head.
    EXPECT_EQ(Exchange(port_, "HEAD /index.htm HTTP/1.0\r\n\r\n", "127.0.0.30"), web::kChallengeHead);
  }
}

TEST_F(ResponsesTest, LogoutDeletesTheVisitorRow) {
  // Cuts the page down to its two switches, so that one string shows which state the client is in:
  // "none" hides a link and "zzzz" stands for the one that is shown.
  folder_.WriteFile("parvlist.htm", "\xef\xbb\xbfsign-in=##LoginDisplay## sign-out=##LogoffDisplay##");
  AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, true);
  const std::string credentials = "Authorization: Basic " + Base64("anna:secret") + "\r\n";
  EXPECT_EQ(Body(Get(port_, "/", "127.0.0.40", credentials)), "sign-in=none sign-out=zzzz");
  // Being recognised leaves one visitor row for the address, and this is the row that signing out
  // has to delete.
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorByAddress("127.0.0.40")), 1);
  int removed = observer_->accountsRemoved.load();

  EXPECT_EQ(Body(Get(port_, "/logout.htm", "127.0.0.40", credentials)), "sign-in=zzzz sign-out=none");
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorByAddress("127.0.0.40")), 0);
  // Asks for at least one report and not for an exact number, so the service may tell the observer
  // more than once.
  EXPECT_GT(observer_->accountsRemoved.load(), removed);
  // A browser that keeps sending its credentials is recognised again at once.
  EXPECT_EQ(Body(Get(port_, "/", "127.0.0.40", credentials)), "sign-in=none sign-out=zzzz");
}

TEST_F(ResponsesTest, SignOutMakesTheBrowserDropItsCredentials) {
  folder_.WriteFile("parvlist.htm", "\xef\xbb\xbfsign-in=##LoginDisplay## sign-out=##LogoffDisplay##");
  AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, true);
  const std::string credentials = "Authorization: Basic " + Base64("anna:secret") + "\r\n";
  // Credentials that stand for being signed out. The browser stores them in place of the friend's,
  // so its next requests no longer carry the real ones.
  const std::string mark = "Authorization: Basic " + Base64("-signed-out-:-") + "\r\n";
  const std::string visitorPage = "sign-in=zzzz sign-out=none";
  // With the friend's credentials, or none: the challenge, so the browser lets go of
  // what it holds, with the visitor's page for a browser that shows it.
  for (const std::string& lines : {credentials, std::string()}) {
    SCOPED_TRACE(lines);
    // Compared as a whole: a challenge for a client that sent valid credentials, with a page that
    // already shows it as signed out.
    EXPECT_EQ(Get(port_, "/logout.htm", "127.0.0.41", lines), std::string(web::kChallengeHead) + visitorPage);
    EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorByAddress("127.0.0.41")), 0);
  }
  // The sign-out mark the page's script sends gets the page, and elsewhere counts as
  // no credentials at all.
  EXPECT_EQ(Get(port_, "/logout.htm", "127.0.0.41", mark), kPlain + visitorPage);
  EXPECT_EQ(Body(Get(port_, "/", "127.0.0.41", mark)), visitorPage);
  EXPECT_EQ(StatusLine(Get(port_, "/index.htm", "127.0.0.41", mark)), "HTTP/1.0 401 Unauthorized");
  // Signing in again works at once.
  EXPECT_EQ(Body(Get(port_, "/index.htm", "127.0.0.41", credentials)), "sign-in=none sign-out=zzzz");
}

TEST_F(ResponsesTest, OneAddressHoldsAtMostItsShareOfConnections) {
  const std::string refused =
      "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Type: text/plain\r\n\r\n"
      "Too many connections from your address at once. Try again in a few seconds.\r\n";
  // The first pass runs with the limit in force from the start, so no setting is written. The
  // second writes a limit of 3 and starts the web service again so that it is taken up.
  for (int limit : {16, 3}) {
    SCOPED_TRACE(limit);
    if (limit != 16) {
      WriteServiceSettings(port_, "MaxPerAddress=" + std::to_string(limit) + "\n");
      std::vector<std::string> addresses;
      ASSERT_TRUE(service_->StartWebService(addresses).listening);
    }
    // Slow clients that hold their connections without a word.
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < limit; ++i) {
      held.push_back(std::make_unique<Client>(port_, "127.0.0.50"));
      ASSERT_TRUE(held.back()->Connected());
    }
    // Every further connection of that address is refused at once; others are served.
    // The service counts a connection once it has taken it, so the first refusal is
    // waited for.
    std::string answer;
    // A Get that comes too early is simply served and closes again, so repeating it does no harm.
    // The 200 attempts keep a service that never refuses from hanging the test.
    for (int attempt = 0; attempt < 200 && answer != refused; ++attempt) answer = Get(port_, "/", "127.0.0.50");
    EXPECT_EQ(answer, refused);
    // A second address is served while the first is at its limit, so the limit counts per address
    // and not over the whole service.
    EXPECT_EQ(StatusLine(Get(port_, "/", "127.0.0.51")), "HTTP/1.0 200 OK");
    // One of them closes: its place is free again.
    held.back()->Close();
    held.pop_back();
    // The service notices the closed connection a little later than the client closes it, so the
    // freed place is waited for in the same bounded way.
    for (int attempt = 0; attempt < 200 && StatusLine(answer) != "HTTP/1.0 200 OK"; ++attempt) {
      answer = Get(port_, "/", "127.0.0.50");
    }
    EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK");
  }
}

TEST_F(ResponsesTest, ConnectionsThatEndBeforeTheirHeadGetNothing) {
  {
    // Connects and goes out of scope without sending a byte.
    Client quiet(port_);
    ASSERT_TRUE(quiet.Connected());
  }
  Client partial(port_);
  // The last header line is there but not the empty line after it, so the head is never complete.
  ASSERT_TRUE(partial.Send("GET / HTTP/1.0\r\nHost: x\r\n"));
  // Ends the sending side only. The socket can still receive, which is how the next line can tell
  // that the service closed without an answer.
  shutdown(partial.Fd(), SHUT_WR);
  EXPECT_TRUE(partial.ClosedSilently());

  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.0 200 OK");
  // Only the full request just above is counted: the two connections that ended before their head
  // must not reach the observer, neither as begun nor as ended.
  EXPECT_EQ(observer_->begun.load(), 1);
  EXPECT_EQ(observer_->ended.load(), 1);
}

using StartTest = WebStoreTest;

TEST_F(StartTest, FallsBackOverTheNinePortsAfterTheFirst) {
  // Eleven ports in a row: the first is held by the test, the second is where the service falls
  // back to, and the eleventh, first + 10, lies outside the ten it tries and serves as the new
  // setting later on.
  int first = FreePorts(11);
  WriteServiceSettings(first);
  WebService service(store_);
  service.StartWorkers();
  std::vector<std::string> addresses;
  {
    PortHolder held(first);
    ServiceStart start = service.StartWebService(addresses);
    ASSERT_TRUE(start.listening);
    EXPECT_EQ(start.port, first + 1);
    EXPECT_EQ(start.messageText, "");
    std::string suffix = ":" + std::to_string(first + 1);
    EXPECT_EQ(start.statusText.substr(start.statusText.size() - suffix.size()), suffix) << start.statusText;
    // The fallback isn't written back, so the setting still names the port the user chose.
    EXPECT_EQ(SettingsFile::ReadInt("System", "Port", 0), first);
    EXPECT_EQ(StatusLine(Get(first + 1, "/")), "HTTP/1.0 200 OK");

    // The same port again: nothing happens.
    ServiceStart same = service.RestartWebService(first, addresses);
    // The number passed equals the Port setting, so there is nothing to do, even though the
    // service really listens on first + 1.
    EXPECT_FALSE(same.restarted);
    EXPECT_EQ(same.messageText, "");

    // Another port: the old listener goes, a new one comes.
    WriteServiceSettings(first + 10);
    ServiceStart moved = service.RestartWebService(first + 1, addresses);
    EXPECT_TRUE(moved.restarted);
    EXPECT_EQ(moved.port, first + 10);
    EXPECT_EQ(moved.messageText, "Http service restart on port " + std::to_string(first + 10) + " successfully.");
    // The old port has to be closed by the time the restart returns, not just left unserved.
    EXPECT_EQ(Get(first + 1, "/"), "<no connection>");
    EXPECT_EQ(StatusLine(Get(first + 10, "/")), "HTTP/1.0 200 OK");
  }
}

TEST_F(StartTest, AllTenPortsTaken) {
  int first = FreePorts(10);
  WriteServiceSettings(first);
  std::vector<std::unique_ptr<PortHolder>> held;
  // Holds the chosen port and the nine after it, which is every port the service tries.
  for (int p = first; p < first + 10; ++p) held.push_back(std::make_unique<PortHolder>(p));
  WebService service(store_);
  service.StartWorkers();
  std::vector<std::string> addresses;
  ServiceStart start = service.StartWebService(addresses);
  EXPECT_FALSE(start.listening);
  EXPECT_EQ(start.messageText, "Http service (port " + std::to_string(first) + " - " + std::to_string(first + 9) +
                                   ") start failed!\r\nPlease change default port.");
  EXPECT_EQ(start.statusText, "Start HTTP service failed.");
  // The workers don't depend on the listener: a failed start leaves all five in place for the
  // restart below.
  EXPECT_EQ(service.WorkerCount(), 5);

  // Freed again, a restart on another port setting finds its listener.
  held.clear();
  WriteServiceSettings(first + 1);
  ServiceStart again = service.RestartWebService(first, addresses);
  // No earlier listener exists here, since the first start failed, so the restart must also work
  // with nothing to take down.
  EXPECT_TRUE(again.listening);
  EXPECT_EQ(again.port, first + 1);
}

TEST_F(StartTest, SecondStartOfTheWorkersChangesNothing) {
  WebService service(store_);
  EXPECT_TRUE(service.StartWorkers());
  // The second call reports success without adding workers: the count stays at 5 and doesn't
  // become 10. Stopping twice is allowed in the same way.
  EXPECT_TRUE(service.StartWorkers());
  EXPECT_EQ(service.WorkerCount(), 5);
  EXPECT_TRUE(service.StopWorkers());
  EXPECT_TRUE(service.StopWorkers());
}

}  // namespace
}  // namespace parvane::testing
