// The file-manager extension libparvshell.so as its callers see it. parvshell-invoke and
// the desktop program load the library by path (dlopen) and bind these four exports by
// name (dlsym); they never link it.
//
// Objects: DllGetClassObject gives a class factory (IClassFactory) for the class
// identifier kClassId; the factory's CreateInstance makes one LumFileShellExt handler per
// context menu, which answers to IUnknown, IShellExtInit and IContextMenu and to nothing
// else. Every object starts with one reference, owned by the caller, and deletes itself
// at its last Release. DllCanUnloadNow answers kOk only when no object of the library is
// alive and no LockServer(true) is outstanding, kFalse otherwise.
//
// Text: paths and menu texts are UTF-8. Help text goes into a char buffer for the narrow
// request types and into a char16_t (UTF-16) buffer for the wide ones; buffer sizes count
// characters, including the terminating zero, which is always written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace parvane::shell {

// Status of every call: 0 and positive values are successes, negative ones failures
// (the HRESULT convention of component libraries, so callers test them alike).
using Status = std::int32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kFalse = 1;  // success meaning "no", as DllCanUnloadNow gives it
inline constexpr Status kFail = static_cast<Status>(0x80004005u);
inline constexpr Status kNoInterface = static_cast<Status>(0x80004002u);
inline constexpr Status kInvalidArgument = static_cast<Status>(0x80070057u);
inline constexpr Status kOutOfMemory = static_cast<Status>(0x8007000Eu);
inline constexpr Status kNoAggregation = static_cast<Status>(0x80040110u);
inline constexpr Status kClassNotAvailable = static_cast<Status>(0x80040111u);
constexpr bool Succeeded(Status status) { return status >= 0; }

// Identifiers of the component, also written to the user's registration file.
inline constexpr char kClassId[] = "{4E2A9C71-0B8D-4F36-9A1E-7C5D2B8F3064}";
inline constexpr char kProgId[] = "LumFileShell.LumFileShellExt.1";
inline constexpr char kVersionIndependentProgId[] = "LumFileShell.LumFileShellExt";
inline constexpr char kClassDescription[] = "LumFileShellExt Class";
inline constexpr char kThreadingModel[] = "Apartment";
inline constexpr char kLibraryFileName[] = "libparvshell.so";

// Interface names for QueryInterface, CreateInstance and DllGetClassObject.
inline constexpr char kIUnknown[] = "IUnknown";
inline constexpr char kIClassFactory[] = "IClassFactory";
inline constexpr char kIShellExtInit[] = "IShellExtInit";
inline constexpr char kIContextMenu[] = "IContextMenu";

// QueryContextMenu flags.
inline constexpr unsigned kMenuNormal = 0x0;
inline constexpr unsigned kMenuDefaultOnly = 0x1;  // a double click: only the default item is wanted

// GetCommandString request types; kRequestWide marks the char16_t forms.
inline constexpr unsigned kVerbNarrow = 0x0;
inline constexpr unsigned kHelpTextNarrow = 0x1;
inline constexpr unsigned kValidateNarrow = 0x2;
inline constexpr unsigned kRequestWide = 0x4;
inline constexpr unsigned kVerbWide = kVerbNarrow | kRequestWide;
inline constexpr unsigned kHelpTextWide = kHelpTextNarrow | kRequestWide;
inline constexpr unsigned kValidateWide = kValidateNarrow | kRequestWide;

class IUnknown {
 public:
  // Gives the object as the named interface (one more reference) or kNoInterface.
  virtual Status QueryInterface(const char* interfaceName, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // `outer` must be null: the handler cannot be aggregated.
  virtual Status CreateInstance(IUnknown* outer, const char* interfaceName, void** object) = 0;
  virtual Status LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class IShellExtInit : public IUnknown {
 public:
  // The selection's local paths in the file manager's order. Keeps the regular files;
  // kInvalidArgument when none is left.
  virtual Status Initialize(const char* const* paths, std::size_t count) = 0;

 protected:
  ~IShellExtInit() = default;
};

// The file manager's menu, inserted into by position.
class IMenu {
 public:
  virtual bool InsertSeparator(unsigned position) = 0;
  virtual bool InsertItem(unsigned position, unsigned commandId, const char* text) = 0;

 protected:
  ~IMenu() = default;
};

struct InvokeCommandInfo {
  const char* verb = nullptr;  // a verb given as text; null when commandOffset names the item
  unsigned commandOffset = 0;  // 0 "Share file(s) as &Auth", 1 "Share file(s) as &Free"
};

class IContextMenu : public IUnknown {
 public:
  // Inserts a separator, the two items and a separator from `position` on, with the
  // command identifiers firstCommand and firstCommand + 1; gives the count used (0 or 2).
  virtual Status QueryContextMenu(IMenu& menu, unsigned position, unsigned firstCommand,
                                  unsigned lastCommand, unsigned flags) = 0;
  // The help text into `buffer` (char or char16_t by requestType), cut to bufferChars.
  virtual Status GetCommandString(std::uintptr_t commandOffset, unsigned requestType, void* buffer,
                                  unsigned bufferChars) = 0;
  // Hands the picked files to the program and starts it; does not wait for it.
  virtual Status InvokeCommand(const InvokeCommandInfo& info) = 0;

 protected:
  ~IContextMenu() = default;
};

// Types of the exports, for dlsym.
using DllGetClassObjectFunction = int (*)(const char* classId, const char* interfaceName, void** object);
using DllCanUnloadNowFunction = int (*)();
using DllRegisterServerFunction = int (*)();
using DllUnregisterServerFunction = int (*)();

}  // namespace parvane::shell

extern "C" {
// A class factory for kClassId as the named interface (kIClassFactory or kIUnknown).
int DllGetClassObject(const char* classId, const char* interfaceName, void** object);
// kOk when the library may be unloaded, kFalse while objects or locks remain.
int DllCanUnloadNow(void);
// Installs the user's file-manager actions (Dolphin, Nautilus, Nemo, Caja, Thunar) and
// $XDG_CONFIG_HOME/parvane/parvshell-registration.ini, which records what was written.
int DllRegisterServer(void);
// Removes exactly what registration wrote; kOk also when nothing was registered.
int DllUnregisterServer(void);
}
