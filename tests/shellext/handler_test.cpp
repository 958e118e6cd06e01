// The handler, driven directly as parvshell-invoke drives it, and the library's exports,
// through the library loaded by path as the program loads it.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include "shell_fixture.h"
#include "shellext/lum_file_shell_ext.h"

namespace fs = std::filesystem;

namespace parvane::testing {
namespace {

using namespace shellext;

constexpr char kHelp[] = "Parvane - Select file(s) to Share as Auth or Free.";

class Handler : public ShellFixture {
 protected:
  bool Init(const std::vector<std::string>& paths) { return handler_->Initialize(paths); }
  bool Invoke(unsigned offset) { return handler_->InvokeCommand(offset); }
  void SetUp() override {
    ShellFixture::SetUp();
    handler_.emplace(ProgramFolder());
  }

  // Optional, because the handler is built in SetUp from ProgramFolder() and not together with the
  // fixture object. GoogleTest makes a new fixture for each test, so no picked paths carry over
  // from one test to the next.
  std::optional<LumFileShellExt> handler_;
};

TEST_F(Handler, LibraryShowsOnlyItsFourExports) {
  std::set<std::string> defined;
  FILE* nm = popen(("nm -D --defined-only '" + LibraryPath() + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), nm) != nullptr) {
    char type = 0;
    std::array<char, 400> name{};
    // Skips the address and reads type and name: "0000000000001130 T DllCanUnloadNow" gives 'T'
    // and the name. T is a global function and W a weak definition; symbols of other types are
    // passed over. The width 399 leaves room for the terminating null.
    if (sscanf(line.data(), "%*s %c %399s", &type, name.data()) == 2 && (type == 'T' || type == 'W')) {
      defined.insert(name.data());
    }
  }
  // pclose returns nm's exit status, so a failed nm is reported here and not as a puzzling
  // difference between the sets.
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(defined, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

TEST_F(Handler, LibraryHandsOutNoObjectsAndMayAlwaysUnload) {
  auto getClassObject = Export<DllGetClassObjectFunction>("DllGetClassObject");
  auto canUnloadNow = Export<DllCanUnloadNowFunction>("DllCanUnloadNow");
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  for (const char* classId : {kClassId, "{00000000-0000-0000-0000-000000000000}"}) {
    // Starts non-null, so that the null check below proves the call itself cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(classId, "IClassFactory", &object), kFail) << classId;
    EXPECT_EQ(object, nullptr) << classId;
  }
  EXPECT_EQ(getClassObject(kClassId, "IClassFactory", nullptr), kFail);
  EXPECT_EQ(canUnloadNow(), kOk);
}

TEST_F(Handler, InitializeKeepsTheRegularFilesInOrder) {
  const std::string a = WriteFile("files/a.txt", "a");
  const std::string b = WriteFile("files/b c.txt", "b");
  const std::string folder = FilesFolder() + "/folder";
  fs::create_directory(folder);
  const std::string link = FilesFolder() + "/link-to-a";
  fs::create_symlink(a, link);
  const std::string missing = FilesFolder() + "/missing.txt";
  // Linux file systems commonly allow 255 bytes for a name, so looking up this one fails with
  // another error than a file that is merely missing.
  const std::string longName = FilesFolder() + "/" + std::string(300, 'x');  // too long for a name

  // `picked` goes to Initialize, `taken` is the result expected from it, and `files` are the paths
  // expected in the hand-off. Picking b, folder, a must give b, then a: the folder drops out and
  // the order stays. A link to a regular file counts and keeps its own name.
  struct Case {
    std::vector<std::string> picked;
    bool taken;
    std::vector<std::string> files;
  } cases[] = {
      {{b, folder, a}, true, {b, a}},
      {{a, "/dev/null", missing, link}, true, {a, link}},
      {{folder}, false, {}},
      {{"/dev/null"}, false, {}},
      {{missing, longName, ""}, false, {}},
      {{"/"}, false, {}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.picked));
    // One handler serves all the cases, so a hand-off left by the previous case could pass for
    // this one's.
    fs::remove(HandOffFile());
    ASSERT_EQ(Init(c.picked), c.taken);
    if (!c.taken) continue;
    ASSERT_TRUE(Invoke(0));
    std::string expected = "AUTH\r\n";
    for (const std::string& path : c.files) expected += path + "\r\n";
    EXPECT_EQ(ReadFile(HandOffFile()), expected);
    ASSERT_TRUE(WaitForStandInStart());
  }
}

TEST_F(Handler, InitializeMakesRelativePathsAbsolute) {
  WriteFile("files/a.txt", "a");
  const std::string before = fs::current_path();
  fs::current_path(FilesFolder());
  const bool taken = Init({"a.txt", "./a.txt"});
  // The working folder belongs to the whole process and is put back before the first ASSERT, which
  // would leave the test early. Invoke then runs from the old folder, so the paths must have been
  // made absolute in Initialize.
  fs::current_path(before);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(Invoke(1));
  // The folder is put in front and nothing more: "./a.txt" keeps its dot, and the same file picked
  // twice is listed twice.
  EXPECT_EQ(ReadFile(HandOffFile()), "FREE\r\n" + FilesFolder() + "/a.txt\r\n" + FilesFolder() + "/./a.txt\r\n");
}

TEST_F(Handler, MenuOffersBothItemsWithOneHelpTextExceptForTheDefaultItemOnly) {
  const std::span<const MenuItem> items = handler_->QueryContextMenu(false);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[0].text, "Share file(s) as &Auth");
  EXPECT_EQ(items[0].marker, HandOffMarker::Auth);
  EXPECT_STREQ(items[1].text, "Share file(s) as &Free");
  EXPECT_EQ(items[1].marker, HandOffMarker::Free);
  EXPECT_TRUE(handler_->QueryContextMenu(true).empty());
  EXPECT_STREQ(handler_->GetCommandString(), kHelp);
}

TEST_F(Handler, InvokeWritesTheHandOffAndStartsTheProgramDetached) {
  const std::string a = WriteFile("files/a.txt", "a");
  const std::string b = WriteFile("files/b.txt", "b");
  ASSERT_TRUE(Init({a, b}));
  const std::string home = Root() + "/home";
  HoldStandIn();
  ASSERT_TRUE(Invoke(0));
  // InvokeCommand has returned while the program still runs: nobody waits for it, and
  // it is no child of ours (the intermediate child is reaped, the program adopted).
  EXPECT_EQ(ReadFile(HandOffFile()), "AUTH\r\n" + a + "\r\n" + b + "\r\n");
  std::optional<StandInStart> start = WaitForStandInStart();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->arguments, std::vector<std::string>{"-clipboard"});
  EXPECT_NE(start->session, static_cast<long>(getsid(0)));  // out of the caller's session
  EXPECT_EQ(start->workingFolder, home) << "the program starts in the user's home";
  // With no children at all waitpid gives -1 and ECHILD. A 0 would mean a child still running, a
  // process id one that had ended without being reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ReleaseStandIn();

