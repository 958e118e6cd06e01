// The subcommands: shares and friends' accounts managed from the shell, through the
// store's own operations, beside a running service or window or without one. The
// store keeps a running service's visitors; a running window is told to refresh.
#include <arpa/inet.h>
#include <getopt.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "daemon/daemon.h"
#include "base/base.h"
#include "settings/settings_file.h"
#include "store/share_store.h"

namespace parvane::daemon {
namespace {

// A password longer than this is no typed password.
constexpr std::size_t kMaxPasswordBytes = 1024;

// getopt has named the bad option already when message is nullptr.
int UsageError(const char* program, const char* message, const char* argument = nullptr) {
  if (message != nullptr && argument != nullptr) {
    std::fprintf(stderr, "%s: %s '%s'\n", program, message, argument);
  } else if (message != nullptr) {
    std::fprintf(stderr, "%s: %s\n", program, message);
  }
  std::fputs("Try 'parvaned --help' for more information.\n", stderr);
  return kExitUsage;
}

// The store of this state folder, kept open for one command. Visitors stay: they may
// be a running service's.
class CommandStore {
 public:
  // A constructor has no status to return, so a failed open is reported here and callers must test
  // IsOpen before they use the store.
  explicit CommandStore(const char* program) {
    if (!store_.StoreOpen(VisitorRows::Keep)) {
      std::fprintf(stderr, "%s: cannot open the store %s\n", program, ShareStore::DatabasePath().c_str());
    }
  }
  ~CommandStore() { store_.StoreClose(); }
  bool IsOpen() const { return store_.IsOpen(); }
  ShareStore& operator*() { return store_; }
  ShareStore* operator->() { return &store_; }

