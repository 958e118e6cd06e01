// The handler, its class factory and the exports, through the library loaded by path as
// a file manager (or parvshell-invoke) loads it.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "shell_fixture.h"

namespace fs = std::filesystem;

namespace parvane::testing {
namespace {

using namespace shell;

constexpr char kHelp[] = " Parvane - Select file(s) to Share as Auth or Free.";

class Handler : public ShellFixture {
 protected:
  // Initialize with the given paths; the handler stays for the test.
  Status Init(const std::vector<std::string>& paths) {
    std::vector<const char*> list;
    for (const std::string& path : paths) list.push_back(path.c_str());
    return handler_->Initialize(list.data(), list.size());
  }
  // The handler as IContextMenu, asked for once.
  IContextMenu* Menu() {
    if (menu_ != nullptr) return menu_;
    void* object = nullptr;
    EXPECT_EQ(handler_->QueryInterface(kIContextMenu, &object), kOk);
    menu_ = static_cast<IContextMenu*>(object);
    return menu_;
  }
  Status Invoke(unsigned offset) {
    InvokeCommandInfo info;
    info.commandOffset = offset;
    return Menu()->InvokeCommand(info);
  }
  void SetUp() override {
    ShellFixture::SetUp();
    handler_ = NewHandler();
    ASSERT_NE(handler_, nullptr);
  }
  void TearDown() override {
    if (menu_ != nullptr) menu_->Release();
    if (handler_ != nullptr) handler_->Release();
    ShellFixture::TearDown();
  }

