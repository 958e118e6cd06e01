// Receiving uploaded files: the body is streamed through the multipart parser, each
// file part into a temporary file of the upload folder that replaces its target only
// once the part is complete.
//
// So that the client is answered as soon as its files are in place, the wait until they
// are on the disk and the removal of the files they replaced come after the answer:
// the stored files are already renamed over their targets (whole, their writeback
// started before the rename), and a replaced file is kept under a temporary name until
// its successor is on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/connection.h"

namespace parvane::web {

// Stored files still being written to the disk, with the files they replaced.
class PendingWrites {
 public:
  PendingWrites() = default;
  PendingWrites(PendingWrites&& other) noexcept;
  PendingWrites& operator=(PendingWrites&& other) noexcept;
  ~PendingWrites() { Settle(); }

  // Takes `fd` (open on the file now named `target`); `replaced` is the temporary name
  // of the file it replaced, "" when there was none, and `replacedFd` the descriptor
  // that holds its lock (-1 when none).
  void Add(int fd, std::string target, std::string replaced, int replacedFd);
  // Waits until every file is on the disk, makes the renames durable and removes the
  // replaced files. A file that could not be written puts its predecessor back (or
  // goes, when it had none). Once settled, nothing is left to do.
  void Settle();
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    int fd = -1;
    std::string target;
    std::string replaced;
    int replacedFd = -1;
  };
  std::vector<Entry> entries_;
};

// What became of one file part of an upload.
enum class PartResult {
  Stored,       // the whole file is in place
  DiskFull,     // the upload folder's file system has no room left (or the user's quota)
  WriteFailed,  // the file could not be made or written for another reason
  RefusedName,  // the name cannot be a file's name (see UploadTargetPath)
  CutShort,     // the body ended before the part did
};

struct UploadedPart {
  std::string name;  // the file's name as sent, without any folder part
  PartResult result = PartResult::Stored;
};

struct UploadOutcome {
  std::vector<std::string> storedPaths;  // the files written, in the order of their parts
  std::vector<UploadedPart> parts;       // every file part, in order; a part with neither name nor data is none
  bool malformed = false;                // the body is no multipart body: no delimiter, or a bad part head
  bool bodyConsumed = false;             // the whole body was read from the connection
  PendingWrites pending;                 // settled once the client is answered (or when dropped)
};

// Every temporary file of the upload folder (a part being written, a replaced file kept
// until its successor is on the disk) is locked (flock) by the service that made it,
// for as long as it needs it. The ones no living service holds are left over from a
// service that ended abruptly; this removes them. Run at every start and every upload.
void RemoveAbandonedTempFiles(const std::string& uploadFolder);

// Reads the body (`contentLength` bytes, or up to the closing delimiter when it is 0
// or less) and stores every complete file part in `uploadFolder`. A part that ends
// early leaves no file behind and any earlier file of its name untouched. The caller
// answers the client, then settles the outcome's `pending`.
UploadOutcome ReceiveUpload(Connection& connection, std::int64_t contentLength, const std::string& boundary,
                            const std::string& uploadFolder);

}  // namespace parvane::web