 private:
  ShareStore store_;
};

// Tells a running window of this user to read its lists anew. Nothing when none runs;
// never waits for one that does not read.
void TellWindowToRefresh() {
  const int fd = ConnectInstanceSocket();
  if (fd < 0) return;
  static constexpr char kRequest[] = "refresh\n";
  // The change is already in the store, so a lost request is let go. MSG_DONTWAIT gives up when
  // the socket's buffer is full, and MSG_NOSIGNAL keeps a window that has just closed from ending
  // the command with SIGPIPE. The terminating zero is not sent.
  static_cast<void>(send(fd, kRequest, sizeof kRequest - 1, MSG_DONTWAIT | MSG_NOSIGNAL));
  close(fd);
}

// Nine digits at most, so that atoi on an accepted text stays within int: 999999999 fits, while a
// ten-digit 9999999999 would not. A longer run of digits therefore counts as a name or path.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path as the window stores it: absolute, without "." and ".." components.
std::string AbsolutePath(const char* given) {
  std::error_code ignored;
  // lexically_normal works on the text alone: "/home/a/../b" becomes "/home/b" with no look at the
  // disk. Links are not followed, and a file that has since been deleted still gets the path it
  // was shared under, so UnshareCommand can find it.
  return std::filesystem::absolute(given, ignored).lexically_normal().string();
}

bool IsIpv4Address(const std::string& text) {
  in_addr parsed{};
  // inet_pton gives 1 for the full dotted form of four numbers alone; a form with three numbers or
  // a host name gives 0.
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// The first line of standard input, without its line end.
bool PasswordFromStdin(std::string& password) {
  password.clear();
  // c is an int so that EOF stays distinct from the byte 0xff. The end of input ends the line as a
  // newline does, so empty input comes out as an empty password, which TakePassword refuses.
  for (int c; (c = std::getchar()) != EOF && c != '\n';) {
    if (password.size() >= kMaxPasswordBytes) return false;
    password += static_cast<char>(c);
  }
  // A line from a file with CR LF ends leaves its CR here, which is no part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

// Typed twice at the terminal, without echo.
bool PasswordFromTerminal(const char* program, std::string& password) {
  if (isatty(STDIN_FILENO) == 0) {
    std::fprintf(stderr, "%s: no terminal to read the password from; give it with --password-stdin\n", program);
    return false;
  }
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still shows the newline while ECHO is off, so the next prompt or message begins on a
  // line of its own.
  quiet.c_lflag |= ECHONL;
  std::string again;
  std::fputs("Password: ", stderr);
  // TCSAFLUSH throws away what was typed but not yet read, so that early keystrokes do not slip
  // into the password unseen.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  bool read = PasswordFromStdin(password);
  std::fputs("Password again: ", stderr);
  // The read stands before "&& read" so that the second prompt takes its line even when the first
  // read failed.
  read = PasswordFromStdin(again) && read;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!read || password != again) {
    std::fprintf(stderr, "%s: the passwords differ\n", program);
    return false;
  }
  return true;
}

std::string FlagText(bool value) { return value ? "yes" : "no"; }

// Rows of cells printed in columns two blanks apart; the last column unpadded.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // With "No." as the widest cell of a column, "12" gets 3 - 2 + 2 = 3 blanks, so the next
      // column starts at the same place in both rows. The last cell gets none, which avoids
      // trailing blanks.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

// A JSON string: controls escaped, bytes that are no UTF-8 replaced by U+FFFD.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte < 0x20 || byte == 0x7f) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out += escaped;
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 && byte <= 0xdf ? 2 : 0;
    if (byte >= 0xf8) length = 0;
    // A sequence cut off by the end of the text is refused here, and that also keeps the reads of
    // the bytes after it within the text.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (valid && length >= 3) {
      // The second byte alone decides these cases: e0 80 would be an overlong form, ed a0 begins
      // the surrogate U+D800, and f4 90 begins U+110000, one past the last code point.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      // Overlong forms, surrogates and code points past U+10FFFF.
      if ((byte == 0xe0 && second < 0xa0) || (byte == 0xed && second >= 0xa0) || (byte == 0xf0 && second < 0x90) ||
          (byte == 0xf4 && second >= 0x90)) {
        valid = false;
      }
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

// The whitelist account named by its number or (letter case ignored) its name.
bool FindAccount(ShareStore& store, const char* program, const char* given, AccountRecord& account) {
  std::vector<AccountRecord> accounts;
  store.ListAccounts(Condition::WhitelistAccounts(), accounts);
  std::vector<const AccountRecord*> named;
  for (const AccountRecord& a : accounts) {
    // A number beats a name: with account 12 and another named "12", the word "12" picks number
    // 12, wherever the two stand in the list. The name counts only when no account has that
    // number.
    if (AllDigits(given) && a.accountno == std::atoi(given)) {
      account = a;
      return true;
    }
    if (strcasecmp(a.accountname.c_str(), given) == 0) named.push_back(&a);
  }
  if (named.size() == 1) {
    account = *named.front();
    return true;
  }
  if (named.empty()) {
    std::fprintf(stderr, "%s: no account '%s'\n", program, given);
  } else {
    std::fprintf(stderr, "%s: %zu accounts are named '%s'; give the number\n", program, named.size(), given);
  }
  return false;
}

// Another account signs in the same way: by this address, or by this user name and password.
bool SignInTaken(ShareStore& store, const AccountRecord& account, const std::string& password) {
  std::vector<AccountRecord> same;
  if (account.authmode == AuthMode::ByAddress) {
    store.ListAccounts(Condition::WhitelistByAddress(account.ipaddress), same);
  } else {
    // The login is looked up together with the password, so a user name shared by two accounts is
    // no clash while their passwords differ.
    store.ListAccounts(Condition::WhitelistByLogin(account.loginusername, password), same);
  }
  // An edited account can be found by its own lookup; the number tells it from a real clash.
  return std::any_of(same.begin(), same.end(),
                     [&](const AccountRecord& a) { return a.accountno != account.accountno; });
}

// getopt over a command that takes no options: false once getopt has named a bad one.
bool TakesNoOptions(int argc, char** argv) {
  static const option kNone[] = {{nullptr, 0, nullptr, 0}};
  // RunCommandLine has already run getopt over the outer vector, so the scan is reset before this
  // one. Afterwards optind stands at the first word that is no option, which the callers rely on.
  optind = 0;
  return getopt_long(argc, argv, "", kNone, nullptr) == -1;
}

// The words from optind on, each handled in turn with the store open; the ones that
// fail say why and the others still go. A running window refreshes once after them.
int ForEachWord(int argc, char** argv, const char* noneGiven, const std::function<bool(ShareStore&, const char*)>& handle) {
  if (optind >= argc) return UsageError(argv[0], noneGiven);
  CommandStore store(argv[0]);
  if (!store.IsOpen()) return kExitFailure;
  int status = kExitOk;
  // Kept apart from status, since one run can both change and fail: of "a b c" with b refused, a
  // and c are done, the window refreshes and the exit status is 1.
  bool changed = false;
  for (int i = optind; i < argc; ++i) {
    if (handle(*store, argv[i])) {
      changed = true;
    } else {
      status = kExitFailure;
    }
  }
  if (changed) TellWindowToRefresh();
  return status;
}

}  // namespace

// ---- Shares -----------------------------------------------------------------------------

int ShareCommand(int argc, char** argv) {
  static const option kOptions[] = {
      {"free", no_argument, nullptr, 'f'}, {"auth", no_argument, nullptr, 'a'}, {nullptr, 0, nullptr, 0}};
  ShareMode mode = ShareMode::Auth;
  optind = 0;
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    if (c == 'f') mode = ShareMode::Free;
    else if (c == 'a') mode = ShareMode::Auth;
    else return UsageError(argv[0], nullptr);
  }
  const char* program = argv[0];
  return ForEachWord(argc, argv, "no file given", [&](ShareStore& store, const char* given) {
    const std::string path = AbsolutePath(given);
    FileFacts facts;
    // A folder also makes ReadFileFacts fail; facts.isFolder then picks the message.
    if (!ReadFileFacts(path, facts)) {
      std::fprintf(stderr, "%s: %s: %s\n", program, given,
                   facts.isFolder ? "a folder; Parvane shares files, not folders" : "no such file");
      return false;
    }
    if (!store.ShareFile(path, mode, ShareOrigin::Local, "")) {
      std::fprintf(stderr, "%s: %s: cannot be shared\n", program, given);
      return false;
    }
    return true;
  });
}

int UnshareCommand(int argc, char** argv) {
  if (!TakesNoOptions(argc, argv)) return UsageError(argv[0], nullptr);
  const char* program = argv[0];
  return ForEachWord(argc, argv, "no file given", [&](ShareStore& store, const char* given) {
    // A word of digits is a share number; "./12" names a file "12".
    SharedFileRecord share;
    // The path goes through AbsolutePath just as ShareCommand's did, so the same word typed in the
    // same directory finds the share.
    const bool found = AllDigits(given) ? store.GetShare(std::atoi(given), share)
                                        : store.FindShareByPath(AbsolutePath(given), share);
    if (!found) {
      std::fprintf(stderr, "%s: %s: not shared\n", program, given);
      return false;
    }
    store.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(share.fileno));
    store.ReportShareRemoved(share.fileno);
    return true;
  });
}