  // The picked paths went with the hand-off: a second choice writes nothing new, yet
  // still starts the program.
  fs::remove(HandOffFile());
  ASSERT_TRUE(Invoke(1));
  EXPECT_FALSE(Exists(HandOffFile()));
  ASSERT_TRUE(WaitForStandInStart());
}

TEST_F(Handler, InvokeRefusesOffsetsOfNoItem) {
  const std::string a = WriteFile("files/a.txt", "a");
  ASSERT_TRUE(Init({a}));
  // 2 is the first offset past the two items. The largest unsigned value would become -1 if it
  // were turned into an int, and so slip past a check of the upper bound alone.
  for (unsigned offset : {2u, 7u, ~0u}) EXPECT_FALSE(Invoke(offset)) << offset;
  EXPECT_FALSE(Exists(HandOffFile()));
  EXPECT_FALSE(Exists(ProgramFolder() + "/parvane-start.txt"));
  // The paths are still there for a proper choice.
  ASSERT_TRUE(Invoke(1));
  EXPECT_EQ(ReadFile(HandOffFile()), "FREE\r\n" + a + "\r\n");
  ASSERT_TRUE(WaitForStandInStart());
}

TEST_F(Handler, InvokeWithoutTheProgramStillLeavesTheHandOff) {
  fs::remove(ProgramFolder() + "/parvane");
  const std::string a = WriteFile("files/a.txt", "a");
  ASSERT_TRUE(Init({a}));
  // True although there is nothing to start: the result does not tell whether the program ran.
  EXPECT_TRUE(Invoke(0));
  EXPECT_EQ(ReadFile(HandOffFile()), "AUTH\r\n" + a + "\r\n");
}

}  // namespace
}  // namespace parvane::testing
