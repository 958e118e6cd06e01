// The context-menu handler and the library-wide counts behind DllCanUnloadNow.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "handoff/hand_off.h"
#include "shellext/parvshell.h"

namespace parvane::shell {

inline constexpr char kAuthMenuText[] = "Share file(s) as &Auth";
inline constexpr char kFreeMenuText[] = "Share file(s) as &Free";
inline constexpr char kHelpText[] = " Parvane - Select file(s) to Share as Auth or Free.";
inline constexpr unsigned kCommandCount = 2;

// Objects alive and LockServer(true) calls outstanding, for DllCanUnloadNow.
void ObjectCreated();
void ObjectDestroyed();
void ServerLocked(bool lock);
bool CanUnload();

// The folder of libparvshell.so itself, without a trailing "/"; "" when unknown.
std::string LibraryFolder();
// The full path of libparvshell.so itself; "" when unknown.
std::string LibraryPath();

// Starts `program` with the one argument `argument`, detached from the caller: it runs in
// a session of its own, is never waited for and leaves no zombie behind. False when the
// start failed.
bool StartDetached(const std::string& program, const char* argument);

class LumFileShellExt final : public IShellExtInit, public IContextMenu {
 public:
  // One reference, owned by the creator.
  LumFileShellExt();
  LumFileShellExt(const LumFileShellExt&) = delete;
  LumFileShellExt& operator=(const LumFileShellExt&) = delete;

  Status QueryInterface(const char* interfaceName, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  Status Initialize(const char* const* paths, std::size_t count) override;

  Status QueryContextMenu(IMenu& menu, unsigned position, unsigned firstCommand, unsigned lastCommand,
                          unsigned flags) override;
  Status GetCommandString(std::uintptr_t commandOffset, unsigned requestType, void* buffer,
                          unsigned bufferChars) override;
  Status InvokeCommand(const InvokeCommandInfo& info) override;

 private:
  ~LumFileShellExt();

  std::atomic<std::uint32_t> references_{1};
  std::vector<std::string> pickedPaths_;
  std::string programPath_;
};

class LumFileShellExtFactory final : public IClassFactory {
 public:
  LumFileShellExtFactory();
  LumFileShellExtFactory(const LumFileShellExtFactory&) = delete;
  LumFileShellExtFactory& operator=(const LumFileShellExtFactory&) = delete;

  Status QueryInterface(const char* interfaceName, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  Status CreateInstance(IUnknown* outer, const char* interfaceName, void** object) override;
  Status LockServer(bool lock) override;

 private:
  ~LumFileShellExtFactory();

  std::atomic<std::uint32_t> references_{1};
};

}  // namespace parvane::shell
