#include "web/file_facts_cache.h"

#include <sys/stat.h>

#include <optional>

#include "base/base.h"

namespace parvane::web {

bool FileFactsCache::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         lastWrite.tv_sec == other.lastWrite.tv_sec && lastWrite.tv_nsec == other.lastWrite.tv_nsec &&
         lastChange.tv_sec == other.lastChange.tv_sec && lastChange.tv_nsec == other.lastChange.tv_nsec;
}

namespace {

std::shared_ptr<const ListedFile> MakeListedFile(const std::string& path) {
  auto made = std::make_shared<ListedFile>();
  if (!ReadFileFacts(path, made->facts)) return nullptr;
  made->nameHtml = HtmlEscape(made->facts.name);
  made->sizeHtml = HtmlEscape(made->facts.sizeText);
  made->lastWriteHtml = HtmlEscape(made->facts.lastWriteText);
  made->spaceHtml = HtmlEscape(SizeText(made->facts.size));
  made->lastWriteSeconds = std::to_string(static_cast<std::int64_t>(made->facts.lastWrite));
  return made;
}

}  // namespace

void FileFactsCache::Read(std::span<const std::string* const> paths,
                          std::vector<std::shared_ptr<const ListedFile>>& files) {
  files.assign(paths.size(), nullptr);
  // Each file looked at first, outside the lock; nothing for what is no regular file.
  std::vector<std::optional<Identity>> seen(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = *paths[i];
    struct stat entry {};
    if (path.empty() || path.find('\0') != std::string::npos || stat(path.c_str(), &entry) != 0 ||
        !S_ISREG(entry.st_mode)) {
      continue;
    }
    seen[i] = Identity{static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino),
                       static_cast<std::int64_t>(entry.st_size), entry.st_mtim, entry.st_ctim};
  }
  std::vector<std::size_t> changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto found = entries_.find(*paths[i]);
      if (!seen[i]) {
        if (found != entries_.end()) entries_.erase(found);
      } else if (found != entries_.end() && found->second.identity == *seen[i]) {
        files[i] = found->second.file;
      } else {
        changed.push_back(i);
      }
    }
  }
  if (changed.empty()) return;
  // Made outside the lock. Should a file change between its stat above and this read,
  // the facts kept are newer than their identity, and the next look finds the identity
  // changed and makes them again.
  for (std::size_t i : changed) files[i] = MakeListedFile(*paths[i]);
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i : changed) {
    if (!files[i]) continue;
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(*paths[i], Entry{*seen[i], files[i]});
  }
}

}  // namespace parvane::web