  IShellExtInit* handler_ = nullptr;
  IContextMenu* menu_ = nullptr;
};

TEST_F(Handler, LibraryShowsOnlyItsFourExports) {
  std::set<std::string> defined;
  FILE* nm = popen(("nm -D --defined-only '" + LibraryPath() + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), nm) != nullptr) {
    char type = 0;
    std::array<char, 400> name{};
    if (sscanf(line.data(), "%*s %c %399s", &type, name.data()) == 2 && (type == 'T' || type == 'W')) {
      defined.insert(name.data());
    }
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(defined, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

TEST_F(Handler, FactoryAndHandlerAnswerOnlyTheirInterfaces) {
  auto getClassObject = Export<DllGetClassObjectFunction>("DllGetClassObject");
  ASSERT_NE(getClassObject, nullptr);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject("{00000000-0000-0000-0000-000000000000}", kIClassFactory, &object),
            kClassNotAvailable);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(getClassObject(kClassId, "IDataObject", &object), kNoInterface);
  EXPECT_EQ(getClassObject(kClassId, kIClassFactory, nullptr), kInvalidArgument);
  ASSERT_EQ(getClassObject("{4e2a9c71-0b8d-4f36-9a1e-7c5d2b8f3064}", kIClassFactory, &object), kOk);
  auto* factory = static_cast<IClassFactory*>(object);

  auto* outer = reinterpret_cast<IUnknown*>(handler_);
  EXPECT_EQ(factory->CreateInstance(outer, kIShellExtInit, &object), kNoAggregation);
  EXPECT_EQ(factory->CreateInstance(nullptr, "ILumFileShellExt", &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  factory->Release();

  struct Case {
    const char* name;
    Status status;
  } cases[] = {{kIUnknown, kOk},           {kIShellExtInit, kOk},       {kIContextMenu, kOk},
               {"ILumFileShellExt", kNoInterface}, {kIClassFactory, kNoInterface}, {"IDataObject", kNoInterface}};
  for (const Case& c : cases) {
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler_->QueryInterface(c.name, &object), c.status) << c.name;
    if (c.status == kOk) {
      ASSERT_NE(object, nullptr);
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(object, nullptr) << c.name;
    }
  }
}

TEST_F(Handler, LibraryMayUnloadOnlyWithoutObjectsAndLocks) {
  auto canUnloadNow = Export<DllCanUnloadNowFunction>("DllCanUnloadNow");
  auto getClassObject = Export<DllGetClassObjectFunction>("DllGetClassObject");
  EXPECT_EQ(canUnloadNow(), kFalse);  // the fixture's handler
  handler_->Release();
  handler_ = nullptr;
  EXPECT_EQ(canUnloadNow(), kOk);

  void* object = nullptr;
  ASSERT_EQ(getClassObject(kClassId, kIUnknown, &object), kOk);
  auto* factory = static_cast<IClassFactory*>(object);
  EXPECT_EQ(canUnloadNow(), kFalse);
  EXPECT_EQ(factory->LockServer(true), kOk);
  ASSERT_EQ(factory->CreateInstance(nullptr, kIContextMenu, &object), kOk);
  auto* menu = static_cast<IContextMenu*>(object);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), kFalse);  // the handler and the lock
  menu->AddRef();
  EXPECT_EQ(menu->Release(), 1u);
  menu->Release();
  EXPECT_EQ(canUnloadNow(), kFalse);  // the lock
  ASSERT_EQ(getClassObject(kClassId, kIClassFactory, &object), kOk);
  factory = static_cast<IClassFactory*>(object);
  EXPECT_EQ(factory->LockServer(false), kOk);
  EXPECT_EQ(factory->LockServer(false), kOk);  // one unlock too many is ignored
  factory->Release();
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
  const std::string longName = FilesFolder() + "/" + std::string(300, 'x');  // too long for a name

  struct Case {
    std::vector<std::string> picked;
    Status status;
    std::vector<std::string> taken;
  } cases[] = {
      {{b, folder, a}, kOk, {b, a}},
      {{a, "/dev/null", missing, link}, kOk, {a, link}},
      {{folder}, kInvalidArgument, {}},
      {{"/dev/null"}, kInvalidArgument, {}},
      {{missing, longName, ""}, kInvalidArgument, {}},
      {{"/"}, kInvalidArgument, {}},
      {{}, kInvalidArgument, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.picked));
    fs::remove(HandOffFile());
    ASSERT_EQ(Init(c.picked), c.status);
    if (c.status != kOk) continue;
    ASSERT_EQ(Invoke(0), kOk);
    std::string expected = "AUTH\r\n";
    for (const std::string& path : c.taken) expected += path + "\r\n";
    EXPECT_EQ(ReadFile(HandOffFile()), expected);
    ASSERT_TRUE(WaitForStandInStart());
  }
  EXPECT_EQ(handler_->Initialize(nullptr, 1), kInvalidArgument);
}

TEST_F(Handler, InitializeMakesRelativePathsAbsolute) {
  WriteFile("files/a.txt", "a");
  const std::string before = fs::current_path();
  fs::current_path(FilesFolder());
  const Status status = Init({"a.txt", "./a.txt"});
  fs::current_path(before);
  ASSERT_EQ(status, kOk);
  ASSERT_EQ(Invoke(1), kOk);
  EXPECT_EQ(ReadFile(HandOffFile()), "FREE\r\n" + FilesFolder() + "/a.txt\r\n" + FilesFolder() + "/./a.txt\r\n");
}

TEST_F(Handler, MenuHasSeparatorTwoItemsSeparatorExceptForTheDefaultItemOnly) {
  RecordingMenu menu;
  EXPECT_EQ(Menu()->QueryContextMenu(menu, 5, 100, 100, kMenuNormal), 2);
  EXPECT_EQ(menu.insertions, (std::vector<MenuInsertion>{{5, true, 0, ""},
                                                         {6, false, 100, "Share file(s) as &Auth"},
                                                         {7, false, 101, "Share file(s) as &Free"},
                                                         {8, true, 0, ""}}));
  for (unsigned flags : {kMenuDefaultOnly, kMenuDefaultOnly | 0x10u}) {
    RecordingMenu defaultOnly;
    EXPECT_EQ(Menu()->QueryContextMenu(defaultOnly, 0, 1, 2, flags), 0);
    EXPECT_TRUE(defaultOnly.insertions.empty());
  }
}

TEST_F(Handler, HelpTextInBothWidthsIsCutToTheBuffer) {
  const std::string help = kHelp;
  struct Case {
    unsigned requestType;
    unsigned size;
    Status status;
    std::string text;
  } cases[] = {
      {kHelpTextNarrow, 100, kOk, help},
      {kHelpTextNarrow, static_cast<unsigned>(help.size() + 1), kOk, help},
      {kHelpTextNarrow, static_cast<unsigned>(help.size()), kOk, help.substr(0, help.size() - 1)},
      {kHelpTextNarrow, 8, kOk, " Parvan"},
      {kHelpTextNarrow, 1, kOk, ""},
      {kHelpTextNarrow, 0, kInvalidArgument, ""},
      {kHelpTextWide, 100, kOk, help},
      {kHelpTextWide, 8, kOk, " Parvan"},
      {kHelpTextWide, 1, kOk, ""},
      {kHelpTextWide, 0, kInvalidArgument, ""},
      {kVerbNarrow, 100, kInvalidArgument, ""},
      {kVerbWide, 100, kInvalidArgument, ""},
      {kValidateNarrow, 100, kInvalidArgument, ""},
      {kValidateWide, 100, kInvalidArgument, ""},
  };
  IContextMenu* menu = Menu();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.requestType << " size " << c.size);
    // One guard character past the given size shows that nothing is written beyond it.
    if ((c.requestType & kRequestWide) != 0) {
      std::vector<char16_t> buffer(c.size + 1, u'#');
      for (std::uintptr_t offset : {0u, 1u, 7u}) {
        ASSERT_EQ(menu->GetCommandString(offset, c.requestType, buffer.data(), c.size), c.status);
      }
      EXPECT_EQ(buffer[c.size], u'#');
      if (c.status == kOk) {
        EXPECT_EQ(std::u16string(buffer.data()), std::u16string(c.text.begin(), c.text.end()));
      }
    } else {
      std::vector<char> buffer(c.size + 1, '#');
      for (std::uintptr_t offset : {0u, 1u, 7u}) {
        ASSERT_EQ(menu->GetCommandString(offset, c.requestType, buffer.data(), c.size), c.status);
      }
      EXPECT_EQ(buffer[c.size], '#');
      if (c.status == kOk) {
        EXPECT_EQ(std::string(buffer.data()), c.text);
      }
    }
  }
  EXPECT_EQ(menu->GetCommandString(0, kHelpTextNarrow, nullptr, 10), kInvalidArgument);
}

