// parvaned as a user runs it: a copy of the program in a folder of its own, the port
// picked through that folder's parvane.ini or its options, stopped by a signal; its
// commands run from the shell beside a running service or without one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../web/web_fixture.h"

// POSIX leaves it to the program to declare this variable. Spawn hands it to the child, which is
// how the XDG_RUNTIME_DIR set by the fixture reaches parvaned.
extern char** environ;

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

// Starts the program with the arguments, its standard streams on the descriptors given
// (-1: standard input left as it is).
pid_t Spawn(const std::string& program, std::vector<std::string> args, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These duplications happen in the child only. The callers open their pipes with O_CLOEXEC, so
  // the child keeps just the copies on 0, 1 and 2, which lets a reader see the end of the output
  // once the child is gone.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  args.insert(args.begin(), program);
  // The pointers refer to the strings in args, so args must not change from here until the process
  // has started. The array has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the service in the background with both outputs on pipes. A process that was not stopped is
// killed and collected by the destructor, so a test that fails halfway leaves no service holding
// its port.
class Daemon {
 public:
  explicit Daemon(const std::string& program, std::vector<std::string> args = {}) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_ = Spawn(program, std::move(args), -1, out[1], err[1]);
    // The parent's copies of the write ends must go, or ErrorText would wait forever for an end of
    // file that its own process holds back.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Daemon() {
    // Stop sets pid_ to -1, and kill with -1 would signal every process the user may signal, so
    // this check must stay.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  // The first line on standard output, waiting at most 20 s.
  std::string FirstLine() {
    // Bytes are read one at a time so that nothing after the line break is taken from the pipe. A
    // further call therefore returns the next line, and an ended or silent service gives what was
    // read so far, possibly "".
    std::string line;
    char c;
    pollfd entry{out_, POLLIN, 0};
    while (poll(&entry, 1, 20000) == 1 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string ErrorText() {
    // Reads up to the end of file, which comes only when the service has ended, so call Stop
    // first.
    std::string text;
    char buffer[1024];
    ssize_t got;
    while ((got = read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  // The exit status after the signal (or after it ended by itself when signal is 0).
  int Stop(int signal) {
    // Works once per service: the wait below collects the process, and pid_ is then cleared so
    // that the destructor leaves it alone.
    if (signal != 0) kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Follows the shell's convention, so an end by signal does not pass for a normal exit: an
    // unhandled SIGTERM, number 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// What a command run to its end left: its exit status and both outputs.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments, `input` on its standard input (no terminal).
Outcome RunCommand(const std::string& program, std::vector<std::string> args, const std::string& input = "") {
  int in[2];
  int out[2];
  int err[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = Spawn(program, std::move(args), in[0], out[1], err[1]);
  // The child has its own copies by now. While the parent kept the write ends open, the loop below
  // would not see either output end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A pipe holds far more than these few bytes, so the write never waits for the reader.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the pipe ends the input, so a command that reads its password from there gets an end
  // of file instead of waiting.
  close(in[1]);
  Outcome outcome;
  // Both outputs are watched together. Reading one to its end first could block for good if the
  // command filled the other pipe meanwhile.
  pollfd entries[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&outcome.out, &outcome.err};
  // Ends when both pipes are closed, or when 20 seconds pass without any output.
  for (int open = 2; open > 0 && poll(entries, 2, 20000) > 0;) {
    for (int i = 0; i < 2; ++i) {
      // A closed pipe reports a hang-up rather than data; any event leads to the read, which then
      // returns 0 and retires the entry.
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(entries[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(entries[i].fd);
        // poll skips entries with a negative descriptor, so the finished pipe no longer wakes the
        // loop.
        entries[i].fd = -1;
        --open;
      }
    }
  }
  // Descriptors are still open here only if the loop ended by its time limit.
  for (const pollfd& entry : entries) {
    if (entry.fd >= 0) close(entry.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_.File("parvaned");
    // The program works in the folder of its own executable, so the copy uses the parvane.ini and
    // parvane.mdb of the temporary folder. A symbolic link would not do, because /proc/self/exe
    // names the link's target.
    fs::copy_file(PARVANE_DAEMON_PATH, program_);
    // A window of this user's is never reached by the commands run here.
    runtime_ = folder_.File("runtime");
    fs::create_directories(runtime_);
    // The XDG rules ask for a runtime folder that its owner alone can access.
    fs::permissions(runtime_, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void WritePort(int port) {
    // MapPort=0 keeps the service from asking the machine's router to forward a port.
    folder_.WriteFile("parvane.ini", "[System]\nMapPort=0\nPort=" + std::to_string(port) + "\n");
  }
  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    return RunCommand(program_, std::move(args), input);
  }
  // One column of the store's file, row by row, as another program sees it.
  std::vector<std::string> Column(const std::string& sql) {
    // An unreadable store or a failing statement gives an empty list, the same as no rows, so a
    // test expecting rows notices while one expecting none does not.
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(folder_.File("parvane.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          // SQLite returns a null pointer for a NULL column, which cannot be made into a string;
          // such a value is listed as "".
          const unsigned char* text = sqlite3_column_text(statement, 0);
          values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
      }
      // Finalizing a null statement does nothing, and the handle has to be closed even when
      // opening failed, so both calls stand outside the conditions.
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return values;
  }
  int Visitors() {
    sqlite3* db = nullptr;
    // Stays -1 when the store cannot be read, so that case does not pass for a store without
    // visitors.
    int count = -1;
    if (sqlite3_open_v2(folder_.File("parvane.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      // Visitors are the rows with accounttype 0; the accounts added by the commands have 1.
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
  std::string runtime_;
};

TEST_F(DaemonTest, ServesUntilASignalEndsIt) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // Ten ports are asked for because the service tries the configured port and the nine after it.
    int port = FreePorts(10);
    WritePort(port);
    Daemon daemon(program_);
    std::string line = daemon.FirstLine();
    EXPECT_EQ(line.rfind("http://", 0), 0u) << line;
    // The length is that of the port plus its colon: for 8080 the last five characters must be
    // ":8080". A service that had moved on to the next port would fail here.
    EXPECT_EQ(line.substr(line.size() - std::to_string(port).size() - 1), ":" + std::to_string(port)) << line;
    EXPECT_EQ(StatusLine(Get(port, "/")), "HTTP/1.0 200 OK");
    EXPECT_EQ(StatusLine(Get(port, "/index.htm")), "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(daemon.Stop(signal), 0);
    EXPECT_EQ(Visitors(), 0) << "the store was closed, deleting its visitors";
    EXPECT_EQ(Get(port, "/"), "<no connection>");
  }
}

TEST_F(DaemonTest, TheHttpsAddressAndTheFingerprintAreShownAtStart) {
  int port = FreePorts(10);
  WritePort(port);
  Daemon daemon(program_);
  std::string line = daemon.FirstLine();
  while (line.rfind("http://", 0) == 0) line = daemon.FirstLine();
  EXPECT_EQ(line.rfind("https://", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - std::to_string(port).size() - 1), ":" + std::to_string(port)) << line;
  const std::string fingerprint = daemon.FirstLine();
  // This overload takes one shell command line instead of a program with arguments, so the path
  // has to be quoted.
  std::string tool = testing::RunCommand("openssl x509 -noout -fingerprint -sha256 -in " +
                                         ShellQuoted(folder_.File("parvane.crt")));
  // openssl prints a label, an equals sign and the digest; only the digest is kept, without the
  // final line break, to compare with the service's line.
  tool = tool.substr(tool.find('=') + 1);
  tool.erase(tool.find_last_not_of('\n') + 1);
  EXPECT_EQ(fingerprint, "Certificate fingerprint (SHA-256): " + tool);
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
}

TEST_F(DaemonTest, AnAddressBackedOffAfterFailedLogInsIsToldOnOneLine) {
  // The account is added before the service starts, so the guesses below fail on the password and
  // not on an unknown user.
  ASSERT_EQ(Run({"account", "add", "Anna", "--user", "anna", "--password-stdin"}, "secret\n").status, 0);
  int port = FreePorts(10);
  WritePort(port);
  Daemon daemon(program_);
  ASSERT_EQ(daemon.FirstLine().rfind("http://", 0), 0u);
  for (int n = 0; n < 8; ++n) {
    Get(port, "/index.htm", "127.0.0.2", "Authorization: Basic " + Base64("anna:guess" + std::to_string(n)) + "\r\n");
  }
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  std::string text = daemon.ErrorText();
  EXPECT_EQ(text.rfind("parvaned: 127.0.0.2 blocked after failed log-ins until ", 0), 0u) << text;
  // The first line break is also the last character, so the text is exactly one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

TEST_F(DaemonTest, AllPortsTakenEndsWithTheMessage) {
  int port = FreePorts(10);
  WritePort(port);
  std::vector<std::unique_ptr<PortHolder>> held;
  // The holders occupy the whole range the service would try. With a start port of 5000 they take
  // 5000 to 5009, and the message must name both ends.
  for (int p = port; p < port + 10; ++p) held.push_back(std::make_unique<PortHolder>(p));
  Daemon daemon(program_);
  // Signal 0 sends nothing: the service has to give up by itself, with status 1.
  EXPECT_EQ(daemon.Stop(0), 1);
  std::string text = daemon.ErrorText();
  EXPECT_NE(text.find("Http service (port " + std::to_string(port) + " - " + std::to_string(port + 9) +
                      ") start failed!"),
            std::string::npos)
      << text;
}

TEST_F(DaemonTest, StoreThatCannotOpenEndsWithOneLine) {
  // A folder in place of the database file makes opening fail for any user, root included, which
  // withdrawn permissions would not.
  fs::create_directories(folder_.File("parvane.mdb"));
  Daemon daemon(program_, {"--no-map-port"});  // were it to serve, never ask this machine's router
  EXPECT_EQ(daemon.Stop(0), 1);
  std::string text = daemon.ErrorText();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}


TEST_F(DaemonTest, UsageErrorsNameTheBadArgumentAndTouchNothing) {
  folder_.WriteFile("a.txt", "a");
  const std::string file = folder_.File("a.txt");
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the message on standard error must hold
  };
  // Each entry pairs a command line with the text its message must hold, usually the argument at
  // fault. 65536 is one above the highest port, "8080x" must not pass as 8080, and service options
  // cannot stand before a command such as share. Bob is refused by "account set", which takes a
  // number, although "account remove" also takes names.
  const Case cases[] = {
      {{"--bogus"}, "'--bogus'"},
      {{"--port", "0"}, "'0'"},
      {{"--port", "8080x"}, "'8080x'"},
      {{"--port", "65536"}, "'65536'"},
      {{"--port"}, "'--port'"},
      {{"--upload-folder", folder_.File("missing")}, "'" + folder_.File("missing") + "'"},
      {{"--upload-folder", file}, "'" + file + "'"},
      {{"--save"}, "--save"},
      {{"--port", "8080", "share", file}, "'share'"},
      {{"frobnicate"}, "'frobnicate'"},
      {{"share"}, "no file given"},
      {{"share", "--everyone", file}, "'--everyone'"},
      {{"unshare"}, "no file given"},
      {{"shares", "extra"}, "'extra'"},
      {{"shares", "--csv"}, "'--csv'"},
      {{"accounts", "extra"}, "'extra'"},
      {{"account"}, "add, remove or set"},
      {{"account", "rename", "1"}, "'rename'"},
      {{"account", "add", "Bob"}, "--address IP or --user NAME"},
      {{"account", "add", "--address", "10.0.0.5"}, "no name given"},
      {{"account", "add", "Bob", "--address", "10.0.0.300"}, "'10.0.0.300'"},
      {{"account", "add", "Bob", "--address", "1.2.3.4", "--user", "bob"}, "not both"},
      {{"account", "add", "Bob", "--address", "1.2.3.4", "--password-stdin"}, "has no password"},
      {{"account", "add", "Bob", "--user", "bob", "--password", "s3cret"}, "never given as an argument"},
      {{"account", "add", "Bob", "--user", "bob", "--password=s3cret"}, "never given as an argument"},
      {{"account", "set", "1", "--password", "s3cret"}, "never given as an argument"},
      {{"account", "set", "Bob"}, "'Bob'"},
      {{"account", "set"}, "no account number given"},
      {{"account", "remove"}, "no account given"},
      {{"status", "now"}, "'now'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    // Status 2 is kept for usage errors; a command that was understood but could not do all it was
    // asked ends with 1.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Try 'parvaned --help'"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos) << "a password is never repeated";
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
  }
  // Checked after all the cases, so it shows that arguments are examined in full before the store
  // or the settings file is created.
  EXPECT_FALSE(fs::exists(folder_.File("parvane.mdb"))) << "a usage error opens no store";
  EXPECT_FALSE(fs::exists(folder_.File("parvane.ini")));
}

TEST_F(DaemonTest, HelpAndVersion) {
  for (const char* option : {"--help", "-h"}) {
    const Outcome help = Run({option});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"Usage: parvaned [--port N]", "share [--free|--auth] PATH...", "unshare PATH|NUMBER",
                             "shares [--json]", "account add NAME", "account remove", "account set NUMBER", "status"}) {
      EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
  }
  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("parvaned ", 0), 0u) << version.out;
  EXPECT_FALSE(fs::exists(folder_.File("parvane.mdb")));
}

TEST_F(DaemonTest, SharesManagedFromTheShell) {
  // The names hold a percent sign, blanks, both kinds of quotes, a dollar sign and letters beyond
  // ASCII, to show that a path reaches the store and the listings unchanged.
  const std::vector<std::string> names = {"a%b.txt", "it's $HOME \"q\".txt", "naïve ü.txt"};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    folder_.WriteFile("files/" + name, "12345");
    paths.push_back(folder_.File("files/" + name));
  }
  fs::create_directories(folder_.File("files/folder"));

  std::vector<std::string> args = {"share", "--free"};
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back(folder_.File("files/folder"));
  args.push_back(folder_.File("files/missing.txt"));
  // The folder and the missing file come last and fail, yet the three files before them are
  // shared: one bad argument does not undo the others, it only turns the status to 1.
  Outcome shared = Run(args);
  EXPECT_EQ(shared.status, 1) << "a folder and a missing file were not shared";
  EXPECT_NE(shared.err.find("folder: a folder; Parvane shares files, not folders"), std::string::npos) << shared.err;
  EXPECT_NE(shared.err.find("missing.txt: no such file"), std::string::npos) << shared.err;
  // Share numbers follow the order of the arguments, so the paths come back as given and the file
  // at index 0 has number 1. The checks below rely on this.
  EXPECT_EQ(Column("SELECT filepath FROM share ORDER BY fileno"), paths);
  // Mode 0 is what --free stores; --auth stores 1.
  EXPECT_EQ(Column("SELECT DISTINCT sharemode FROM share"), std::vector<std::string>{"0"});

  // Shared again: still one row per path, now for friends only.
  EXPECT_EQ(Run({"share", "--auth", paths[0]}).status, 0);
  EXPECT_EQ(Column("SELECT sharemode FROM share WHERE fileno = 1"), std::vector<std::string>{"1"});
  EXPECT_EQ(Column("SELECT COUNT(*) FROM share"), std::vector<std::string>{"3"});

  const Outcome table = Run({"shares"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out.rfind("No.  Mode  Size  Path\n", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("1    auth  5     " + paths[0] + "\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("3    free  5     " + paths[2] + "\n"), std::string::npos) << table.out;

  // The share outlives its file. It stays in the list, and since there is nothing left to measure,
  // its size becomes null instead of 0.
  fs::remove(paths[2]);
  const Outcome json = Run({"shares", "--json"});
  EXPECT_EQ(json.status, 0);
  // The quotes inside the file name must arrive escaped with a backslash, or the path would end
  // early for a JSON parser.
  EXPECT_NE(json.out.find("{\"number\": 2, \"mode\": \"free\", \"size\": 5, \"path\": \"" +
                          folder_.File("files/it's $HOME \\\"q\\\".txt") + "\", \"uploaded\": false}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"size\": null, \"path\": \"" + paths[2] + "\""), std::string::npos) << json.out;

  // By number and by path; a word of digits that is no share, and a path that is none.
  const Outcome unshared = Run({"unshare", "1", paths[1], "77", folder_.File("files/other.txt")});
  EXPECT_EQ(unshared.status, 1);
  EXPECT_NE(unshared.err.find("77: not shared"), std::string::npos) << unshared.err;
  EXPECT_EQ(Column("SELECT fileno FROM share"), std::vector<std::string>{"3"});
}

TEST_F(DaemonTest, AccountsManagedFromTheShell) {
  Outcome added = Run({"account", "add", "Bob", "--user", "bob", "--upload", "--password-stdin"}, "s3cret\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Account 1 added.\n");
  const std::vector<std::string> stored = Column("SELECT loginpassword FROM ldap WHERE accountno = 1");
  // Stops here if no row was found, because the next check reads the first one.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].rfind("pbkdf2-sha256$", 0), 0u) << "the password is stored hashed";

  // The same user name and password sign in to one account only.
  Outcome twice = Run({"account", "add", "Bobby", "--user", "bob", "--password-stdin"}, "s3cret\n");
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("already signs in"), std::string::npos) << twice.err;
  // Without a terminal the password must come through --password-stdin; an empty one is none.
  Outcome noTerminal = Run({"account", "add", "Carl", "--user", "carl"});
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_NE(noTerminal.err.find("--password-stdin"), std::string::npos) << noTerminal.err;
  EXPECT_EQ(Run({"account", "add", "Carl", "--user", "carl", "--password-stdin"}, "\n").status, 1);

  EXPECT_EQ(Run({"account", "add", "Ann", "--address", "10.0.0.5", "--delete", "--disabled"}).status, 0);
  EXPECT_EQ(Run({"account", "add", "Ann2", "--address", "10.0.0.5"}).status, 1);
  // Each row is joined into one text: the name, the sign-in mode (0 by user, 1 by address) and the
  // flags for enabled, upload and delete. "Bob 0 110" thus signs in by user, is enabled and may
  // upload but not delete.
  EXPECT_EQ(Column("SELECT accountname || ' ' || authmode || ' ' || enabled || allowupload || allowdelete FROM ldap "
                   "WHERE accounttype = 1 ORDER BY accountno"),
            (std::vector<std::string>{"Bob 0 110", "Ann 1 001"}));

  const Outcome table = Run({"accounts"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out,
            "No.  Name  Signs in by       Enabled  Upload  Delete\n"
            "1    Bob   user bob          yes      yes     no\n"
            "2    Ann   address 10.0.0.5  no       no      yes\n");

  // Only what is named changes. Bob's flags go from 110 to 101, with "enabled" untouched, and his
  // user name and password stay.
  EXPECT_EQ(Run({"account", "set", "1", "--no-upload", "--delete", "--name", "Robert"}).status, 0);
  // Giving a user name switches Ann from mode 1 to mode 0 and clears her address: the query below
  // joins user name and address, and only "ann" is left.
  EXPECT_EQ(Run({"account", "set", "2", "--enabled", "--user", "ann", "--password-stdin"}, "other\n").status, 0);
  EXPECT_EQ(Run({"account", "set", "9", "--upload"}).status, 1);
  EXPECT_EQ(Column("SELECT accountname || ' ' || authmode || ' ' || enabled || allowupload || allowdelete || ' ' || "
                   "loginusername || ipaddress FROM ldap WHERE accounttype = 1 ORDER BY accountno"),
            (std::vector<std::string>{"Robert 0 101 bob", "Ann 0 101 ann"}));

  // By name, letter case ignored, or by number; an unknown one fails, the others go.
  const Outcome removed = Run({"account", "remove", "robert", "nobody", "2"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_NE(removed.err.find("no account 'nobody'"), std::string::npos) << removed.err;
  EXPECT_TRUE(Column("SELECT accountno FROM ldap WHERE accounttype = 1").empty());
}

TEST_F(DaemonTest, ARunningWindowIsToldToRefreshAfterAChange) {
  // The window's instance socket, as the window holds it.
  const std::string socketPath = runtime_ + "/Parvane";
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array and must hold the path with its final NUL, so a temporary
  // folder with a very long path stops the test here instead of overrunning it.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel accepts connections into the queue by itself, so a command can connect, write its
  // line and exit before the test calls accept.
  ASSERT_EQ(listen(server, 4), 0);
  folder_.WriteFile("files/a.txt", "a");
  // A change sends one "refresh"; a command that changes nothing sends none.
  EXPECT_EQ(Run({"shares"}).status, 0);
  EXPECT_EQ(Run({"share", folder_.File("files/a.txt")}).status, 0);
  pollfd entry{server, POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, 5000), 1);
  const int window = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(window, 0);
  // Zeroed and read with one byte to spare, so the text ends with a NUL for the comparison below.
  // "refresh" and its line break are the eight bytes expected.
  char line[64] = {};
  EXPECT_EQ(read(window, line, sizeof line - 1), 8);
  EXPECT_STREQ(line, "refresh\n");
  close(window);
  entry.revents = 0;
  EXPECT_EQ(poll(&entry, 1, 0), 0) << "only the change was told";
  close(server);
}

TEST_F(DaemonTest, OneServicePerFolderAndCommandsBesideIt) {
  int port = FreePorts(10);
  WritePort(port);
  folder_.WriteFile("files/list me.txt", "hello");
  const std::string file = folder_.File("files/list me.txt");
  {
    Daemon daemon(program_);
    const std::string first = daemon.FirstLine();
    ASSERT_EQ(first.rfind("http://", 0), 0u) << first;

    // A second start on the same folder, on any port, is refused and says where it runs.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--port", std::to_string(port + 5)}}) {
      const Outcome second = Run(args);
      EXPECT_EQ(second.status, 1);
      EXPECT_EQ(second.err, "Parvane is already serving this folder at " + first + "\n");
    }
    // With its first port taken, a service would normally try the next one, so this is where a
    // second one would be found.
    EXPECT_EQ(Get(port + 1, "/"), "<no connection>") << "no second listener";

    const Outcome status = Run({"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("Parvane is serving this folder at:\n  " + first + "\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("Port: " + std::to_string(port) + "\n"), std::string::npos) << status.out;

    // The visitor the page made is the running service's: commands leave it alone.
    EXPECT_EQ(StatusLine(Get(port, "/")), "HTTP/1.0 200 OK");
    // Taken after a page was fetched, so there is a visitor the commands could wrongly remove.
    const int visitors = Visitors();
    EXPECT_GT(visitors, 0);
    EXPECT_EQ(Get(port, "/").find("list me.txt"), std::string::npos);
    EXPECT_EQ(Run({"share", "--free", file}).status, 0);
    EXPECT_NE(Get(port, "/").find("list me.txt"), std::string::npos) << "the service sees the share at once";
    // The service deletes its visitors when it closes the store. A command that did the same on
    // its way out would bring this count to 0.
    EXPECT_EQ(Visitors(), visitors);
    EXPECT_EQ(Run({"unshare", file}).status, 0);
    EXPECT_EQ(Get(port, "/").find("list me.txt"), std::string::npos);
    const Outcome counted = Run({"status"});
    EXPECT_NE(counted.out.find("Shares: 0\nFriends: 0\n"), std::string::npos) << counted.out;
    EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  }
  const Outcome stopped = Run({"status"});
  // Status 3 means that nothing serves the folder, which a script can tell from a failure (1) and
  // a usage error (2).
  EXPECT_EQ(stopped.status, 3);
  EXPECT_NE(stopped.out.find("Parvane is not serving this folder.\nPort: " + std::to_string(port)),
            std::string::npos)
      << stopped.out;
  // Once it has stopped, the folder can be served again.
  Daemon again(program_);
  EXPECT_EQ(again.FirstLine().rfind("http://", 0), 0u);
  EXPECT_EQ(again.Stop(SIGTERM), 0);
}

TEST_F(DaemonTest, ServiceOptionsForOneRunOrSaved) {
  // Twenty ports make two separate ranges of ten: the configured port starts the first, and the
  // option's port, ten higher, starts the second. Neither service can drift into the other's
  // range.
  int port = FreePorts(20);
  WritePort(port);
  const std::string settings = folder_.ReadFile("parvane.ini");
  fs::create_directories(folder_.File("uploads here"));
  const std::string other = std::to_string(port + 10);
  {
    Daemon daemon(program_, {"--port", other, "--upload-folder", folder_.File("uploads here"), "--no-map-port"});
    const std::string first = daemon.FirstLine();
    EXPECT_EQ(first.substr(first.size() - other.size() - 1), ":" + other) << first;
    EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  }
  // Options without --save hold for one run, so neither the folder nor the port may have reached
  // the settings file.
  EXPECT_EQ(folder_.ReadFile("parvane.ini").find("uploads here"), std::string::npos) << "nothing kept";
  EXPECT_EQ(folder_.ReadFile("parvane.ini").find("Port=" + other), std::string::npos);
  {
    // --no-map-port is left out here because MapPort=0 in the settings file already covers it, and
    // the last check needs that line to survive the save.
    Daemon daemon(program_, {"--save", "--port", other, "--upload-folder", folder_.File("uploads here")});
    const std::string first = daemon.FirstLine();
    EXPECT_EQ(first.substr(first.size() - other.size() - 1), ":" + other) << first;
    EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  }
  const std::string saved = folder_.ReadFile("parvane.ini");
  EXPECT_NE(saved.find("Port=" + other + "\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Upload=" + folder_.File("uploads here") + "\n"), std::string::npos) << saved;
  // Saving rewrites only the settings given as options; MapPort was not among them and keeps its
  // value.
  EXPECT_NE(saved.find("MapPort=0\n"), std::string::npos) << saved;
}

}  // namespace
}  // namespace parvane::testing
