// A throw-away program folder for a test: the shipped installation files copied into
// a fresh temporary folder, which ProgramFolder() then names until the fixture ends.
#pragma once

#include <string>
#include <string_view>

namespace parvane::testing {

class TempProgramFolder {
 public:
  enum class Contents { Installation, Empty };
  explicit TempProgramFolder(Contents contents = Contents::Installation);
  ~TempProgramFolder();
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(std::string_view relative) const;
  // Writes `content` to a file below the folder, creating its folders.
  void WriteFile(std::string_view relative, std::string_view content) const;
  std::string ReadFile(std::string_view relative) const;

 private:
  std::string path_;
};

// The folder of shipped files in the source tree.
std::string InstallationSourceDir();

}  // namespace parvane::testing