int SharesCommand(int argc, char** argv) {
  static const option kOptions[] = {{"json", no_argument, nullptr, 'j'}, {nullptr, 0, nullptr, 0}};
  bool json = false;
  optind = 0;
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    if (c != 'j') return UsageError(argv[0], nullptr);
    json = true;
  }
  if (optind < argc) return UsageError(argv[0], "takes no argument:", argv[optind]);
  CommandStore store(argv[0]);
  if (!store.IsOpen()) return kExitFailure;
  std::vector<SharedFileRecord> shares;
  store->ListShares(Condition::All(), shares);
  std::sort(shares.begin(), shares.end(),
            [](const SharedFileRecord& a, const SharedFileRecord& b) { return a.fileno < b.fileno; });
  std::vector<std::vector<std::string>> rows{{"No.", "Mode", "Size", "Path"}};
  std::string text = "[";
  for (const SharedFileRecord& s : shares) {
    FileFacts facts;
    // A share whose file is gone stays in the list, with "-" for its size in the table and null in
    // the JSON.
    const bool exists = ReadFileFacts(s.filepath, facts);
    const char* mode = s.sharemode == ShareMode::Free ? "free" : "auth";
    rows.push_back({std::to_string(s.fileno), mode, exists ? std::to_string(facts.size) : "-", s.filepath});
    // text starts as "[", so a length above 1 means an entry is already there and a comma must
    // come first.
    if (text.size() > 1) text += ",";
    // The path alone goes through JsonString; the other values are numbers or fixed words that
    // need no escaping.
    text += "\n  {\"number\": " + std::to_string(s.fileno) + ", \"mode\": \"" + mode +
            "\", \"size\": " + (exists ? std::to_string(facts.size) : "null") + ", \"path\": " +
            JsonString(s.filepath) + ", \"uploaded\": " + (s.isupload ? "true" : "false") + "}";
  }
  if (json) {
    std::printf("%s%s]\n", text.c_str(), shares.empty() ? "" : "\n");
  } else {
    PrintTable(rows);
  }
  return kExitOk;
}

