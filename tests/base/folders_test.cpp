/*
 * Checks how the program decides where its files live: beside the executable, in the runtime
 * folder, in a private folder per user, or in the XDG folders. The tests change real environment
 * variables and temporary folders and then call the lookup functions again, so these must follow
 * the current values instead of remembering earlier ones. A living TempProgramFolder stands in for
 * the program folder, and its end brings the former one back. EnvironmentTest saves the variables
 * it lists before a test and restores them afterwards, so tests can set them freely.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/base.h"
#include "temp_program_folder.h"

namespace fs = std::filesystem;

namespace parvane::testing {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
  // The kernel's own link to the running binary gives an answer that does not depend on the
  // working directory or argv[0].
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ProgramFolder(), executable.parent_path().string());
  EXPECT_NE(ProgramFolder().back(), '/');
}

TEST(ProgramFolder, TestFolderReplacesItUntilCleared) {
  const std::string own = ProgramFolder();
  {
    testing::TempProgramFolder folder(testing::TempProgramFolder::Contents::Empty);
    EXPECT_EQ(ProgramFolder(), folder.Path());
    // Replaces the value by hand while the folder object is still alive; leaving the scope must
    // clear this one as well.
    SetProgramFolderForTesting(folder.Path() + "/");
    EXPECT_EQ(ProgramFolder(), folder.Path()) << "a trailing slash is dropped";
  }
  EXPECT_EQ(ProgramFolder(), own);
}

TEST(ProgramFile, JoinsFolderSubfolderAndNameWithSlashes) {
  testing::TempProgramFolder folder(testing::TempProgramFolder::Contents::Empty);
  // Without a subfolder there must be a single slash between folder and name.
  EXPECT_EQ(ProgramFile("parvane.ini"), folder.Path() + "/parvane.ini");
  EXPECT_EQ(ProgramFile("favicon.ico", "images"), folder.Path() + "/images/favicon.ico");
}

// Sets or unsets the variables for one test and puts the old values back after it.
class EnvironmentTest : public ::testing::Test {
 protected:
  // A variable changed through Set has to be in this list, or its new value would leak into the
  // tests that follow.
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS",
                                           "XDG_RUNTIME_DIR"};
  EnvironmentTest() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The text is copied, because a later setenv or unsetenv may invalidate the pointer from
      // getenv. nullopt records a variable that was unset, which is different from one set to an
      // empty value.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvironmentTest() override {
    // saved_ was filled in the order of kNames, so the same index pairs a name with its old value.
    for (std::size_t i = 0; i < saved_.size(); ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // A null value removes the variable, while "" sets it to an empty text; the tests need both
  // cases.
  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }

  // While it lives, this is also what ProgramFolder() returns. Being a member, it outlasts the
  // destructor body, so the variables are restored before the folder goes.
  testing::TempProgramFolder temp_{testing::TempProgramFolder::Contents::Empty};

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, RuntimeFolderIsAnAbsoluteXdgRuntimeDir) {
  Set("XDG_RUNTIME_DIR", temp_.Path().c_str());
  EXPECT_EQ(RuntimeFolder(), temp_.Path());
  Set("XDG_RUNTIME_DIR", (temp_.Path() + "/").c_str());
  EXPECT_EQ(RuntimeFolder(), temp_.Path());
}

TEST_F(EnvironmentTest, FallsBackToThePrivateFolderUnderTmp) {
  const std::string own = "/tmp/parvane-" + std::to_string(geteuid());
  // The four values are unset, empty, relative and absolute but missing; none of them names a
  // usable folder. The cast gives the list a single element type, which a bare nullptr would
  // prevent.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/run", "/no/such/folder/here"}) {
    Set("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(RuntimeFolder(), own) << (value ? value : "(unset)");
  }
  struct stat st {};
  // lstat does not follow links, so a symlink at this path would fail the folder check below.
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(EnvironmentTest, PrivateFolderIsCreatedOrRefused) {
  const std::string parent = temp_.Path();
  // The name ends in the effective user id: for user 1000 it is "parvane-1000" under the parent.
  const std::string folder = parent + "/parvane-" + std::to_string(geteuid());

  // Created 0700 when missing; found again as it is.
  ASSERT_EQ(UserFolderUnder(parent), folder);
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second call meets the folder made by the first and must accept it, not fail because it
  // exists.
  EXPECT_EQ(UserFolderUnder(parent), folder);

  // The user's own folder with wider rights is narrowed.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(UserFolderUnder(parent), folder);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A symlink, even to a folder of the user's, and a plain file are refused.
  fs::remove(folder);
  fs::create_directory(parent + "/elsewhere");
  fs::create_directory_symlink(parent + "/elsewhere", folder);
  EXPECT_EQ(UserFolderUnder(parent), "");
  fs::remove(folder);
  // WriteFile takes a name relative to temp_, so this puts a plain file at exactly the path held
  // in folder.
  temp_.WriteFile("parvane-" + std::to_string(geteuid()), "planted");
  EXPECT_EQ(UserFolderUnder(parent), "");
  fs::remove(folder);

  // Only the last folder is created; a missing parent gives the empty text.
  EXPECT_EQ(UserFolderUnder(parent + "/missing-parent"), "");
}

TEST_F(EnvironmentTest, PrivateFolderOfAnotherOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const std::string folder = temp_.Path() + "/parvane-" + std::to_string(geteuid());
  // The mode is already the wanted 0700, so the foreign owner is the one reason left for refusing.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(UserFolderUnder(temp_.Path()), "");
}

TEST_F(EnvironmentTest, XdgHomesFollowOneSetOfRules) {
  // A value counts only when it is absolute, and trailing slashes are dropped: "/data//" becomes
  // "/data". With "/" as the home the result is "/.config", without a doubled slash. An empty
  // result means that no folder could be named.
  const struct {
    const char* home;
    const char* configHome;
    const char* dataHome;
    std::string_view config, data;
  } cases[] = {
      {"/home/someone", nullptr, nullptr, "/home/someone/.config", "/home/someone/.local/share"},
      {"/home/someone/", "/cfg/", "/data//", "/cfg", "/data"},
      // Relative and empty values are ignored.
      {"/home/someone", "relative/cfg", "", "/home/someone/.config", "/home/someone/.local/share"},
      {"/", nullptr, nullptr, "/.config", "/.local/share"},
      // Without a home only absolute XDG values name a folder.
      {nullptr, "/cfg", nullptr, "/cfg", ""},
      {"relative/home", nullptr, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    Set("HOME", c.home);
    Set("XDG_CONFIG_HOME", c.configHome);
    Set("XDG_DATA_HOME", c.dataHome);
    EXPECT_EQ(ConfigHomeFolder(), c.config) << (c.home ? c.home : "(no home)");
    EXPECT_EQ(DataHomeFolder(), c.data) << (c.home ? c.home : "(no home)");
  }
}

TEST_F(EnvironmentTest, ConfigDirsKeepTheAbsoluteEntriesElseEtcXdg) {
  // The value is split at colons and filtered: "relative::/c" has the entries "relative", "" and
  // "/c", and only the last survives. When nothing survives, /etc/xdg takes over; the order of the
  // kept entries is preserved.
  const struct {
    const char* value;
    std::vector<std::string> folders;
  } cases[] = {
      {nullptr, {"/etc/xdg"}},
      {"", {"/etc/xdg"}},
      {"/a:/b/", {"/a", "/b"}},
      {"relative::/c", {"/c"}},
      {"relative", {"/etc/xdg"}},
  };
  for (const auto& c : cases) {
    Set("XDG_CONFIG_DIRS", c.value);
    EXPECT_EQ(ConfigDirFolders(), c.folders) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(EnvironmentTest, StateLivesBesideAWritableProgramAndInTheXdgFoldersOfAnInstalledOne) {
  // The home first: the folder made last is the one ProgramFolder() names.
  testing::TempProgramFolder home(testing::TempProgramFolder::Contents::Empty);
  testing::TempProgramFolder program(testing::TempProgramFolder::Contents::Empty);
  Set("HOME", home.Path().c_str());
  Set("XDG_CONFIG_HOME", nullptr);
  Set("XDG_DATA_HOME", nullptr);
  // No marker file lies in the program folder yet, so settings and data both stay there although
  // HOME is usable.
  EXPECT_EQ(StateFolder(StateKind::Settings), program.Path());
  EXPECT_EQ(StateFile(StateKind::Data, "parvane.mdb"), program.Path() + "/parvane.mdb");
  EXPECT_FALSE(std::filesystem::exists(home.Path() + "/.config")) << "nothing made under the home";

  // The mere presence of this file switches to the XDG folders; its content is empty.
  program.WriteFile(kInstalledMarker, "");
  EXPECT_EQ(StateFile(StateKind::Settings, "parvane.ini"), home.Path() + "/.config/parvane/parvane.ini");
  EXPECT_EQ(StateFile(StateKind::Data, "parvane.mdb"), home.Path() + "/.local/share/parvane/parvane.mdb");
  for (const char* made : {"/.config/parvane", "/.local/share/parvane"}) {
    // Asking for the file paths above was enough to create the folders, including the missing
    // parents. The parvane folders must be open to their owner alone, mode 0700.
    const auto status = std::filesystem::status(home.Path() + made);
    EXPECT_TRUE(std::filesystem::is_directory(status)) << made;
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all) << made;
  }
  // Neither cfg nor data exists yet, and the parvane subfolder is added to these values as it is
  // to the defaults.
  Set("XDG_CONFIG_HOME", (home.Path() + "/cfg").c_str());
  Set("XDG_DATA_HOME", (home.Path() + "/data").c_str());
  EXPECT_EQ(StateFolder(StateKind::Settings), home.Path() + "/cfg/parvane");
  EXPECT_EQ(StateFolder(StateKind::Data), home.Path() + "/data/parvane");
  // Without a home the state stays beside the programs.
  Set("HOME", nullptr);
  Set("XDG_CONFIG_HOME", nullptr);
  Set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(StateFolder(StateKind::Data), program.Path());
}

}  // namespace
}  // namespace parvane::testing
