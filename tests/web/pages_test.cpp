// The page templates: the list page against the row-by-row marker replacement it
// stands for (placeholders found in the templates' own text only), the display switches for each kind of client, escaping, and the shipped
// templates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/base.h"
#include "filled_by_tokens.h"
#include "settings/settings_file.h"
#include "web/file_facts_cache.h"
#include "web/pages.h"
#include "web/sample_row.h"
#include "web_fixture.h"

namespace parvane::testing {
namespace {

using web::BuildAuthPage;
using web::BuildListPage;
using web::LoadTemplate;

// LoadTemplate drops the first three bytes of a file whatever they are, so templates written by
// these tests start with this mark to keep their own text whole.
const std::string kBom = "\xef\xbb\xbf";

// The list page as inserting each row in front of the marker, one after the other,
// builds it, with every placeholder found in the templates' own text only.
std::string RowByRowListPage(ShareStore& store, bool enabled, bool upload, bool remove, bool byPassword,
                             const std::string& signedInName = "") {
  // The result is dereferenced unchecked, so the template must exist when this is called.
  std::string page = *LoadTemplate("parvlist.htm");
  std::size_t start = page.find("<!--##SampleStart##-->");
  std::size_t end = page.find("<!--##SampleEnd##-->");
  std::string sample;
  // Both markers must be found before start is moved past its marker, since adding to npos would
  // wrap round. If one is missing or they stand in the wrong order, the sample stays empty.
  if (start != std::string::npos && end != std::string::npos) {
    start += std::string("<!--##SampleStart##-->").size();
    if (end >= start) sample = page.substr(start, end - start);
  }
  // "zzzz" is no valid CSS display value, so a browser ignores the declaration and the element
  // shows as usual, while "none" hides it.
  auto display = [](bool shown) { return shown ? "zzzz" : "none"; };
  std::vector<SharedFileRecord> shares;
  // An enabled client gets free and authorised shares, any other client the free ones only.
  store.ListShares(Condition::SharesUpToMode(enabled ? ShareMode::Auth : ShareMode::Free), shares);
  std::string uploaded = "/";
  std::string rows;
  int number = 0;
  for (const auto& share : shares) {
    FileFacts facts;
    // Skipped before the number is raised, so a file that can't be read leaves no gap in the row
    // numbers.
    if (!ReadFileFacts(share.filepath, facts)) continue;
    const bool inUploads = facts.folder == UploadFolder();
    // Values are matched to web::kRowPlaceholders by position, so a change to that list's order
    // needs the same change here. The sixth value shows the row, in contrast to the sample row,
    // which the page-wide values below hide.
    const std::string values[] = {std::to_string(++number),
                                  std::to_string(share.fileno),
                                  HtmlEscape(facts.name),
                                  HtmlEscape(facts.sizeText),
                                  HtmlEscape(facts.lastWriteText),
                                  "zzzz",
                                  HtmlEscape(IconFileFor(facts.extension)),
                                  HtmlEscape(SizeText(facts.size)),
                                  display(remove),
                                  inUploads ? "type_upload.gif" : "type_share.png",
                                  std::to_string(facts.lastWrite),
                                  share.sharemode != ShareMode::Free ? "friends" : "everyone"};
    // Names are closed by a slash and the list opens with one, so two uploads give "/a.txt/b.doc/"
    // and none gives "/". A slash can't occur in a file name, which makes it a clear separator.
    if (inUploads) uploaded += HtmlEscape(facts.name) + "/";
    rows += FilledByTokens(sample, web::kRowPlaceholders, values) + "\r\n";
  }
  const std::string_view placeholders[] = {"##ListDisplay##", "##LoginDisplay##", "##UploadDisplay##",
                                           "##LogoffDisplay##", "##Version##", "##Release##",
                                           "<!--##SharedFileList##-->", "##AllUploadedFiles##",
                                           "##SignedInDisplay##", "##SignedInName##"};
  // In the same order as the placeholders above. The list marker's value ends with the marker
  // itself, because inserting rows in front of it leaves it in the page. The first value, "none",
  // hides the sample row that remains in the page.
  const std::string values[] = {"none",
                                display(!enabled),
                                display(upload),
                                display(byPassword),
                                HtmlEscape(ScriptValue(ScriptKey::Version)),
                                HtmlEscape(ScriptValue(ScriptKey::Release)),
                                rows + "<!--##SharedFileList##-->",
                                uploaded,
                                display(!signedInName.empty()),
                                HtmlEscape(signedInName)};
  return FilledByTokens(page, placeholders, values);
}

class PagesTest : public WebStoreTest {
 protected:
  // Replaces the list template for this test. The mark in front is what the loader takes off, so
  // body comes through unchanged.
  void UseListTemplate(const std::string& body) { folder_.WriteFile("parvlist.htm", kBom + body); }

