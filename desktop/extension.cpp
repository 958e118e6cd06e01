// The program loads the file-manager extension only to register or unregister it.
#include <dlfcn.h>

#include <cstdint>

#include "base/base.h"
#include "common/common.h"
#include "desktop/desktop.h"

namespace parvane {

namespace {

// The exports return a status: negative values are failures.
using RegistrationExport = std::int32_t (*)();

bool CallExport(const std::string& libraryPath, const char* name) {
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  bool ok = false;
  if (void* symbol = ::dlsym(library, name)) {
    ok = reinterpret_cast<RegistrationExport>(symbol)() >= 0;
  }
  ::dlclose(library);
  return ok;
}

}  // namespace

bool RegisterExtension(const std::string& libraryPath) { return CallExport(libraryPath, "DllRegisterServer"); }

bool UnregisterExtension(const std::string& libraryPath) { return CallExport(libraryPath, "DllUnregisterServer"); }

std::string ExtensionLibraryPath() { return ProgramFile("libparvshell.so"); }

}  // namespace parvane