TEST_F(Handler, InvokeWritesTheHandOffAndStartsTheProgramDetached) {
  const std::string a = WriteFile("files/a.txt", "a");
  const std::string b = WriteFile("files/b.txt", "b");
  ASSERT_EQ(Init({a, b}), kOk);
  HoldStandIn();
  ASSERT_EQ(Invoke(0), kOk);
  // InvokeCommand has returned while the program still runs: nobody waits for it, and
  // it is no child of ours (the intermediate child is reaped, the program adopted).
  EXPECT_EQ(ReadFile(HandOffFile()), "AUTH\r\n" + a + "\r\n" + b + "\r\n");
  std::optional<StandInStart> start = WaitForStandInStart();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->arguments, std::vector<std::string>{"-clipboard"});
  EXPECT_NE(start->session, static_cast<long>(getsid(0)));  // out of the caller's session
  EXPECT_EQ(start->workingFolder, "/");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ReleaseStandIn();

  // The picked paths went with the hand-off: a second choice writes nothing new, yet
  // still starts the program.
  fs::remove(HandOffFile());
  ASSERT_EQ(Invoke(1), kOk);
  EXPECT_FALSE(Exists(HandOffFile()));
  ASSERT_TRUE(WaitForStandInStart());
}

TEST_F(Handler, InvokeRefusesVerbsAndOtherOffsets) {
  const std::string a = WriteFile("files/a.txt", "a");
  ASSERT_EQ(Init({a}), kOk);
  InvokeCommandInfo byVerb;
  byVerb.verb = "open";
  EXPECT_EQ(Menu()->InvokeCommand(byVerb), kInvalidArgument);
  InvokeCommandInfo third;
  third.commandOffset = 2;
  EXPECT_EQ(menu_->InvokeCommand(third), kInvalidArgument);
  EXPECT_FALSE(Exists(HandOffFile()));
  EXPECT_FALSE(Exists(ProgramFolder() + "/parvane-start.txt"));
  // The paths are still there for a proper choice.
  ASSERT_EQ(Invoke(1), kOk);
  EXPECT_EQ(ReadFile(HandOffFile()), "FREE\r\n" + a + "\r\n");
  ASSERT_TRUE(WaitForStandInStart());
}

TEST_F(Handler, InvokeWithoutTheProgramStillLeavesTheHandOff) {
  fs::remove(ProgramFolder() + "/parvane");
  const std::string a = WriteFile("files/a.txt", "a");
  ASSERT_EQ(Init({a}), kOk);
  EXPECT_EQ(Invoke(0), kOk);
  EXPECT_EQ(ReadFile(HandOffFile()), "AUTH\r\n" + a + "\r\n");
}

}  // namespace
}  // namespace parvane::testing
