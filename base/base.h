// The base of every module: ASCII text helpers, whole-file reads and atomic writes, the
// program folder and the user's XDG folders. It needs nothing but the C and C++
// libraries, so the file-manager extension links it as the programs do. Stateless and
// lock-free but for the program folder's test setter; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvane {

// ---- ASCII text ---------------------------------------------------------------------
// Letter case is folded for A-Z only: protocol words, ini names, extensions and user
// names compare alike whatever the locale, and other bytes (UTF-8) stay as they are.

char LowerAscii(char c);
std::string LowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Every occurrence of `from`, left to right, replaced by `to`; the replacement is not
// searched again. Nothing happens for an empty `from`.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// & < > " ' written as character references: safe in HTML text and quoted attributes.
std::string HtmlEscape(std::string_view text);
// & < > written as character references: XML element text, where quotes stand plain.
std::string XmlTextEscape(std::string_view text);

// `path` as one quoted argument of a desktop entry's Exec key, escaped as the key file's
// value: what a desktop launcher reads back as exactly that one argument.
std::string DesktopExecArgument(std::string_view path);

// ---- Files ---------------------------------------------------------------------------

enum class ReadResult {
  Done,      // the whole file is in `text`
  Missing,   // nothing at the path
  TooLarge,  // longer than the limit; `text` holds its first `limit` bytes
  Failed,    // not a regular file, or unreadable
};
inline constexpr std::size_t kNoReadLimit = static_cast<std::size_t>(-1);
enum class FollowLink { Yes, No };

// Reads the regular file at `path` into `text`, opened without blocking, so that a pipe
// or device planted there never stalls the caller. With FollowLink::No a symbolic link
// at the path is refused (Failed).
ReadResult ReadWholeFile(const std::string& path, std::string& text, std::size_t limit = kNoReadLimit,
                         FollowLink follow = FollowLink::Yes);

// Opens `relative` (a path inside `folder`) so that no link leads out of the folder:
// through openat2 beneath it, links that stay inside are followed and one that leaves
// it (an absolute one, "..", /proc's) fails the open; where openat2 is missing, each
// step is opened with O_NOFOLLOW, so no link at all is followed. The folder itself may
// be a link. `flags` as for open(2), O_CLOEXEC always added; the descriptor, or -1 with
// errno set.
int OpenBeneath(const std::string& folder, std::string_view relative, int flags);
// For tests: OpenBeneath behaves as on a kernel without openat2.
void SetOpenBeneathWithoutOpenat2ForTesting(bool without);
// ReadWholeFile of `relative` inside `folder`, opened by OpenBeneath.
ReadResult ReadWholeFileBeneath(const std::string& folder, std::string_view relative, std::string& text,
                                std::size_t limit = kNoReadLimit);

// Owns a file descriptor and closes it on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and says whether the close succeeded: some file systems report the last
  // write error only here.
  bool Close();

 private:
  int fd_;
};

// Writes all of `data` to the descriptor, resuming after interrupts and short writes.
bool WriteAll(int fd, std::string_view data);

// Replaces the file at `path` with `content` so that every reader sees the whole old or
// the whole new file, also after a power cut: a temporary file in the same folder is
// written, flushed to disk, renamed over the path, and the folder's entry flushed too.
// The new file's permission bits are `mode` when given, else those of the file it
// replaces, else 0666 less the umask. False, with the old file as it was and no
// temporary file left, when any step fails.
bool ReplaceFileAtomically(const std::string& path, std::string_view content,
                           std::optional<unsigned> mode = std::nullopt);

// The path up to, not including, its last "/": "/" for a file at the root, "." for a
// name without any folder.
std::string ParentFolder(const std::string& path);
// The path's last component: the text after its last "/", or all of it without one.
std::string FileNameOf(std::string_view path);
// The path without trailing "/", but "/" itself stays.
std::string WithoutTrailingSlashes(std::string path);

// ---- The program folder --------------------------------------------------------------

// Paths of the program's own files are expected to be at most this long; ProgramFolder
// hands out a longer one whole rather than a cut path that names another folder.
inline constexpr std::size_t kMaxPathBytes = 1024;

// The folder of the running executable (from /proc/self/exe), without a trailing "/".
std::string ProgramFolder();
// "folder/name", or "folder/subfolder/name" when a subfolder is given.
std::string ProgramFile(std::string_view name, std::string_view subfolder = {});
// Tests point the program folder at a temporary folder; an empty text restores
// the executable's folder.
void SetProgramFolderForTesting(std::string folder);

// ---- Where the state lives -------------------------------------------------------------
// The settings (parvane.ini) and the data (parvane.mdb, the default upload folder
// "Upload", the generated certificate, passing pages). A program folder the user can write
// (a build folder, a copy anywhere) keeps them beside the programs. An installed one,
// marked by the file "parvane.installed" the installation puts there, or one the user
// cannot write, keeps the settings in ConfigHomeFolder()/parvane and the data in
// DataHomeFolder()/parvane, each made (0700) when missing; without a home they stay
// beside the programs, where writing them then fails.

inline constexpr std::string_view kInstalledMarker = "parvane.installed";

enum class StateKind { Settings, Data };

// The one decision, for every module: the folder of that kind of state.
std::string StateFolder(StateKind kind);
// "StateFolder(kind)/name".
std::string StateFile(StateKind kind, std::string_view name);

// ---- The user's folders (XDG base directories) ------------------------------------------
// A variable counts only when it holds an absolute path (relative ones are to be ignored);
// trailing "/" are dropped. Without $HOME there is no home, and the folders under it are "".

// $HOME.
std::string HomeFolder();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::string ConfigHomeFolder();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::string DataHomeFolder();
// The absolute entries of $XDG_CONFIG_DIRS in order, else /etc/xdg.
std::vector<std::string> ConfigDirFolders();
// $XDG_RUNTIME_DIR when it names a folder, else UserFolderUnder("/tmp"). The hand-off
// file and the instance server's socket live there. "" when no such folder can be had.
std::string RuntimeFolder();
// The folder parent/parvane-<uid>, created 0700 when missing. "" when it cannot be
// created, or when what is there is no folder of this user's (a symlink, a file,
// another owner): another user may have put it there to read or plant files.
// A folder of the user's with wider rights is narrowed to 0700.
std::string UserFolderUnder(const std::string& parent);

// The window's instance socket, RuntimeFolder() + "/Parvane", connected from a program
// without Qt (parvaned's commands, parvshell-invoke): the connected descriptor, or -1 when
// no window answers there.
int ConnectInstanceSocket();

}  // namespace parvane
