// The facts of shared files as the list page shows them, kept between pages: a row's
// file is looked at with one stat, and its texts (size, local time of the last change)
// are made again only when the file has changed since.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/common.h"

namespace parvane::web {

class FileFactsCache {
 public:
  // As ReadFileFacts: the facts of an existing regular file; nothing for a folder, a
  // device, pipe or socket, or a missing entry. Shared, not copied, while the file
  // stays as it is. Any thread may call it.
  std::shared_ptr<const FileFacts> Read(const std::string& path);

 private:
  // What a change of the file, or of the entry a link leads to, alters.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::timespec lastWrite{};
    std::timespec lastChange{};
    bool operator==(const Identity& other) const;
  };
  struct Entry {
    Identity identity;
    std::shared_ptr<const FileFacts> facts;
  };
  // Past this many files the cache starts again empty, so that it never outgrows the
  // shares a page can list by far.
  static constexpr std::size_t kMaxEntries = 1 << 18;

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace parvane::web
