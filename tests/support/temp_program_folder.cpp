/*
 * Gives a test its own folder on disk for as long as the object lives. The constructor creates and
 * fills the folder before switching the program folder to it, and the destructor switches away
 * before deleting it. The file methods resolve relative paths against the stored path.
 */
#include "temp_program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/base.h"
#include "common/common.h"

namespace fs = std::filesystem;

namespace parvane::testing {

std::string InstallationSourceDir() { return PARVANE_INSTALLATION_DIR; }

TempProgramFolder::TempProgramFolder(Contents contents) {
  std::string pattern = (fs::temp_directory_path() / "parvane-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (contents == Contents::Installation) {
    fs::copy(InstallationSourceDir(), path_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(fs::path(path_) / "CMakeLists.txt");
  }
  SetProgramFolderForTesting(path_);
}

TempProgramFolder::~TempProgramFolder() {
  SetProgramFolderForTesting({});
  // With an error code a failed removal is reported, not thrown; an exception leaving a destructor
  // would end the process.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempProgramFolder::File(std::string_view relative) const {
  return (fs::path(path_) / relative).string();
}

void TempProgramFolder::WriteFile(std::string_view relative, std::string_view content) const {
  fs::path target = fs::path(path_) / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempProgramFolder::ReadFile(std::string_view relative) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace parvane::testing
