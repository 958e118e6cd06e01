// Switches the whole C locale for one test and puts the previous one back.
#pragma once

#include <clocale>
#include <string>

namespace parvane::testing {

class ScopedLocale {
 public:
  // Sets every category to `name`; ok() is false when the locale does not exist, and the
  // locale then stays as it was.
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Locales the setup script generates; the tests of locale texts need both.
inline constexpr const char* kEnglishLocale = "en_US.UTF-8";
inline constexpr const char* kGermanLocale = "de_DE.UTF-8";
// A locale no system has: setting it fails, as for a user whose LANG names a missing one.
inline constexpr const char* kMissingLocale = "xx_NOWHERE.UTF-8";

}  // namespace parvane::testing