// ---- Accounts -----------------------------------------------------------------------------

int AccountsCommand(int argc, char** argv) {
  if (!TakesNoOptions(argc, argv)) return UsageError(argv[0], nullptr);
  if (optind < argc) return UsageError(argv[0], "takes no argument:", argv[optind]);
  CommandStore store(argv[0]);
  if (!store.IsOpen()) return kExitFailure;
  std::vector<AccountRecord> accounts;
  store->ListAccounts(Condition::WhitelistAccounts(), accounts);
  std::sort(accounts.begin(), accounts.end(),
            [](const AccountRecord& a, const AccountRecord& b) { return a.accountno < b.accountno; });
  std::vector<std::vector<std::string>> rows{{"No.", "Name", "Signs in by", "Enabled", "Upload", "Delete"}};
  for (const AccountRecord& a : accounts) {
    rows.push_back({std::to_string(a.accountno), a.accountname,
                    a.authmode == AuthMode::ByAddress ? "address " + a.ipaddress : "user " + a.loginusername, FlagText(a.enabled),
                    FlagText(a.allowupload), FlagText(a.allowdelete)});
  }
  PrintTable(rows);
  return kExitOk;
}

namespace {

constexpr const char* kPasswordNeverAnArgument =
    "a password is never given as an argument: it is read from the terminal, or from "
    "standard input with --password-stdin";

// Filled by ParseAccountOptions. The strings point into argv and are not copied; nullptr means the
// option was not given, which differs from an empty string, refused by the parser. The -1 fields
// let AccountSet leave a right as it was.
struct AccountOptions {
  const char* name = nullptr;
  const char* address = nullptr;
  const char* user = nullptr;
  int upload = -1;  // -1 unchanged, 0 no, 1 yes
  int remove = -1;
  int enabled = -1;
  bool password = false;       // ask at the terminal
  bool passwordStdin = false;  // read standard input's first line
};

// Parses the options of "account add" and "account set"; false after a usage message.
bool ParseAccountOptions(int argc, char** argv, bool adding, AccountOptions& options) {
  enum : int { kAddress = 1000, kUser, kUpload, kNoUpload, kDelete, kNoDelete, kEnabled, kDisabled, kName,
               kPassword, kPasswordStdin, kPasswordGiven };
  // "--password" takes its value here only to refuse it: getopt would otherwise take it
  // for "--password-stdin" and the password for a name.
  static const option kAddOptions[] = {
      {"address", required_argument, nullptr, kAddress}, {"user", required_argument, nullptr, kUser},
      {"upload", no_argument, nullptr, kUpload},         {"delete", no_argument, nullptr, kDelete},
      {"disabled", no_argument, nullptr, kDisabled},     {"password-stdin", no_argument, nullptr, kPasswordStdin},
      {"password", required_argument, nullptr, kPasswordGiven}, {nullptr, 0, nullptr, 0}};
  // The add table has no --no-upload, --no-delete or --enabled, because a new account starts
  // enabled and without either right; it takes its name as a word, so --name is for set alone.
  // Here --password is a flag, and getopt prefers the exact name to the longer --password-stdin.
  static const option kSetOptions[] = {
      {"address", required_argument, nullptr, kAddress}, {"user", required_argument, nullptr, kUser},
      {"upload", no_argument, nullptr, kUpload},         {"no-upload", no_argument, nullptr, kNoUpload},
      {"delete", no_argument, nullptr, kDelete},         {"no-delete", no_argument, nullptr, kNoDelete},
      {"enabled", no_argument, nullptr, kEnabled},       {"disabled", no_argument, nullptr, kDisabled},
      {"name", required_argument, nullptr, kName},       {"password", no_argument, nullptr, kPassword},
      {"password-stdin", no_argument, nullptr, kPasswordStdin}, {nullptr, 0, nullptr, 0}};
  optind = 0;
  for (int c; (c = getopt_long(argc, argv, "", adding ? kAddOptions : kSetOptions, nullptr)) != -1;) {
    switch (c) {
      case kAddress: options.address = optarg; break;
      case kUser: options.user = optarg; break;
      case kUpload: options.upload = 1; break;
      case kNoUpload: options.upload = 0; break;
      case kDelete: options.remove = 1; break;
      case kNoDelete: options.remove = 0; break;
      case kEnabled: options.enabled = 1; break;
      case kDisabled: options.enabled = 0; break;
      case kName: options.name = optarg; break;
      case kPassword: options.password = true; break;
      case kPasswordStdin: options.passwordStdin = true; break;
      case kPasswordGiven: UsageError(argv[0], kPasswordNeverAnArgument); return false;
      default: UsageError(argv[0], nullptr); return false;
    }
  }
  // "account set N --password SECRET" would leave the secret as a second word.
  if (options.password && optind + 1 < argc) {
    UsageError(argv[0], kPasswordNeverAnArgument);
    return false;
  }
  if (options.address != nullptr && options.user != nullptr) {
    UsageError(argv[0], "give --address or --user, not both");
    return false;
  }
  if (options.password && options.passwordStdin) {
    UsageError(argv[0], "give --password or --password-stdin, not both");
    return false;
  }
  if (options.address != nullptr && !IsIpv4Address(options.address)) {
    UsageError(argv[0], "no IPv4 address:", options.address);
    return false;
  }
  if (options.user != nullptr && *options.user == '\0') {
    UsageError(argv[0], "an empty user name");
    return false;
  }
  if (options.name != nullptr && *options.name == '\0') {
    UsageError(argv[0], "an empty name");
    return false;
  }
  return true;
}

// The new password of an account that signs in by user name, or "" when none is asked for.
bool TakePassword(const char* program, const AccountOptions& options, bool needed, std::string& password) {
  password.clear();
  if (options.passwordStdin) {
    if (!PasswordFromStdin(password)) {
      std::fprintf(stderr, "%s: the password is too long\n", program);
      return false;
    }
  } else if (options.password || needed) {
    // The callers set needed when the account would otherwise have no password, so the terminal is
    // asked even without --password.
    if (!PasswordFromTerminal(program, password)) return false;
  } else {
    // An empty password together with true means that no change was asked for. Callers test
    // password.empty() for that, which works because an empty password that was asked for fails
    // below.
    return true;
  }
  if (password.empty()) {
    std::fprintf(stderr, "%s: an empty password\n", program);
    return false;
  }
  return true;
}

int AccountAdd(int argc, char** argv) {
  AccountOptions options;
  if (!ParseAccountOptions(argc, argv, true, options)) return kExitUsage;
  if (optind >= argc) return UsageError(argv[0], "no name given");
  if (optind + 1 < argc) return UsageError(argv[0], "one name only; extra:", argv[optind + 1]);
  if (*argv[optind] == '\0') return UsageError(argv[0], "an empty name");
  if (options.address == nullptr && options.user == nullptr) return UsageError(argv[0], "give --address IP or --user NAME");
  if (options.address != nullptr && options.passwordStdin) {
    return UsageError(argv[0], "an account by address has no password");
  }
  AccountRecord account;
  account.accounttype = AccountType::Whitelist;
  account.accountparent = 0;
  account.accountname = argv[optind];
  account.authmode = options.address != nullptr ? AuthMode::ByAddress : AuthMode::ByPassword;
  account.ipaddress = options.address != nullptr ? options.address : "";
  account.loginusername = options.user != nullptr ? options.user : "";
  // The options hold -1 when not given: enabled is then true, while upload and delete have to be
  // asked for with their options.
  account.enabled = options.enabled != 0;
  account.allowupload = options.upload == 1;
  account.allowdelete = options.remove == 1;
  std::string password;
  // Asked for before the store opens, so it is not held open while someone types.
  if (account.authmode == AuthMode::ByPassword && !TakePassword(argv[0], options, true, password)) return kExitFailure;

  CommandStore store(argv[0]);
  if (!store.IsOpen()) return kExitFailure;
  if (SignInTaken(*store, account, password)) {
    std::fprintf(stderr, "%s: another account already signs in by this %s\n", argv[0],
                 account.authmode == AuthMode::ByAddress ? "address" : "user name and password");
    return kExitFailure;
  }
  // Drawn only after the sign-in check, so an account refused there uses up no number. A negative
  // number means that none could be had, and the test below then skips the insert.
  account.accountno = store->NextNumber(StoreCounter::AccountCounter);
  account.createtime = FormatNow(DateTimeFormat(DateTimeParts::DateAndTime));
  if (account.accountno < 0 || !store->InsertAccount(account)) {
    std::fprintf(stderr, "%s: the account cannot be written\n", argv[0]);
    return kExitFailure;
  }
  // The password is stored by account number, so the row has to exist first; an account by address
  // has an empty one and skips this.
  if (!password.empty() && !store->SetAccountPassword(account.accountno, password)) {
    // No account is left behind that its friend could not sign in to.
    store->DeleteRows(StoreTable::Accounts, Condition::AccountByNumber(account.accountno));
    std::fprintf(stderr, "%s: the account cannot be written\n", argv[0]);
    return kExitFailure;
  }
  store->ApplyAccountAction(account.accountno, AccountAction::Rematch);
  TellWindowToRefresh();
  std::printf("Account %d added.\n", account.accountno);
  return kExitOk;
}

int AccountSet(int argc, char** argv) {
  AccountOptions options;
  if (!ParseAccountOptions(argc, argv, false, options)) return kExitUsage;
  if (optind >= argc) return UsageError(argv[0], "no account number given");
  if (!AllDigits(argv[optind])) return UsageError(argv[0], "no account number:", argv[optind]);
  if (optind + 1 < argc) return UsageError(argv[0], "one account only; extra:", argv[optind + 1]);
  CommandStore store(argv[0]);
  if (!store.IsOpen()) return kExitFailure;
  AccountRecord account;
  // An account of another type counts as missing, so a number that is no friend's cannot be
  // edited.
  if (!store->GetAccount(std::atoi(argv[optind]), account) || account.accounttype != AccountType::Whitelist) {
    std::fprintf(stderr, "%s: no account %s\n", argv[0], argv[optind]);
    return kExitFailure;
  }
  const bool wasByUser = account.authmode == AuthMode::ByPassword;
  if (options.name != nullptr) account.accountname = options.name;
  if (options.address != nullptr) {
    account.authmode = AuthMode::ByAddress;
    account.ipaddress = options.address;
    // The old login goes with the switch, so turning back to a user name later calls for a new
    // password.
    account.loginusername.clear();
    account.loginpassword.clear();
  }
  if (options.user != nullptr) {
    account.authmode = AuthMode::ByPassword;
    account.loginusername = options.user;
    account.ipaddress.clear();
  }
  // Tested once the new authmode is settled, so it catches both a switch to --address and an
  // account that was by address all along. Nothing has been written yet at this point.
  if (account.authmode == AuthMode::ByAddress && (options.password || options.passwordStdin)) {
    return UsageError(argv[0], "an account by address has no password");
  }
  if (options.upload != -1) account.allowupload = options.upload == 1;
  if (options.remove != -1) account.allowdelete = options.remove == 1;
  // An account that turns to signing in by user name needs a password.
  std::string password;
  // A switch from address to user name asks for a password; a mere change of user name does not,
  // as long as one is stored.
  const bool needed = account.authmode == AuthMode::ByPassword && (!wasByUser || account.loginpassword.empty());
  if (account.authmode == AuthMode::ByPassword && !TakePassword(argv[0], options, needed, password)) return kExitFailure;
  // A user name is checked with its password; without a new one the clear password is unknown.
  const bool signInChanged = account.authmode == AuthMode::ByAddress ? options.address != nullptr : !password.empty();
  if (signInChanged && SignInTaken(*store, account, password)) {
    std::fprintf(stderr, "%s: another account already signs in by this %s\n", argv[0],
                 account.authmode == AuthMode::ByAddress ? "address" : "user name and password");
    return kExitFailure;
  }
  // The order matters: the record is written first, then the password, and the password is not
  // tried when the record fails. An empty password means no new one and skips the second write.
  if (!store->UpdateAccount(account) || (!password.empty() && !store->SetAccountPassword(account.accountno, password))) {
    std::fprintf(stderr, "%s: the account cannot be written\n", argv[0]);
    return kExitFailure;
  }
  if (options.enabled != -1) {
    // The change goes through the store's action and not through account.enabled, so the
    // UpdateAccount above writes the enabled state it was given by GetAccount.
    store->ApplyAccountAction(account.accountno, options.enabled == 1 ? AccountAction::Enable : AccountAction::Disable);
  }
  // Comes last, so that it works on the account as it stands after the edit and any change of
  // enabled.
  store->ApplyAccountAction(account.accountno, AccountAction::RematchAfterEdit);
  TellWindowToRefresh();
  return kExitOk;
}

int AccountRemove(int argc, char** argv) {
  if (!TakesNoOptions(argc, argv)) return UsageError(argv[0], nullptr);
  const char* program = argv[0];
  return ForEachWord(argc, argv, "no account given", [&](ShareStore& store, const char* given) {
    AccountRecord account;
    if (!FindAccount(store, program, given, account)) return false;
    store.ApplyAccountAction(account.accountno, AccountAction::Delete);
    return true;
  });
}

}  // namespace

