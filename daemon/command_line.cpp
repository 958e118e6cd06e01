// The command line: the service's options, --help, --version, and the subcommands.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/base.h"
#include "common/common.h"
#include "daemon/daemon.h"
#include "settings/settings_file.h"

namespace parvane::daemon {
namespace {

// Nothing ties this text to the option tables and kCommands, so a new option or command has to be
// added here by hand.
constexpr const char* kUsage =
    "Usage: parvaned [--port N] [--upload-folder DIR] [--map-port|--no-map-port] [--save]\n"
    "       parvaned COMMAND [OPTION]... [ARGUMENT]...\n"
    "Shares files with friends through the web service of this state folder.\n"
    "Without a command it serves until stopped (SIGINT or SIGTERM).\n"
    "\n"
    "Service options (for this run only, or kept with --save):\n"
    "  --port N              the first port to try (the nine after it follow)\n"
    "  --upload-folder DIR   where friends' uploads are saved\n"
    "  --map-port            open the port on the router\n"
    "  --no-map-port         never ask the router\n"
    "  --save                write the options above into the settings and keep them\n"
    "\n"
    "Commands:\n"
    "  share [--free|--auth] PATH...   share files (--auth, for friends only, by default)\n"
    "  unshare PATH|NUMBER...          stop sharing files, by path or share number\n"
    "  shares [--json]                 list the shares: number, mode, size, path\n"
    "  accounts                        list the friends' accounts\n"
    "  account add NAME (--address IP | --user NAME [--password-stdin])\n"
    "              [--upload] [--delete] [--disabled]\n"
    "                                  add a friend; the password is read from the\n"
    "                                  terminal, or from standard input's first line\n"
    "  account remove NUMBER|NAME      remove a friend's account\n"
    "  account set NUMBER [--upload|--no-upload] [--delete|--no-delete]\n"
    "              [--enabled|--disabled] [--name NAME]\n"
    "              [--address IP | --user NAME] [--password|--password-stdin]\n"
    "                                  change a friend's account\n"
    "  status                          whether a service runs here, its addresses,\n"
    "                                  the shares and friends counted\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 a usage error, 3 (status) no service runs.\n"
    "A running service or window sees every change at its next request or list refresh.\n";

// The caller, or getopt, has said what was wrong by now; this adds the hint and hands back the
// status to return.
int UsageError() {
  std::fputs("Try 'parvaned --help' for more information.\n", stderr);
  return kExitUsage;
}

// A port as the settings hold it: 1 to 65535, digits only.
bool ParsePort(const char* text, long& port) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtol reports overflow through errno and leaves it untouched on success, so an old value
  // would turn a good port into a bad one.
  errno = 0;
  port = std::strtol(text, &end, 10);
  // strtol stops at the first character it cannot use: "80x" leaves end at the x and fails, while
  // "70000" converts but is out of range. It also takes a sign by itself, hence the look at the
  // first character. port is overwritten even when the answer is false.
  return errno == 0 && *end == '\0' && port >= 1 && port <= 65535 && text[0] != '-' && text[0] != '+' &&
         text[0] != ' ';
}

// What the options before a command asked for, gathered first and applied only when the whole line
// has proved good. --save alone does not set any, which is how a bare --save is noticed.
struct ServiceOptions {
  bool any = false;
  bool save = false;
  long port = -1;
  std::string uploadFolder;
  int mapPort = -1;  // -1 as the settings say, 0 off, 1 on
};

// Puts the options in place for this run, or writes them into the settings.
bool ApplyServiceOptions(const ServiceOptions& options) {
  bool written = true;
  auto put = [&](const SettingKey& key, const std::string& value) {
    if (options.save) {
      // The write stands before "&& written" so that one failed setting does not keep the later
      // ones from being tried.
      written = SettingsFile::WriteString(key.section, key.name, value) && written;
    } else {
      SettingsFile::OverrideForThisRun(key, value);
    }
  };
  // -1 and the empty string mean the option was not given; such a setting is left as it is.
  if (options.port != -1) put(Setting::Port.key, std::to_string(options.port));
  if (!options.uploadFolder.empty()) put(Setting::Upload.key, options.uploadFolder);
  if (options.mapPort != -1) put(Setting::MapPort.key, std::to_string(options.mapPort));
  if (!written) std::fprintf(stderr, "parvaned: cannot write the settings %s\n", SettingsFile::Path().c_str());
  return written;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // The values start at 1000 to stay clear of the character codes getopt_long returns for 'h', 'V'
  // and '?'.
  enum : int { kPort = 1000, kUploadFolder, kMapPort, kNoMapPort, kSave };
  static const option kOptions[] = {
      {"port", required_argument, nullptr, kPort},
      {"upload-folder", required_argument, nullptr, kUploadFolder},
      {"map-port", no_argument, nullptr, kMapPort},
      {"no-map-port", no_argument, nullptr, kNoMapPort},
      {"save", no_argument, nullptr, kSave},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  ServiceOptions service;
  // getopt's messages name the program as the user knows it, whatever path started it.
  static char kProgramName[] = "parvaned";
  argv[0] = kProgramName;
  // glibc takes 0 as an order to start afresh, which it needs before it scans another argument
  // vector; the subcommands do the same with theirs.
  optind = 0;
  // "+": the options end at the first word, which names a command.
  for (int c; (c = getopt_long(argc, argv, "+hV", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        std::fputs(kUsage, stdout);
        return kExitOk;
      case 'V':
        std::printf("parvaned %s\n", PARVANE_VERSION);
        return kExitOk;
      case kPort:
        if (!ParsePort(optarg, service.port)) {
          std::fprintf(stderr, "parvaned: invalid port '%s' (1 to 65535)\n", optarg);
          return UsageError();
        }
        service.any = true;
        break;
      case kUploadFolder: {
        FileFacts facts;
        // An empty name is refused before the lookup; otherwise the comma operator fills facts
        // first and then tests it.
        if (*optarg == '\0' || (ReadFileFacts(optarg, facts), !facts.isFolder)) {
          std::fprintf(stderr, "parvaned: '%s' is no folder\n", optarg);
          return UsageError();
        }
        std::error_code ignored;
        // Made absolute because a saved folder must still be found by a later run started from
        // another directory. "../in/" given in /srv/web becomes "/srv/in/" before the trailing
        // slash goes.
        service.uploadFolder =
            WithoutTrailingSlashes(std::filesystem::absolute(optarg, ignored).lexically_normal().string());
        service.any = true;
        break;
      }
      case kMapPort:
      case kNoMapPort:
        // The two options share one field, so the last one on the line wins.
        service.mapPort = c == kMapPort ? 1 : 0;
        service.any = true;
        break;
      case kSave:
        service.save = true;
        break;
      default:
        return UsageError();
    }
  }
  if (optind >= argc) {
    if (service.save && !service.any) {
      std::fputs("parvaned: --save needs an option to keep\n", stderr);
      return UsageError();
    }
    // The settings have to be in place before Serve starts; when --save cannot write them, the
    // service is not started at all.
    if (!ApplyServiceOptions(service)) return kExitFailure;
    return Serve();
  }
  const std::string_view command = argv[optind];
  if (service.any || service.save) {
    std::fprintf(stderr, "parvaned: the service's options go without a command ('%s')\n", argv[optind]);
    return UsageError();
  }
  struct Entry {
    const char* name;
    const char* programName;  // what getopt's messages begin with
    int (*run)(int, char**);
  };
  static const Entry kCommands[] = {
      {"share", "parvaned share", ShareCommand},
      {"unshare", "parvaned unshare", UnshareCommand},
      {"shares", "parvaned shares", SharesCommand},
      {"accounts", "parvaned accounts", AccountsCommand},
      {"account", "parvaned account", AccountCommand},
      {"status", "parvaned status", StatusCommand},
  };
  for (const Entry& entry : kCommands) {
    if (command != entry.name) continue;
    // The command's word becomes argv[0] of a shorter vector: for "parvaned share a.txt" optind is
    // 1, and ShareCommand gets argc 2 with "parvaned share" and "a.txt".
    argv[optind] = const_cast<char*>(entry.programName);
    return entry.run(argc - optind, argv + optind);
  }
  std::fprintf(stderr, "parvaned: unknown command '%s'\n", argv[optind]);
  return UsageError();
}

}  // namespace parvane::daemon
