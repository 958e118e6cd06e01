// parvaned as a user runs it: a copy of the program in a folder of its own, the port
// picked through that folder's parvane.ini, stopped by a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../web/web_fixture.h"

extern char** environ;

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

class Daemon {
 public:
  explicit Daemon(const std::string& program) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  // The first line on standard output, waiting at most 20 s.
  std::string FirstLine() {
    std::string line;
    char c;
    pollfd entry{out_, POLLIN, 0};
    while (poll(&entry, 1, 20000) == 1 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string ErrorText() {
    std::string text;
    char buffer[1024];
    ssize_t got;
    while ((got = read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  // The exit status after the signal (or after it ended by itself when signal is 0).
  int Stop(int signal) {
    if (signal != 0) kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_.File("parvaned");
    fs::copy_file(PARVANE_DAEMON_PATH, program_);
  }
  void WritePort(int port) { folder_.WriteFile("parvane.ini", "[System]\nPort=" + std::to_string(port) + "\n"); }
  int Visitors() {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(folder_.File("parvane.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ldap WHERE accounttype = 0", -1, &statement, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }

  TempProgramFolder folder_;
  std::string program_;
};

TEST_F(DaemonTest, ServesUntilASignalEndsIt) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    int port = FreePorts(10);
    WritePort(port);
    Daemon daemon(program_);
    std::string line = daemon.FirstLine();
    EXPECT_EQ(line.rfind("http://", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - std::to_string(port).size() - 1), ":" + std::to_string(port)) << line;
    EXPECT_EQ(StatusLine(Get(port, "/")), "HTTP/1.0 200 OK");
    EXPECT_EQ(StatusLine(Get(port, "/index.htm")), "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(daemon.Stop(signal), 0);
    EXPECT_EQ(Visitors(), 0) << "the store was closed, deleting its visitors";
    EXPECT_EQ(Get(port, "/"), "<no connection>");
  }
}

TEST_F(DaemonTest, AllPortsTakenEndsWithTheMessage) {
  int port = FreePorts(10);
  WritePort(port);
  std::vector<std::unique_ptr<PortHolder>> held;
  for (int p = port; p < port + 10; ++p) held.push_back(std::make_unique<PortHolder>(p));
  Daemon daemon(program_);
  EXPECT_EQ(daemon.Stop(0), 1);
  std::string text = daemon.ErrorText();
  EXPECT_NE(text.find("Http service (port " + std::to_string(port) + " - " + std::to_string(port + 9) +
                      ") start failed!"),
            std::string::npos)
      << text;
}

TEST_F(DaemonTest, StoreThatCannotOpenEndsWithOneLine) {
  fs::create_directories(folder_.File("parvane.mdb"));
  Daemon daemon(program_);
  EXPECT_EQ(daemon.Stop(0), 1);
  std::string text = daemon.ErrorText();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

}  // namespace
}  // namespace parvane::testing
