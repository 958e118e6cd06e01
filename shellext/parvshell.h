// The file-manager extension libparvshell.so as its callers see it. The desktop program
// loads the library by path (dlopen) only to call DllRegisterServer or
// DllUnregisterServer by name (dlsym); it never links it. The file managers' actions
// run parvshell-invoke, which hands the files to the program itself, so no file manager
// loads the library and it hands out no objects: DllGetClassObject answers that no class
// is available, and DllCanUnloadNow that the library may be unloaded at any time.
#pragma once

namespace parvane::shellext {

// What the exports answer: kOk for success (and, from DllCanUnloadNow, "yes"), kFail for
// a failure. Callers test for "not negative".
inline constexpr int kOk = 0;
inline constexpr int kFail = -1;

// Identifiers of the component, written to the user's registration file.
inline constexpr char kClassId[] = "{4E2A9C71-0B8D-4F36-9A1E-7C5D2B8F3064}";
inline constexpr char kProgId[] = "LumFileShell.LumFileShellExt.1";
inline constexpr char kVersionIndependentProgId[] = "LumFileShell.LumFileShellExt";
inline constexpr char kClassDescription[] = "LumFileShellExt Class";
inline constexpr char kThreadingModel[] = "Apartment";
inline constexpr char kLibraryFileName[] = "libparvshell.so";

// Types of the exports, for dlsym.
using DllGetClassObjectFunction = int (*)(const char* classId, const char* interfaceName, void** object);
using DllCanUnloadNowFunction = int (*)();
using DllRegisterServerFunction = int (*)();
using DllUnregisterServerFunction = int (*)();

}  // namespace parvane::shellext

extern "C" {
// Sets *object to null and answers kFail: the library hands out no objects.
int DllGetClassObject(const char* classId, const char* interfaceName, void** object);
// kOk: nothing of the library stays alive between calls.
int DllCanUnloadNow(void);
// Installs the user's file-manager actions (Dolphin, Nautilus, Nemo, Caja, Thunar) and
// $XDG_CONFIG_HOME/parvane/parvshell-registration.ini, which records what was written.
int DllRegisterServer(void);
// Removes exactly what registration wrote; kOk also when nothing was registered.
int DllUnregisterServer(void);
}
