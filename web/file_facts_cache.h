// The facts of shared files as the list page shows them, kept between pages: a row's
// file is looked at with one stat, and its texts (size, local time of the last change,
// each HTML-escaped as the row shows it) are made again only when the file has changed since.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/common.h"

namespace parvane::web {

// A file's facts and the texts of its row on the list page, escaped once.
struct ListedFile {
  FileFacts facts;
  std::string nameHtml;          // HtmlEscape(facts.name)
  std::string sizeHtml;          // HtmlEscape(facts.sizeText)
  std::string lastWriteHtml;     // HtmlEscape(facts.lastWriteText)
  std::string spaceHtml;         // HtmlEscape(SizeText(facts.size))
  std::string lastWriteSeconds;  // facts.lastWrite in decimal
};

class FileFactsCache {
 public:
  // As ReadFileFacts for each path, files[i] for paths[i]: the facts of an existing
  // regular file; nothing for a folder, a device, pipe or socket, or a missing entry.
  // Shared, not copied, while the file stays as it is. Any thread may call it; the
  // kept facts are looked up under one lock for all paths, not one per row.
  void Read(std::span<const std::string* const> paths, std::vector<std::shared_ptr<const ListedFile>>& files);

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
    std::shared_ptr<const ListedFile> file;
  };
  // Past this many files the cache starts again empty, so that it never outgrows the
  // shares a page can list by far.
  static constexpr std::size_t kMaxEntries = 1 << 18;

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace parvane::web
