// The command line, the instance server and the extension library calls.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <thread>

#include "desktop/desktop.h"
#include "dialogs/start_at_logon.h"
#include "desktop/hot_key.h"
#include "desktop/instance_server.h"
#include "desktop_fixture.h"

namespace fs = std::filesystem;

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

// An option counts only when it is the sole argument and matches as a whole, with letter case
// ignored: "-CLIPBOARD" gives Clipboard, while "-clipboard" followed by an empty argument, or with
// a blank inside the same argument, gives Normal. Two valid options together also give Normal, so
// neither wins over the other.
TEST(CommandLine, OptionsAreComparedWholeIgnoringCase) {
  struct Case {
    std::vector<std::string> args;
    CommandLineOption option;
  };
  const Case cases[] = {
      {{}, CommandLineOption::Normal},
      {{"-clipboard"}, CommandLineOption::Clipboard},
      {{"-CLIPBOARD"}, CommandLineOption::Clipboard},
      {{"-Uninstall"}, CommandLineOption::Uninstall},
      {{"-clipboard", "more"}, CommandLineOption::Normal},
      {{"-clipboard", ""}, CommandLineOption::Normal},  // a trailing blank
      {{"-clipboard "}, CommandLineOption::Normal},
      {{"clipboard"}, CommandLineOption::Normal},
      {{"-uninstall", "-clipboard"}, CommandLineOption::Normal},
      {{std::string(1100, 'x')}, CommandLineOption::Normal},
  };
  for (const Case& c : cases) {
    // With no arguments args[0] would be out of bounds, hence the check before the failure message
    // reads it.
    EXPECT_EQ(ParseCommandLine(c.args), c.option) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(Extension, AMissingLibraryGivesFalse) {
  EXPECT_FALSE(RegisterExtension("/nonexistent/libparvshell.so"));
  EXPECT_FALSE(UnregisterExtension("/nonexistent/libparvshell.so"));
  EXPECT_FALSE(RegisterExtension(""));
}

class InstanceTest : public DesktopTest {};

// The first server must refuse a second one, turn known requests into signals, and stop answering
// once it is closed.
TEST_F(InstanceTest, OneServerHoldsTheMarkerAndHearsTheRequests) {
  InstanceServer first;
  ASSERT_TRUE(first.Listen());
  EXPECT_EQ(fs::status(InstanceSocketPath().toStdString()).type(), fs::file_type::socket);
  InstanceServer second;
  EXPECT_FALSE(second.Listen()) << "only one instance holds the marker";

  std::vector<std::string> heard;
  QObject::connect(&first, &InstanceServer::showRequested, [&] { heard.push_back("show"); });
  QObject::connect(&first, &InstanceServer::clipboardRequested, [&] { heard.push_back("clipboard"); });
  QObject::connect(&first, &InstanceServer::shutdownRequested, [&] { heard.push_back("shutdown"); });
  QObject::connect(&first, &InstanceServer::refreshRequested, [&] { heard.push_back("refresh"); });
  // Sending succeeds even for "nonsense", since the sender expects true for it too; it just raises
  // no signal.
  for (const char* request : {"show", "clipboard", "nonsense", "refresh", "shutdown"}) {
    // The sender blocks, so the server answers between the sends.
    std::thread sender([&] { EXPECT_TRUE(SendInstanceRequest(QString::fromLatin1(request))); });
    const std::size_t before = heard.size();
    // A known request ends the wait as soon as the list grows, with 3000 ms as the limit. The
    // unknown one adds nothing, so its wait runs out after 300 ms. The std::string makes this a
    // comparison of contents, not of pointers.
    WaitFor([&] { return heard.size() > before; }, request == std::string("nonsense") ? 300 : 3000);
    // The sender uses the loop variable by reference and a thread must not be destroyed while
    // joinable, so it ends within its round.
    sender.join();
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"show", "clipboard", "refresh", "shutdown"}));
  first.Close();
  EXPECT_FALSE(SendInstanceRequest(QStringLiteral("show"))) << "nobody answers once the marker is gone";
}

TEST_F(InstanceTest, AStaleSocketIsTakenOver) {
  // A socket file bound by a process that has gone: nothing accepts on it.
  const std::string path = InstanceSocketPath().toStdString();
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  // bind creates the socket file, and closing the descriptor does not remove it. With no listen
  // call, that leaves a file nobody answers on.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(s);
  // Guards the setup: a path too long for sun_path would have been cut short, and the file would
  // then lie under another name.
  ASSERT_TRUE(fs::exists(path));
  InstanceServer server;
  EXPECT_TRUE(server.Listen());
}

TEST_F(InstanceTest, TheAutostartEntryLivesInTheUsersConfigFolder) {
  EXPECT_EQ(StartAtLogonEntryPath(), runtime_ + "/config/autostart/parvane.desktop");
}

}  // namespace
}  // namespace parvane::testing

namespace parvane::testing {
namespace {

// Indexes 1 to 8 have a key; the neighbours on both sides, -1, 0 and 9, must give 0.
TEST(HotKeyTable, IndexesMapToCtrlWithTheirKeys) {
  struct Case {
    int index;
    std::uint32_t keysym;
  };
  const Case cases[] = {{-1, 0},     {0, 0},      {1, 0x31},   {2, 0x32},   {3, 0x39}, {4, 0x30},
                        {5, 0xffbe}, {6, 0xffbf}, {7, 0xffc6}, {8, 0xffc7}, {9, 0}};
  for (const Case& c : cases) EXPECT_EQ(HotKey::KeySymFor(c.index), c.keysym) << c.index;
}

// Index 1 has a key in the table above and 0 has none, so both kinds of Apply run here without a
// registration.
TEST(HotKeyTable, WithoutX11NothingIsRegisteredAndNothingFails) {
  HotKey key;
  key.Apply(1);
  EXPECT_FALSE(key.IsRegistered()) << "the offscreen platform has no global keys";
  key.Apply(0);
  EXPECT_FALSE(key.IsRegistered());
}

}  // namespace
}  // namespace parvane::testing
