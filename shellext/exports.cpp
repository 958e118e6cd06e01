// The library's four exports; the only symbols libparvshell.so makes visible.
#include <new>

#include "base/base.h"
#include "shellext/lum_file_shell_ext.h"
#include "shellext/parvshell.h"
#include "shellext/registration.h"

#define PARVSHELL_EXPORT extern "C" __attribute__((visibility("default")))

PARVSHELL_EXPORT int DllGetClassObject(const char* classId, const char* interfaceName, void** object) {
  using namespace parvane::shell;
  if (object == nullptr) return kInvalidArgument;
  *object = nullptr;
  // Class identifiers compare without regard to the letter case of their digits.
  if (classId == nullptr || !parvane::EqualsNoCase(classId, kClassId)) return kClassNotAvailable;
  auto* factory = new (std::nothrow) LumFileShellExtFactory();
  if (factory == nullptr) return kOutOfMemory;
  const Status status = factory->QueryInterface(interfaceName, object);
  factory->Release();
  return status;
}

PARVSHELL_EXPORT int DllCanUnloadNow(void) {
  using namespace parvane::shell;
  return CanUnload() ? kOk : kFalse;
}

// No exception leaves the library: a failure to allocate is a failure status.
PARVSHELL_EXPORT int DllRegisterServer(void) {
  using namespace parvane::shell;
  try {
    const std::string library = LibraryPath();
    if (library.empty()) return kFail;
    return RegisterActions(library);
  } catch (...) {
    return kOutOfMemory;
  }
}

PARVSHELL_EXPORT int DllUnregisterServer(void) {
  using namespace parvane::shell;
  try {
    return UnregisterActions();
  } catch (...) {
    return kOutOfMemory;
  }
}
