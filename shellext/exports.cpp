// The library's four exports; the only symbols libparvshell.so makes visible.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "shellext/parvshell.h"
#include "shellext/registration.h"

#define PARVSHELL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The full path of libparvshell.so itself; "" when unknown.
std::string LibraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr) return "";
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return "";
  return resolved;
}

}  // namespace

PARVSHELL_EXPORT int DllGetClassObject(const char* /*classId*/, const char* /*interfaceName*/, void** object) {
  if (object != nullptr) *object = nullptr;
  return parvane::shellext::kFail;
}

PARVSHELL_EXPORT int DllCanUnloadNow(void) { return parvane::shellext::kOk; }

// No exception leaves the library: a failure to allocate is a failure.
PARVSHELL_EXPORT int DllRegisterServer(void) {
  using namespace parvane::shellext;
  try {
    const std::string library = LibraryPath();
    if (library.empty()) return kFail;
    return RegisterActions(library);
  } catch (...) {
    return kFail;
  }
}

PARVSHELL_EXPORT int DllUnregisterServer(void) {
  using namespace parvane::shellext;
  try {
    return UnregisterActions();
  } catch (...) {
    return kFail;
  }
}
