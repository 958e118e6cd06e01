// The route table without sockets: (request, client rights, store content) -> the
// decision, and deciding changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/base.h"
#include "common/common.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "web/routes.h"
#include "web_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;
using web::HttpRequest;
using web::RequestAction;
using web::RequestMethod;
using web::RouteChange;
using web::RouteDecision;

// The clients of the table, by the rights of their whitelist account.
enum class Rights { Stranger, Friend, Guest };  // no account; every right; no right

// The files a decision may name.
enum class File { None, FreeShare, AuthShare, Uploaded, SiteIcon, Picture };

// One row: the first fields make the request, the rest is the expected decision. Files are named
// by enum because their paths and share numbers exist only once SetUp has run.
struct RouteCase {
  const char* name;
  RequestMethod method;
  std::string target;
  File share;                 // the share whose number the request carries
  Rights client;
  std::string extraOrigin;    // an Origin header from another site, or ""
  RequestAction action;
  File fileToSend;
  std::string contentType;
  std::string disposition;
  // What the decision asks its caller to carry out. RouteRequest just reports it, which the checks
  // after the loop confirm.
  RouteChange change;
  File fileToDelete;
};

class RouteTableTest : public WebStoreTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below already use the base fixture's store and folder.
    WebStoreTest::SetUp();
    AddAccount(AuthMode::ByAddress, "127.0.0.11", "", "", true, true);
    AddAccount(AuthMode::ByAddress, "127.0.0.12", "", "", false, false);
    paths_[File::FreeShare] = MakeFile("files/free.txt");
    paths_[File::AuthShare] = MakeFile("files/auth.txt");
    // The store hands out the numbers, so they are kept here for Request() to put into the rows'
    // requests.
    numbers_[File::FreeShare] = Share(paths_[File::FreeShare], ShareMode::Free);
    numbers_[File::AuthShare] = Share(paths_[File::AuthShare], ShareMode::Auth);
    fs::create_directories(UploadFolder());
    paths_[File::Uploaded] = MakeFile("Upload/report.txt");
    // Shared for signed-in clients, which is why the guest gets this file by its path and the
    // stranger is asked to authenticate. Its number is not kept, so a row cannot use
    // File::Uploaded as its share.
    EXPECT_TRUE(
        store_.ShareFile(paths_[File::Uploaded], ShareMode::Auth, ShareOrigin::Upload, "Guest(1.2.3.4)"));
    paths_[File::SiteIcon] = ProgramFile("favicon.ico", "images");
    paths_[File::Picture] = folder_.File("images/logo.png");
  }

  // Fills in by hand what parsing and identification would supply, so that RouteRequest can be
  // tested alone.
  HttpRequest Request(const RouteCase& c) {
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    // 99999 stands for a share that does not exist. The number is set directly, so the targets
    // need no "file=". For a file without a stored number, operator[] would quietly insert 0.
    request.fileNumber = c.share == File::None ? 99999 : numbers_[c.share];
    request.host = "127.0.0.1:8080";
    request.origin = c.extraOrigin;
    // Indexed by the value of Rights: Stranger is 0 and gets 127.0.0.10. Reordering the enum means
    // reordering this list.
    static const char* kAddresses[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12"};
    request.clientAddressText = kAddresses[static_cast<int>(c.client)];
    // User name and password are empty because the accounts in SetUp are recognised by address.
    // The result supplies both the account number and the authorised flag that routing works with.
    IdentifyResult identity = store_.IdentifyClient(request.clientAddressText, "", "");
    request.accountNumber = identity.accountno;
    request.authorised = identity.authorised;
    return request;
  }
  // File::None becomes an empty path, which is what a decision without a file must hold.
  std::string PathOf(File file) { return file == File::None ? std::string() : paths_[file]; }

  std::map<File, std::string> paths_;
  std::map<File, std::int32_t> numbers_;
};