  // A visitor row for an address with the given rights, as identification leaves it.
  std::int32_t Visitor(const std::string& address, bool upload, bool remove, AuthMode authmode) {
    // A password account is stored without an address and an address account without name or
    // password, so each can be matched only by its own kind of proof.
    const bool byPassword = authmode == AuthMode::ByPassword;
    AddAccount(authmode, byPassword ? "" : address, byPassword ? "anna" : "", byPassword ? "pw" : "", upload,
               remove);
    IdentifyResult who = store_.IdentifyClient(address, byPassword ? "anna" : "", byPassword ? "pw" : "");
    // A failed expectation does not stop the helper; the account number is returned either way.
    EXPECT_TRUE(who.authorised);
    return who.accountno;
  }
};

// The list marker stands twice, in the table and in the footer, and some placeholders appear both
// inside and outside the sample row. There is no placeholder for the signed-in name.
const char* kFixtureList =
    "<p>login ##LoginDisplay## upload ##UploadDisplay## logoff ##LogoffDisplay## v ##Version##/##Release##</p>\n"
    "<table><!--##SampleStart##--><tr style=\"display:##ListDisplay##\"><td>##No##</td><td>##FileNo##</td>"
    "<td><img src=\"/icons/aaa.gif\"><img src=\"/images/type_share.png\"></td><td>##FileName##</td>"
    "<td>##FileSize##</td><td>##FileSpace##</td><td>##FileDate##</td><td>##ActionDisplay##</td>"
    "<td>##UploadDisplay##</td></tr><!--##SampleEnd##-->\n"
    "<!--##SharedFileList##--></table>\n<script>var up='##AllUploadedFiles##';</script>\n"
    "<footer><!--##SharedFileList##--></footer>\n";

TEST_F(PagesTest, ListPageEqualsRowByRowReplacement) {
  UseListTemplate(kFixtureList);
  std::filesystem::create_directories(UploadFolder());
  // 1500 bytes is enough for the size to need digit grouping, which the last check of the loop
  // looks for.
  Share(MakeFile("files/report.txt", std::string(1500, 'r')), ShareMode::Free);
  Share(MakeFile("files/<b>&\"'.doc", "x"), ShareMode::Free);
  Share(MakeFile("files/secret.pdf", "s"), ShareMode::Auth);
  Share(MakeFile("Upload/a.txt", "a"), ShareMode::Auth);
  Share(MakeFile("Upload/b.doc", "b"), ShareMode::Free);
  // This name and the next contain row placeholders. If filled-in values were scanned again, they
  // would turn into a size, a display switch, an icon name and a number.
  Share(MakeFile("files/##FileSize##.txt", "tricky"), ShareMode::Free);
  Share(MakeFile("Upload/##ActionDisplay##aaa.gif##FileNo##.txt", "made of placeholders"), ShareMode::Free);

  struct Kind {
    const char* name;
    std::int32_t account;
    bool enabled, upload, remove, byPassword;
  };
  // The account -1 stands for a client without a visitor row. The two Visitor calls add their
  // accounts while the array is being built, so all three pages are made with the same tables.
  const Kind kinds[] = {
      {"no rights", -1, false, false, false, false},
      {"address, upload only", Visitor("10.0.0.2", true, false, AuthMode::ByAddress), true, true, false,
       false},
      {"password, all rights", Visitor("10.0.0.3", true, true, AuthMode::ByPassword), true, true, true, true},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::string page = BuildListPage(store_, k.account);
    // No signed-in name is passed even for the password client, because the fixture template has
    // no place to show one. With the shipped template the name would be needed.
    EXPECT_EQ(page, RowByRowListPage(store_, k.enabled, k.upload, k.remove, k.byPassword));
    // The login switch runs opposite to the others: a client who is already enabled gets "none"
    // for it.
    EXPECT_NE(page.find(std::string("login ") + (k.enabled ? "none" : "zzzz")), std::string::npos);
    EXPECT_NE(page.find(std::string("upload ") + (k.upload ? "zzzz" : "none")), std::string::npos);
    EXPECT_NE(page.find(std::string("logoff ") + (k.byPassword ? "zzzz" : "none")), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;&#39;.doc"), std::string::npos);
    // Escaping is checked from both sides: the escaped name is there and the raw start of it is
    // nowhere in the page.
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
    EXPECT_EQ(page.find("secret.pdf") != std::string::npos, k.enabled);
    // Upload/a.txt is shared for authorised clients only, so its name must also be missing from
    // the script's list of uploads, not just from the table, when the client has no rights.
    EXPECT_NE(page.find(k.enabled ? "var up='/a.txt/b.doc/##ActionDisplay##aaa.gif##FileNo##.txt/'"
                                  : "var up='/b.doc/##ActionDisplay##aaa.gif##FileNo##.txt/'"),
              std::string::npos);
    // Names made of placeholders are listed as they are.
    EXPECT_NE(page.find(">##ActionDisplay##aaa.gif##FileNo##.txt</td>"), std::string::npos);
    EXPECT_NE(page.find(">##FileSize##.txt</td>"), std::string::npos);
    EXPECT_NE(page.find("/icons/txt.gif"), std::string::npos);
    EXPECT_NE(page.find("/images/type_upload.gif"), std::string::npos);
    EXPECT_NE(page.find(GroupedNumber(1500)), std::string::npos) << "grouped size";
  }
}

// Sets a file's time of last change, to the second.
void SetLastWrite(const std::string& path, std::time_t when) {
  // The first entry is the access time and the second the modification time. Both get zero
  // nanoseconds, so no fraction is left over from when the file was written. With no flags given,
  // a link would be followed and its target changed.
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Pages made with facts kept between them equal pages made afresh, while the files
// change between pages in every way a row shows: size, time, the file behind the path,
// a link's target, a file turned folder, a file gone.
TEST_F(PagesTest, PagesWithKeptFactsEqualPagesMadeAfresh) {
  std::filesystem::create_directories(UploadFolder());
  const std::string grows = MakeFile("files/grows.txt", "a");
  const std::string retimed = MakeFile("files/retimed.pdf", std::string(4096, 'p'));
  const std::string sameSize = MakeFile("files/same size.doc", "12345");
  const std::string replaced = MakeFile("files/replaced.zip", "old");
  const std::string becomesFolder = MakeFile("files/becomes folder.txt", "f");
  const std::string vanishes = MakeFile("files/vanishes.txt", "v");
  const std::string uploaded = MakeFile("Upload/from a friend.txt", std::string(123456, 'u'));
  const std::string linkTarget1 = MakeFile("files/target one.txt", "one");
  const std::string linkTarget2 = MakeFile("files/target two.txt", "the second");
  const std::string link = folder_.File("files/link.txt");
  // The share holds the link's path, so its row shows the facts of whatever file the link points
  // to at that moment.
  std::filesystem::create_symlink(linkTarget1, link);
  // Fixed times far apart make the later changes certain to show, however quickly the test runs.
  SetLastWrite(retimed, 1700000000);
  SetLastWrite(sameSize, 1600000000);
  for (const std::string& path : {grows, retimed, sameSize, replaced, becomesFolder, vanishes, link}) {
    Share(path, ShareMode::Free);
  }
  // The one share for authorised clients, so the two accounts below get different lists from the
  // same kept facts.
  Share(uploaded, ShareMode::Auth);
  const std::int32_t friendRow = Visitor("10.0.0.4", true, true, AuthMode::ByPassword);

  // The steps build on each other and run in this order. The first changes nothing and only fills
  // the kept facts, so that each later step has something outdated to meet.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"as made", [] {}},
      {"a file grows", [&] { folder_.WriteFile("files/grows.txt", std::string(2000, 'g')); }},
      {"a time set back", [&] { SetLastWrite(retimed, 1500000000); }},
      {"same size, new time",
       [&] {
         // Both contents are five bytes long and the times differ by one second, so the size gives
         // no hint and the time alone must show the change.
         folder_.WriteFile("files/same size.doc", "54321");
         SetLastWrite(sameSize, 1600000001);
       }},
      {"another file renamed over the path",
       [&] {
         const std::string other = MakeFile("files/other.zip", "a new file");
         // The file that takes over the path is older than the one it replaces, with a time of
         // 1400000000. The rename keeps that time and puts a different file behind an unchanged
         // path.
         SetLastWrite(other, 1400000000);
         std::filesystem::rename(other, replaced);
       }},
      {"the link turned to another file",
       [&] {
         std::filesystem::remove(link);
         // The link's path stays the same while the target goes from 3 bytes to 10, so the facts
         // must come from the target and not from the link.
         std::filesystem::create_symlink(linkTarget2, link);
       }},
      {"a file turned folder",
       [&] {
         std::filesystem::remove(becomesFolder);
         // The path still exists afterwards, so a mere test for existence would keep the row; a
         // folder must drop out of the list.
         std::filesystem::create_directories(becomesFolder);
       }},
      {"a file gone", [&] { std::filesystem::remove(vanishes); }},
  };
  // Lives through all the steps and serves both accounts. Made anew inside the loop it would never
  // hold outdated facts, and the test would prove nothing.
  web::FileFactsCache kept;
  for (const auto& [name, change] : steps) {
    SCOPED_TRACE(name);
    change();
    for (const std::int32_t account : {-1, friendRow}) {
      // The page with kept facts is built before the fresh one. Building a page also removes the
      // rows of files that are gone, so in the other order the fresh page would do that work first
      // and hide a mistake in the kept facts.
      const std::string page = BuildListPage(store_, account, kept);
      EXPECT_EQ(page, BuildListPage(store_, account));
      const bool signedIn = account == friendRow;
      // The name is passed here because this test uses the fixture's own template, which shows who
      // is signed in. The comparison also guards against both ways of building the page being
      // wrong alike.
      EXPECT_EQ(page, RowByRowListPage(store_, signedIn, signedIn, signedIn, signedIn, signedIn ? "anna" : ""));
      // Asked again with nothing changed, the kept facts give the same page.
      EXPECT_EQ(BuildListPage(store_, account, kept), page);
    }
  }
  // Eight files were shared; the one turned into a folder and the one removed have lost their
  // rows, which leaves six.
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 6);
}

TEST_F(PagesTest, VanishedFilesAndFoldersLeaveTheTable) {
  UseListTemplate(kFixtureList);
  std::string gone = MakeFile("files/gone.txt");
  Share(gone, ShareMode::Free);
  std::string kept = MakeFile("files/kept.txt");
  Share(kept, ShareMode::Free);
  // Removed only after it was shared, so the table holds a row whose file no longer exists.
  std::filesystem::remove(gone);
  std::filesystem::create_directories(folder_.File("files/folder"));
  // The row is put into the table directly, with a number from the file counter, so that a share
  // pointing at a folder exists when the page is built.
  SharedFileRecord folderShare;
  folderShare.fileno = store_.NextNumber(StoreCounter::FileCounter);
  folderShare.filepath = folder_.File("files/folder");
  folderShare.filename = "folder";
  folderShare.sharemode = ShareMode::Free;
  ASSERT_TRUE(store_.InsertShare(folderShare));

  std::string page = BuildListPage(store_, -1);
  EXPECT_EQ(page.find("gone.txt"), std::string::npos);
  EXPECT_NE(page.find("kept.txt"), std::string::npos);
  // Building the page has a lasting effect: of the three rows, those for the missing file and the
  // folder are deleted from the store, not merely left out of the page.
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);
}

TEST_F(PagesTest, EmptyTableMissingMarkersAndMissingTemplate) {
  UseListTemplate(kFixtureList);
  std::string page = BuildListPage(store_, -1);
  EXPECT_EQ(page, RowByRowListPage(store_, false, false, false, false));
  EXPECT_NE(page.find("display:none"), std::string::npos);  // the sample row stays, hidden
  // With no uploads the list is just its opening slash.
  EXPECT_NE(page.find("var up='/'"), std::string::npos);

  UseListTemplate("no markers ##AllUploadedFiles##");
  Share(MakeFile("Upload/u.txt"), ShareMode::Free);
  // Without sample and list markers there is nowhere to put rows, yet the share is still read: its
  // name reaches the placeholder for uploads, and the rest of the text stays as it was.
  EXPECT_EQ(BuildListPage(store_, -1), "no markers /u.txt/");

  std::filesystem::remove(folder_.File("parvlist.htm"));
  // A missing template gives an empty page, not an error.
  EXPECT_EQ(BuildListPage(store_, -1), "");
}

TEST_F(PagesTest, TemplateLoading) {
  folder_.WriteFile("t1.htm", "abcdef");
  EXPECT_EQ(*LoadTemplate("t1.htm"), "def");  // three bytes are dropped, mark or not
  folder_.WriteFile("t2.htm", "ab");
  // A file shorter than the three dropped bytes counts as an empty template, unlike a missing one,
  // which gives no value at all.
  EXPECT_EQ(*LoadTemplate("t2.htm"), "");
  folder_.WriteFile("t3.htm", kBom + std::string("ab\0cd", 5));
  // The text ends at the first NUL, so "cd" is lost. The explicit length of 5 is needed to get the
  // NUL into the file in the first place.
  EXPECT_EQ(*LoadTemplate("t3.htm"), "ab");
  EXPECT_FALSE(LoadTemplate("missing.htm").has_value());
}

TEST_F(PagesTest, AuthPageShowsTheRowEscaped) {
  folder_.WriteFile("parvauth.htm", kBom + "user=##LoginUser## ip=##IPAddress##");
  // No account was added, but identification still leaves a row with the name and address the
  // client sent, and the page reads them from there.
  IdentifyResult who = store_.IdentifyClient("10.1.2.3", "<anna>", "x");
  EXPECT_EQ(BuildAuthPage(store_, who.accountno), "user=&lt;anna&gt; ip=10.1.2.3");
  // An account number without a row fills both places with nothing; the page itself is still
  // built.
  EXPECT_EQ(BuildAuthPage(store_, 99999), "user= ip=");
  // A user name made of the other placeholder stays as it is.
  who = store_.IdentifyClient("10.1.2.4", "##IPAddress##", "x");
  // Were the placeholders replaced one after the other over the whole page, the name would turn
  // into the address here.
  EXPECT_EQ(BuildAuthPage(store_, who.accountno), "user=##IPAddress## ip=10.1.2.4");
}

TEST_F(PagesTest, ShippedTemplatesFillIn) {
  Share(MakeFile("files/report.txt"), ShareMode::Free);
  std::int32_t visitor = Visitor("10.0.0.4", true, true, AuthMode::ByPassword);
  // No template is written in this test, so the page comes from the one the fixture provides.
  std::string page = BuildListPage(store_, visitor);
  for (const char* placeholder : {"##ListDisplay##", "##LoginDisplay##", "##UploadDisplay##", "##LogoffDisplay##",
                                  "##Version##", "##Release##", "##AllUploadedFiles##", "##FileName##",
                                  "##SignedInDisplay##", "##SignedInName##", "##FileTime##", "##FileAccess##"}) {
    // The sample row keeps its row placeholders; only those outside it must be gone.
    std::string outside = page.substr(0, page.find("<!--##SampleStart##-->")) +
                          page.substr(page.find("<!--##SampleEnd##-->"));
    // The text outside is cut at the two sample markers. The end marker must be present, because
    // substr throws when it is given npos as its start.
    EXPECT_EQ(outside.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(page.find("/download.htm?file="), std::string::npos);
  EXPECT_NE(page.find("report.txt"), std::string::npos);
  EXPECT_EQ(page, RowByRowListPage(store_, true, true, true, true, "anna"));
  EXPECT_NE(page.find("Signed in as <strong id=\"signed-in-name\">anna</strong>"), std::string::npos);
  std::string auth = BuildAuthPage(store_, visitor);
  EXPECT_EQ(auth.find("##LoginUser##"), std::string::npos);
  EXPECT_EQ(auth.find("##IPAddress##"), std::string::npos);
  // The two placeholders being gone is not enough, as they could have been filled with nothing;
  // the address shows that the visitor's row was used.
  EXPECT_NE(auth.find("10.0.0.4"), std::string::npos);
}

}  // namespace
}  // namespace parvane::testing