int AccountCommand(int argc, char** argv) {
  if (argc < 2) return UsageError(argv[0], "give add, remove or set");
  struct Entry {
    const char* name;
    const char* programName;
    int (*run)(int, char**);
  };
  static const Entry kActions[] = {
      {"add", "parvaned account add", AccountAdd},
      {"remove", "parvaned account remove", AccountRemove},
      {"set", "parvaned account set", AccountSet},
  };
  for (const Entry& entry : kActions) {
    if (std::strcmp(argv[1], entry.name) != 0) continue;
    // The action's word becomes argv[0] for the action: "account add Ann --user ann" arrives as
    // "parvaned account add", "Ann", "--user" and "ann", with argc one less.
    argv[1] = const_cast<char*>(entry.programName);
    return entry.run(argc - 1, argv + 1);
  }
  return UsageError(argv[0], "unknown action", argv[1]);
}

// ---- Status -----------------------------------------------------------------------------

int StatusCommand(int argc, char** argv) {
  if (!TakesNoOptions(argc, argv)) return UsageError(argv[0], nullptr);
  if (optind < argc) return UsageError(argv[0], "takes no argument:", argv[optind]);
  std::vector<std::string> lines;
  // The marker's lock answers this without the store, so it works beside a running service and in
  // a folder with no database.
  const bool running = ServiceRunning(lines);
  if (running) {
    std::printf("Parvane is serving this folder at:\n");
    for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
    const std::size_t colon = lines.empty() ? std::string::npos : lines.front().rfind(':');
    if (colon != std::string::npos) std::printf("Port: %s\n", lines.front().c_str() + colon + 1);
  } else {
    std::printf("Parvane is not serving this folder.\n");
    std::printf("Port: %ld (from the settings)\n", SettingsFile::Read(Setting::Port));
  }
  int shares = 0;
  int friends = 0;
  // A folder without a database has nothing shared yet; status creates none.
  if (PathExists(ShareStore::DatabasePath())) {
    CommandStore store(argv[0]);
    if (!store.IsOpen()) return kExitFailure;
    shares = store->CountRows(StoreTable::Shares);
    friends = store->CountRows(StoreTable::Accounts, Condition::WhitelistAccounts());
  }
  std::printf("Shares: %d\nFriends: %d\n", shares, friends);
  return running ? kExitOk : kExitNotRunning;
}

}  // namespace parvane::daemon
