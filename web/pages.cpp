// Filling the page templates: display switches, the rows of the share list, the
// uploaded-files text and the sign-in fields. Every inserted value is HTML-escaped.
#include "web/pages.h"

#include <charconv>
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
  // The icons folder is looked at once per extension and page.
  std::map<std::string, std::string> icons;
  struct Row {
    const SharedFileRecord* share;
    std::shared_ptr<const ListedFile> file;
    const std::string* icon;
    bool inUploads;
  };
  std::vector<const std::string*> paths;
  paths.reserve(shares.size());
  for (const SharedFileRecord& share : shares) paths.push_back(&share.filepath);
  std::vector<std::shared_ptr<const ListedFile>> files;
  factsCache.Read(paths, files);
  std::vector<Row> rows;
  rows.reserve(shares.size());
  std::size_t rowBytes = 0;  // of the values of all rows
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const SharedFileRecord& share = shares[i];
    std::shared_ptr<const ListedFile>& file = files[i];
    if (!file) {
      store.DeleteRows(StoreTable::Shares, Condition::ShareByPath(share.filepath));
      continue;
    }
    const FileFacts& facts = file->facts;
    const bool inUploads = WithoutTrailingSlashes(facts.folder) == uploadFolder;
    auto icon = icons.find(facts.extension);
    if (icon == icons.end()) icon = icons.emplace(facts.extension, HtmlEscape(IconFileFor(facts.extension))).first;
    if (inUploads) {
      uploaded += file->nameHtml;
      uploaded += '/';
    }
    rowBytes += file->nameHtml.size() + file->sizeHtml.size() + file->lastWriteHtml.size() + file->spaceHtml.size() +
                file->lastWriteSeconds.size() + icon->second.size() + 64;
    rows.push_back({&share, std::move(file), &icon->second, inUploads});
  }

  // All rows in order, each followed by CR LF, then the list marker: the text that
  // lands in the place of every list marker, as inserting the rows one by one in front
  // of it would leave it. Written straight into the page.
  const SampleRow sampleRow(sample);
  auto writeRows = [&](std::string& out) {
    RowTexts values;
    char number[24];
    char fileNumber[24];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const ListedFile& file = *row.file;
      values[0] = std::string_view(number, static_cast<std::size_t>(
                                               std::to_chars(number, number + sizeof number, i + 1).ptr - number));
      values[1] = std::string_view(fileNumber, static_cast<std::size_t>(
                                                   std::to_chars(fileNumber, fileNumber + sizeof fileNumber,
                                                                 row.share->fileno).ptr - fileNumber));
      values[2] = file.nameHtml;
      values[3] = file.sizeHtml;
      values[4] = file.lastWriteHtml;
      values[5] = kShown;
      values[6] = *row.icon;
      values[7] = file.spaceHtml;
      values[8] = Display(rights.remove);
      // Outside the upload folder the type picture stays as it is.
      values[9] = row.inUploads ? "type_upload.gif" : "type_share.png";
      values[10] = file.lastWriteSeconds;
      values[11] = row.share->sharemode != ShareMode::Free ? "friends" : "everyone";
      sampleRow.AppendTo(values, out);
      out += "\r\n";
    }
    out += kListMarker;
  };

  // The page's own placeholders, in one pass over the template's text: nothing inserted
  // (a row, a name, the version) is looked at for a placeholder again.
  static constexpr std::string_view kPagePlaceholders[] = {
      "##ListDisplay##", "##LoginDisplay##", "##UploadDisplay##", "##LogoffDisplay##",
      "##Version##",     "##Release##",      kListMarker,         "##AllUploadedFiles##",
      "##SignedInDisplay##", "##SignedInName##"};
  constexpr std::size_t kListSlot = 6;
  const std::string pageValues[] = {std::string(kHidden),
                                    std::string(Display(!rights.enabled)),
                                    std::string(Display(rights.upload)),
                                    std::string(Display(rights.byPassword)),
                                    HtmlEscape(ScriptValue(ScriptKey::Version)),
                                    HtmlEscape(ScriptValue(ScriptKey::Release)),
                                    std::string(),
                                    std::move(uploaded),
                                    std::string(Display(!rights.accountName.empty())),
                                    HtmlEscape(rights.accountName)};
  const FilledTemplate pageText(page, kPagePlaceholders);
  std::string out;
  // One buffer for the whole page, reserved once: a page of many rows is large, and each
  // regrowth would copy it and touch fresh memory again.
  std::size_t valueBytes = 0;
  for (const std::string& value : pageValues) valueBytes += value.size();
  out.reserve(pageText.TextSize() + valueBytes + rows.size() * sampleRow.TextSize() + rowBytes +
              kListMarker.size() + 64);
  pageText.Write(
      [&](std::size_t slot, std::string& to) {
        if (slot == kListSlot) {
          writeRows(to);
        } else if (slot < std::size(pageValues)) {
          to += pageValues[slot];
        }
      },
      out);
  return out;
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