TEST_F(RouteTableTest, EveryRouteDecidesWithoutChangingAnything) {
  constexpr auto Get = RequestMethod::Get;
  constexpr auto Post = RequestMethod::Post;
  constexpr auto Other = RequestMethod::None;
  constexpr auto Head = RequestMethod::Head;
  const std::string kText = "text/plain; charset=utf-8";
  // Differs from the host set in Request(). It turns a friend's removal or upload into
  // Authenticate, but leaves the zip form alone, since that changes nothing in the store.
  const std::string kOtherSite = "http://elsewhere.example";
  const std::string kOctets = "application/octet-stream";
  using A = RequestAction;
  using C = RouteChange;
  // Some results are easy to break. HEAD is served like GET for downloads and views, yet on a
  // removal it must not lead to a change. Deleting a number without a share still redirects home,
  // but as RemoveShare, since there is no file to name. A missing right leads to Authenticate, not
  // to NotFound. Climbing out of the pictures is NotFound even for a friend, whereas a program
  // file that is not shared gives Authenticate. The same kind of text file is kText when viewed,
  // kOctets when downloaded by number and plain "text/plain" when fetched by path.
  const std::vector<RouteCase> cases = {
      {"list page", Get, "/", File::None, Rights::Stranger, "", A::ListPage, File::None, "", "", C::None, File::None},
      {"empty target", Get, "", File::None, Rights::Stranger, "", A::ListPage, File::None, "", "", C::None,
       File::None},
      {"sign-in entry, stranger", Get, "/index.htm", File::None, Rights::Stranger, "", A::Authenticate, File::None,
       "", "", C::None, File::None},
      {"sign-in entry, friend", Get, "/INDEX", File::None, Rights::Friend, "", A::ListPage, File::None, "", "",
       C::None, File::None},
      {"free share, stranger", Get, "/download.htm", File::FreeShare, Rights::Stranger, "", A::FileDownload,
       File::FreeShare, kOctets, "attachment", C::None, File::None},
      {"auth share, stranger", Get, "/download.htm", File::AuthShare, Rights::Stranger, "", A::Authenticate,
       File::None, "", "", C::None, File::None},
      {"auth share, guest", Get, "/download.htm", File::AuthShare, Rights::Guest, "", A::FileDownload,
       File::AuthShare, kOctets, "attachment", C::None, File::None},
      {"no such share", Get, "/download.htm", File::None, Rights::Friend, "", A::NotFound, File::None, "", "",
       C::None, File::None},
      {"head of a free share", Head, "/download.htm", File::FreeShare, Rights::Stranger, "", A::FileDownload,
       File::FreeShare, kOctets, "attachment", C::None, File::None},
      {"view of a free share", Get, "/view.htm", File::FreeShare, Rights::Stranger, "", A::FileDownload,
       File::FreeShare, kText, "inline", C::None, File::None},
      {"view of an auth share, stranger", Get, "/view.htm", File::AuthShare, Rights::Stranger, "", A::Authenticate,
       File::None, "", "", C::None, File::None},
      {"view of an auth share, guest", Head, "/view.htm", File::AuthShare, Rights::Guest, "", A::FileDownload,
       File::AuthShare, kText, "inline", C::None, File::None},
      {"view of no share", Get, "/view.htm", File::None, Rights::Friend, "", A::NotFound, File::None, "", "",
       C::None, File::None},
      {"zip by its query", Get, "/zip.htm?files=1,2", File::None, Rights::Stranger, "", A::ZipDownload, File::None,
       "", "", C::None, File::None},
      {"zip by a form", Post, "/zip.htm", File::None, Rights::Stranger, kOtherSite, A::ZipDownload, File::None, "",
       "", C::None, File::None},
      {"head of a removal changes nothing", Head, "/remove.htm", File::AuthShare, Rights::Friend, "",
       A::Authenticate, File::None, "", "", C::None, File::None},
      {"removal", Get, "/remove.htm", File::AuthShare, Rights::Friend, "", A::RedirectHome, File::None, "", "",
       C::RemoveShare, File::None},
      {"deletion", Get, "/DELETE.htm", File::FreeShare, Rights::Friend, "", A::RedirectHome, File::None, "", "",
       C::DeleteSharedFile, File::FreeShare},
      {"deletion of no share", Get, "/delete.htm", File::None, Rights::Friend, "", A::RedirectHome, File::None, "",
       "", C::RemoveShare, File::None},
      {"removal without the right", Get, "/remove.htm", File::AuthShare, Rights::Guest, "", A::Authenticate,
       File::None, "", "", C::None, File::None},
      {"removal, stranger", Get, "/delete.htm", File::AuthShare, Rights::Stranger, "", A::Authenticate, File::None,
       "", "", C::None, File::None},
      {"removal from another site", Get, "/delete.htm", File::AuthShare, Rights::Friend, kOtherSite,
       A::Authenticate, File::None, "", "", C::None, File::None},
      {"upload", Post, "/", File::None, Rights::Friend, "", A::FileUpload, File::None, "", "", C::StoreUpload,
       File::None},
      {"upload without the right", Post, "/", File::None, Rights::Guest, "", A::Authenticate, File::None, "", "",
       C::None, File::None},
      {"upload from another site", Post, "/", File::None, Rights::Friend, kOtherSite, A::Authenticate, File::None,
       "", "", C::None, File::None},
      {"other method", Other, "/", File::None, Rights::Friend, "", A::Authenticate, File::None, "", "", C::None,
       File::None},
      {"site icon", Get, "/favicon.ico", File::None, Rights::Stranger, "", A::FileDownload, File::SiteIcon, kOctets,
       "inline", C::None, File::None},
      {"signing out", Get, "/logout.htm", File::None, Rights::Guest, "", A::LogoutChallenge, File::None, "", "", C::SignOut,
       File::None},
      {"picture", Get, "/images/logo.png", File::None, Rights::Stranger, "", A::FileDownload, File::Picture,
       "image/png", "inline", C::None, File::None},
      {"climbing out of the pictures", Get, "/images/../parvane.dbi", File::None, Rights::Friend, "", A::NotFound,
       File::None, "", "", C::None, File::None},
      {"unshared program file", Get, "/parvane.dbi", File::None, Rights::Friend, "", A::Authenticate, File::None,
       "", "", C::None, File::None},
      {"uploaded file by path, guest", Get, "/Upload/report.txt", File::None, Rights::Guest, "", A::FileDownload,
       File::Uploaded, "text/plain", "attachment", C::None, File::None},
      {"uploaded file by path, stranger", Get, "/Upload/report.txt", File::None, Rights::Stranger, "",
       A::Authenticate, File::None, "", "", C::None, File::None},
  };

  // Counted after SetUp and before the first decision, so the loop is all that could alter it.
  const int shares = store_.CountRows(StoreTable::Shares);
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = Request(c);
    RouteDecision decision = web::RouteRequest(request, store_, folder_.Path());
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.fileToSend, PathOf(c.fileToSend));
    EXPECT_EQ(decision.contentType, c.contentType);
    EXPECT_EQ(decision.disposition, c.disposition);
    EXPECT_EQ(decision.change, c.change);
    // Has no column of its own: it is expected just for views that do send a file. A stranger's
    // view of an auth share has no disposition and is not guarded; the picture is inline but is no
    // view.
    EXPECT_EQ(decision.guarded, c.target.rfind("/view.htm", 0) == 0 && c.disposition == "inline");
    EXPECT_EQ(decision.fileToDelete, PathOf(c.fileToDelete));
    const bool removes = c.change == RouteChange::RemoveShare || c.change == RouteChange::DeleteSharedFile;
    // A removal passes on the requested number even if no share has it, so "deletion of no share"
    // expects 99999. Downloads carry a number in the request too, but their decision must leave -1
    // here.
    EXPECT_EQ(decision.shareNumber, removes ? request.fileNumber : -1);
  }

  // Deciding left every row, file and visitor in place and reported no change.
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), shares);
  // FreeShare matters most here: the "deletion" row names it in fileToDelete, and it must still be
  // on disk.
  for (File file : {File::FreeShare, File::AuthShare, File::Uploaded}) EXPECT_TRUE(fs::exists(paths_[file]));
  // As many visitors as there are addresses in kAddresses, although the rows identify them again
  // and again and one of them asks to sign out.
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::Visitors()), 3);
  // The observer would also notice a share or account that was removed and then put back, which
  // the row counts alone would miss.
  EXPECT_EQ(observer_->sharesRemoved.load(), 0);
  EXPECT_EQ(observer_->accountsRemoved.load(), 0);
}

}  // namespace
}  // namespace parvane::testing
