/*
 * Checks that ProgramFolder gives the folder of the running executable unless a test folder
 * replaces it, and that ProgramFile builds paths below that folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/common.h"
#include "temp_program_folder.h"

namespace parvane {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ProgramFolder(), executable.parent_path().string());
  EXPECT_NE(ProgramFolder().back(), '/');
}

TEST(ProgramFolder, TestFolderReplacesItUntilCleared) {
  const std::string own = ProgramFolder();
  {
    // The inner block ends the temporary folder's life before the last check, because its
    // destructor is what brings the executable's own folder back.
    testing::TempProgramFolder folder(testing::TempProgramFolder::Contents::Empty);
    EXPECT_EQ(ProgramFolder(), folder.Path());
    SetProgramFolderForTesting(folder.Path() + "/");
    EXPECT_EQ(ProgramFolder(), folder.Path()) << "a trailing slash is dropped";
  }
  EXPECT_EQ(ProgramFolder(), own);
}

TEST(ProgramFile, JoinsFolderSubfolderAndNameWithSlashes) {
  testing::TempProgramFolder folder(testing::TempProgramFolder::Contents::Empty);
  EXPECT_EQ(ProgramFile("parvane.ini"), folder.Path() + "/parvane.ini");
  EXPECT_EQ(ProgramFile("favicon.ico", "images"), folder.Path() + "/images/favicon.ico");
}

}  // namespace
}  // namespace parvane
