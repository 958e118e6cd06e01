// A temporary home for the extension: XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR
// pointed at fresh folders, and a program folder holding copies of libparvshell.so and
// parvshell-invoke with a stand-in `parvane` that records how it was started.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellext/parvshell.h"
#include "temp_program_folder.h"

namespace parvane::testing {

// What the stand-in `parvane` recorded: its arguments, process and session.
struct StandInStart {
  std::vector<std::string> arguments;
  long pid = 0;
  long session = 0;
  std::string workingFolder;
};

// Result of a child process run to its end.
struct RunResult {
  int exitCode = -1;  // -1 when it did not end in time or was killed
};

// The file URI of a path, every byte but letters, digits and "/-._~" percent-encoded.
inline std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

class ShellFixture : public ::testing::Test {
 protected:
  // `programFolderName` is the name of the program folder below the temporary root; names
  // with blanks and quotes test the quoting of every command line.
  explicit ShellFixture(std::string programFolderName = "program");
  void SetUp() override;
  void TearDown() override;

  std::string Root() const { return temp_.Path(); }
  std::string DataHome() const { return Root() + "/data"; }
  std::string ConfigHome() const { return Root() + "/config"; }
  std::string RuntimeFolder() const { return Root() + "/run"; }
  std::string ProgramFolder() const { return Root() + "/" + programFolderName_; }
  std::string FilesFolder() const { return Root() + "/files"; }
  std::string LibraryPath() const { return ProgramFolder() + "/libparvshell.so"; }
  std::string InvokePath() const { return ProgramFolder() + "/parvshell-invoke"; }
  std::string HandOffFile() const { return RuntimeFolder() + "/parvane-handoff.txt"; }

  // Writes a file below the temporary root, creating its folders; gives its path.
  std::string WriteFile(const std::string& relative, const std::string& content) const;
  static std::string ReadFile(const std::string& path);
  static bool Exists(const std::string& path);

  // The library copy in the program folder, loaded once per test.
  void* Library();
  template <typename Function>
  Function Export(const char* name) {
    return reinterpret_cast<Function>(dlsymOrNull(name));
  }

  // Waits (bounded) for the stand-in's record of its next start, then clears it.
  std::optional<StandInStart> WaitForStandInStart();
  void ClearStandInStart();
  // Lets the stand-in end: until then it stays running, so tests see that nobody waits.
  void ReleaseStandIn();
  void HoldStandIn();

  // Runs a program to its end (bounded), in `workingFolder`, with extra environment.
  RunResult Run(const std::vector<std::string>& argv, const std::string& workingFolder,
                const std::map<std::string, std::string>& environment = {});
  // Starts a program and does not wait; its output goes to `logFile` when one is given.
  // The child's pid, or -1.
  static int Start(const std::vector<std::string>& argv, const std::string& workingFolder,
                   const std::map<std::string, std::string>& environment, const std::string& logFile = "");
  // Waits (bounded) for a child of ours to end; its exit code, or -1 when it was killed.
  static int WaitForChild(int pid);

 private:
  void* dlsymOrNull(const char* name);

  TempProgramFolder temp_{TempProgramFolder::Contents::Empty};
  std::string programFolderName_;
  std::map<std::string, std::optional<std::string>> savedEnvironment_;
  void* library_ = nullptr;
};

}  // namespace parvane::testing
