// Filling the page templates: display switches, the rows of the share list, the
// uploaded-files text and the sign-in fields. Every inserted value is HTML-escaped.
#include "web/pages.h"

#include <map>
#include <memory>
#include <vector>

#include "base/base.h"
#include "common/common.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "web/file_facts_cache.h"
#include "web/sample_row.h"

namespace parvane::web {
namespace {

// Leading bytes every template starts with: the UTF-8 byte-order mark it is stored with.
constexpr std::size_t kTemplateMarkBytes = 3;

constexpr std::string_view kSampleStart = "<!--##SampleStart##-->";
constexpr std::string_view kSampleEnd = "<!--##SampleEnd##-->";
constexpr std::string_view kListMarker = "<!--##SharedFileList##-->";
constexpr std::string_view kShown = "zzzz";  // no display value: the element keeps its own
constexpr std::string_view kHidden = "none";

std::string_view Display(bool shown) { return shown ? kShown : kHidden; }

struct Rights {
  bool enabled = false;
  bool upload = false;
  bool remove = false;
  bool byPassword = false;
  std::string accountName;  // of the account that recognised the client, when enabled
};

Rights ReadRights(ShareStore& store, std::int32_t accountNumber) {
  AccountRecord row;
  Rights rights;
  if (accountNumber < 0 || !store.GetAccount(accountNumber, row)) return rights;
  rights.enabled = row.enabled;
  rights.upload = rights.enabled && row.allowupload;
  rights.remove = rights.enabled && row.allowdelete;
  rights.byPassword = rights.enabled && row.authmode == AuthMode::ByPassword;
  AccountRecord account;
  if (rights.enabled && row.accountparent > 0 && store.GetAccount(row.accountparent, account)) {
    rights.accountName = account.accountname;
  }
  return rights;
}

std::string SampleOf(const std::string& page) {
  std::size_t start = page.find(kSampleStart);
  std::size_t end = page.find(kSampleEnd);
  if (start == std::string::npos || end == std::string::npos) return {};
  start += kSampleStart.size();
  if (end < start) return {};
  return page.substr(start, end - start);
}

}  // namespace

std::optional<std::string> LoadTemplate(std::string_view name) {
  std::string text;
  // No link leads a template out of the program folder.
  if (ReadWholeFileBeneath(ProgramFolder(), name, text) != ReadResult::Done) return std::nullopt;
  if (text.size() <= kTemplateMarkBytes) return std::string();
  text.erase(0, kTemplateMarkBytes);
  std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::string BuildListPage(ShareStore& store, std::int32_t accountNumber) {
  FileFactsCache fresh;
  return BuildListPage(store, accountNumber, fresh);
}

std::string BuildListPage(ShareStore& store, std::int32_t accountNumber, FileFactsCache& factsCache) {
  std::optional<std::string> loaded = LoadTemplate("parvlist.htm");
  if (!loaded) return {};
  std::string page = std::move(*loaded);
  Rights rights = ReadRights(store, accountNumber);

  // The sample row is cut before the page's own placeholders are replaced, so its
  // placeholders are still intact in every copy.
  const std::string sample = SampleOf(page);

  std::vector<SharedFileRecord> shares;
  store.ListShares(Condition::SharesUpToMode(rights.enabled ? ShareMode::Auth : ShareMode::Free), shares);
  const std::string uploadFolder = WithoutTrailingSlashes(UploadFolder());
  std::string uploaded = "/";
  // All rows in order, each followed by CR LF, then the list marker: the text that
  // lands in the place of every list marker, as inserting the rows one by one in front
  // of it would leave it.
  std::string rows;
  rows.reserve(shares.size() * (sample.size() + 128) + kListMarker.size());
  // The icons folder is looked at once per extension and page.
  std::map<std::string, std::string> icons;
  const SampleRow sampleRow(sample);
  RowValues values;
  int number = 0;
  for (const SharedFileRecord& share : shares) {
    const std::shared_ptr<const FileFacts> kept = factsCache.Read(share.filepath);
    if (!kept) {
      store.DeleteRows(StoreTable::Shares, Condition::ShareByPath(share.filepath));
      continue;
    }
    const FileFacts& facts = *kept;
    ++number;
    const bool inUploads = WithoutTrailingSlashes(facts.folder) == uploadFolder;
    auto icon = icons.find(facts.extension);
    if (icon == icons.end()) icon = icons.emplace(facts.extension, HtmlEscape(IconFileFor(facts.extension))).first;
    values[0] = std::to_string(number);
    values[1] = std::to_string(share.fileno);
    values[2] = HtmlEscape(facts.name);
    values[3] = HtmlEscape(facts.sizeText);
    values[4] = HtmlEscape(facts.lastWriteText);
    values[5] = kShown;
    values[6] = icon->second;
    values[7] = HtmlEscape(SizeText(facts.size));
    values[8] = Display(rights.remove);
    // Outside the upload folder the type picture stays as it is.
    values[9] = inUploads ? "type_upload.gif" : "type_share.png";
    values[10] = std::to_string(static_cast<std::int64_t>(facts.lastWrite));
    values[11] = share.sharemode != ShareMode::Free ? "friends" : "everyone";
    sampleRow.AppendTo(values, rows);
    if (inUploads) {
      uploaded += values[2];
      uploaded += '/';
    }
    rows += "\r\n";
  }
  rows += kListMarker;

  // The page's own placeholders, in one pass over the template's text: nothing inserted
  // (a row, a name, the version) is looked at for a placeholder again.
  static constexpr std::string_view kPagePlaceholders[] = {
      "##ListDisplay##", "##LoginDisplay##", "##UploadDisplay##", "##LogoffDisplay##",
      "##Version##",     "##Release##",      kListMarker,         "##AllUploadedFiles##",
      "##SignedInDisplay##", "##SignedInName##"};
  const std::string pageValues[] = {std::string(kHidden),
                                    std::string(Display(!rights.enabled)),
                                    std::string(Display(rights.upload)),
                                    std::string(Display(rights.byPassword)),
                                    HtmlEscape(ScriptValue(ScriptKey::Version)),
                                    HtmlEscape(ScriptValue(ScriptKey::Release)),
                                    std::move(rows),
                                    std::move(uploaded),
                                    std::string(Display(!rights.accountName.empty())),
                                    HtmlEscape(rights.accountName)};
  return FilledTemplate(page, kPagePlaceholders).Fill(pageValues);
}

std::string BuildAuthPage(ShareStore& store, std::int32_t accountNumber) {
  std::optional<std::string> loaded = LoadTemplate("parvauth.htm");
  if (!loaded) return {};
  std::string page = std::move(*loaded);
  AccountRecord row;
  std::string user;
  std::string address;
  if (accountNumber >= 0 && store.GetAccount(accountNumber, row)) {
    user = row.loginusername;
    address = row.ipaddress;
  }
  static constexpr std::string_view kAuthPlaceholders[] = {"##LoginUser##", "##IPAddress##"};
  const std::string authValues[] = {HtmlEscape(user), HtmlEscape(address)};
  return FilledTemplate(page, kAuthPlaceholders).Fill(authValues);
}

}  // namespace parvane::web
