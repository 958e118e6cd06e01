// parvaned's parts: the command line, the service it runs, the marker that keeps one
// service per state folder, and the commands that manage shares and friends from the
// shell through the store's own operations.
#pragma once

#include <string>
#include <vector>

namespace parvane::daemon {

// Exit statuses, as the shell's tools have them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;     // a bad option or argument
inline constexpr int kExitNotRunning = 3;  // "status" when no service runs here

// Parses argv and runs the service or the subcommand; the process's exit status.
int RunCommandLine(int argc, char** argv);

// ---- The service ------------------------------------------------------------------

// Serves until SIGINT or SIGTERM. The settings given on the command line are already
// in place (for this run, or saved).
int Serve();

// ---- One service per state folder ----------------------------------------------------

// The file "parvane.serving" beside the database: locked (flock) by the service for
// its life, holding its address lines.
class ServingMarker {
 public:
  ServingMarker() = default;
  ~ServingMarker();
  ServingMarker(const ServingMarker&) = delete;
  ServingMarker& operator=(const ServingMarker&) = delete;

  // Takes the marker. False when another service holds it (its address lines are in
  // `holderLines`, possibly none yet) or when the file cannot be made.
  bool Take(std::vector<std::string>& holderLines, bool& heldByAnother);
  // Writes the address lines of this service into the marker.
  void Publish(const std::vector<std::string>& lines);

 private:
  int fd_ = -1;
};

// Whether a service holds the marker of this state folder, with its address lines.
bool ServiceRunning(std::vector<std::string>& lines);
// Where the marker lives.
std::string ServingMarkerPath();

// "http://ADDRESS:PORT" for each address; "http://127.0.0.1:PORT" when there is none.
std::vector<std::string> AddressLines(const std::vector<std::string>& addresses, int port);

// ---- Commands on the store --------------------------------------------------------------

// Each takes its own arguments as main does (argv[0] is "parvaned NAME", which
// getopt's messages begin with) and returns the exit status.
int ShareCommand(int argc, char** argv);
int UnshareCommand(int argc, char** argv);
int SharesCommand(int argc, char** argv);
int AccountsCommand(int argc, char** argv);
int AccountCommand(int argc, char** argv);
int StatusCommand(int argc, char** argv);

}  // namespace parvane::daemon
