#include "web/file_facts_cache.h"

#include <sys/stat.h>

namespace parvane::web {

bool FileFactsCache::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         lastWrite.tv_sec == other.lastWrite.tv_sec && lastWrite.tv_nsec == other.lastWrite.tv_nsec &&
         lastChange.tv_sec == other.lastChange.tv_sec && lastChange.tv_nsec == other.lastChange.tv_nsec;
}

std::shared_ptr<const FileFacts> FileFactsCache::Read(const std::string& path) {
  struct stat entry {};
  if (path.empty() || path.find('\0') != std::string::npos || stat(path.c_str(), &entry) != 0 ||
      !S_ISREG(entry.st_mode)) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(path);
    return nullptr;
  }
  const Identity now{static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino),
                     static_cast<std::int64_t>(entry.st_size), entry.st_mtim, entry.st_ctim};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(path);
    if (found != entries_.end() && found->second.identity == now) return found->second.facts;
  }
  // Made outside the lock. Should the file change between the stat above and this read,
  // the facts kept are newer than their identity, and the next look finds the identity
  // changed and makes them again.
  auto made = std::make_shared<FileFacts>();
  if (!ReadFileFacts(path, *made)) return nullptr;
  std::shared_ptr<const FileFacts> facts = std::move(made);
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.insert_or_assign(path, Entry{now, facts});
  return facts;
}

}  // namespace parvane::web
