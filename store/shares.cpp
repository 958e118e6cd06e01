// Table share: the shared files, and ShareFile, through which rows are made.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "store/share_store.h"
#include "store/store_internal.h"

namespace parvane {

using store::ByCondition;
using store::Fixed;
using store::Query;

namespace {

// ?1 to ?8: the columns in the order of kShareColumns.
void BindShare(Query& query, const SharedFileRecord& record) {
  query.Int(1, record.fileno);
  query.Text(2, record.filepath);
  query.Text(3, record.filename);
  query.Text(4, record.filedesc);
  query.Int(5, static_cast<std::int32_t>(record.sharemode));
  query.Int(6, record.isupload ? 1 : 0);
  query.Text(7, record.sharetime);
  query.Text(8, record.uploader);
}

SharedFileRecord ReadShare(const Query& query) {
  SharedFileRecord record;
  record.fileno = query.Int32(0);
  record.filepath = query.String(1);
  record.filename = query.String(2);
  record.filedesc = query.String(3);
  record.sharemode = static_cast<ShareMode>(query.Int32(4));
  record.isupload = query.Int32(5) != 0;
  record.sharetime = query.String(6);
  record.uploader = query.String(7);
  return record;
}

const std::string& SelectShareWhere(Fixed which) {
  static const std::string byNumber =
      std::string("SELECT ") + store::kShareColumns + " FROM share WHERE fileno=?1";
  static const std::string byPath = std::string("SELECT ") + store::kShareColumns +
                                    " FROM share WHERE filepath=?1 COLLATE BINARY ORDER BY fileno LIMIT 1";
  return which == Fixed::GetShare ? byNumber : byPath;
}

// One share looked up by number or path: from the cache while no share was written,
// else by its statement, whose answer (a row or none) is kept. Shares lock held.
template <typename Key, typename Bind>
bool FindShare(store::StoreState& state, store::StoreState::RowCache<Key, SharedFileRecord>& cache,
               const Key& key, Fixed which, SharedFileRecord& record, Bind bind) {
  if (const auto* cached = store::CachedRow(cache, state.SharesVersion(), key)) {
    if (!cached->has_value()) return false;
    record = **cached;
    return true;
  }
  Query query(state.Statement(which, SelectShareWhere(which).c_str()));
  bind(query);
  const int rc = query.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;  // an error is no answer to keep
  std::optional<SharedFileRecord> found;
  if (rc == SQLITE_ROW) found = ReadShare(query);
  // The statement's read brought the data version up to date.
  store::CacheRow(cache, state.SharesVersion(), key, found);
  if (!found) return false;
  record = std::move(*found);
  return true;
}

// The listings the pages and the window ask for: every share, or those up to a mode.
constexpr std::size_t kMaxCachedListings = 4;
// Longer listings are read from the file each time: a very large share list would
// otherwise hold megabytes here.
constexpr std::size_t kMaxCachedListing = 5000;

// The cache key of a listing: the condition with its values.
std::string ListingKey(const Condition& condition) {
  return std::to_string(static_cast<int>(condition.name)) + '\n' + std::to_string(condition.number) + '\n' +
         condition.text + '\n' + condition.text2;
}

}  // namespace

bool ShareStore::InsertShare(const SharedFileRecord& record) {
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Shares));
  Query query(impl_->Statement(
      Fixed::InsertShare,
      "INSERT INTO share (fileno, filepath, filename, filedesc, sharemode, isupload, sharetime, uploader) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE NOT EXISTS (SELECT 1 FROM share WHERE fileno=?1) "
      "RETURNING fileno"));
  BindShare(query, record);
  const bool wrote = query.RunWritingRows();
  impl_->SharesWritten();
  return wrote;
}

bool ShareStore::UpdateShare(const SharedFileRecord& record) {
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Shares));
  Query query(impl_->Statement(Fixed::UpdateShare,
                               "UPDATE share SET filepath=?2, filename=?3, filedesc=?4, sharemode=?5, isupload=?6, "
                               "sharetime=?7, uploader=?8 WHERE fileno=?1 RETURNING fileno"));
  BindShare(query, record);
  const bool wrote = query.RunWritingRows();
  impl_->SharesWritten();
  return wrote;
}

bool ShareStore::GetShare(std::int32_t fileno, SharedFileRecord& record) {
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Shares));
  return FindShare(*impl_, impl_->sharesByNumber, fileno, Fixed::GetShare, record,
                   [&](Query& query) { query.Int(1, fileno); });
}

bool ShareStore::FindShareByPath(const std::string& path, SharedFileRecord& record) {
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Shares));
  return FindShare(*impl_, impl_->sharesByPath, path, Fixed::FindShareByPath, record,
                   [&](Query& query) { query.Text(1, path); });
}

int ShareStore::ListShares(const Condition& condition, std::vector<SharedFileRecord>& list) {
  list.clear();
  std::shared_ptr<const std::vector<SharedFileRecord>> rows;
  {
    std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Shares));
    const std::string key = ListingKey(condition);
    if (const auto* cached = store::CachedRow(impl_->shareLists, impl_->SharesVersion(), key)) {
      rows = **cached;
    } else {
      Query query(store::ConditionStatement(*impl_, ByCondition::ListShares, condition.name));
      store::BindCondition(query, condition);
      if (query.EachRow([&] { list.push_back(ReadShare(query)); }) != SQLITE_DONE) {
        list.clear();
        return 0;
      }
      if (list.size() <= kMaxCachedListing) {
        store::CacheRow(impl_->shareLists, impl_->SharesVersion(), key,
                                 std::optional<std::shared_ptr<const std::vector<SharedFileRecord>>>(
                                     std::make_shared<const std::vector<SharedFileRecord>>(list)),
                                 kMaxCachedListings);
      }
      return static_cast<int>(list.size());
    }
  }
  list.assign(rows->begin(), rows->end());
  return static_cast<int>(list.size());
}

bool ShareStore::ShareFile(const std::string& path, ShareMode mode, ShareOrigin origin,
                           const std::string& uploader) {
  FileFacts facts;
  if (!ReadFileFacts(path, facts)) return false;
  SharedFileRecord record;
  bool written = false;
  {
    // Look-up, numbering and write of one path run as one unit.
    std::lock_guard<std::mutex> unit(impl_->pathLocks.For(path));
    if (FindShareByPath(path, record)) {
      // Shared again (also by an upload over it): it becomes the local user's share.
      record.sharemode = mode;
      record.isupload = false;
      record.uploader.clear();
      record.sharetime = FormatNow(DateTimeFormat(DateTimeParts::DateAndTime));
      written = UpdateShare(record);
    } else {
      record.fileno = NextNumber(StoreCounter::FileCounter);
      if (record.fileno == -1) return false;
      record.filepath = path;
      record.filename = facts.name;
      record.sharemode = mode;
      record.isupload = origin == ShareOrigin::Upload;
      record.uploader = uploader;
      record.sharetime = FormatNow(DateTimeFormat(DateTimeParts::DateAndTime));
      written = InsertShare(record);
    }
  }
  if (written) ReportShareChanged(record.fileno);
  return written;
}

}  // namespace parvane
