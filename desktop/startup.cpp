// The life of the desktop program, from the command line to the closed store.
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/base.h"
#include "common/common.h"
#include "desktop/desktop.h"
#include "dialogs/start_at_logon.h"
#include "desktop/instance_server.h"
#include "desktop/main_window.h"
#include "desktop/pictures.h"
#include "desktop/window_observer.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "web/web.h"

namespace parvane {

// The window and the instance server are the module's own; this file is where the
// program's life puts them together.
using desktop::CLumFileProjectDlg;
using desktop::InstanceServer;
using desktop::ProgramIcon;
using desktop::SendInstanceRequest;
using desktop::TrayClick;
using desktop::WindowObserver;

namespace {

// Only this much of the command line is looked at.
constexpr std::size_t kMaxCommandLineBytes = 1023;
// "-uninstall" asks the running instance to end this many times at most, this far apart.
constexpr int kMaxShutdownPosts = 50;
constexpr unsigned long kShutdownPostGapMs = 100;
constexpr unsigned long kAfterShutdownMs = 300;
// A running instance that does not answer is still starting or already ending.
constexpr unsigned long kBusyInstanceWaitMs = 200;

void Uninstall() {
  // Ask the running instance to end until it no longer answers.
  for (int posts = 0; SendInstanceRequest(QStringLiteral("shutdown"));) {
    QThread::msleep(kShutdownPostGapMs);
    if (++posts > kMaxShutdownPosts) break;
  }
  QThread::msleep(kAfterShutdownMs);
  // The next start registers the extension again.
  SettingsFile::Write(Setting::Setup, 0);
  SetStartAtLogon(false);
  UnregisterExtension(ExtensionLibraryPath());
}

}  // namespace

CommandLineOption ParseCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  if (line.size() > kMaxCommandLineBytes) line.resize(kMaxCommandLineBytes);
  if (EqualsNoCase(line, "-clipboard")) return CommandLineOption::Clipboard;
  if (EqualsNoCase(line, "-uninstall")) return CommandLineOption::Uninstall;
  return CommandLineOption::Normal;
}

void StopWorkersWhileAnswering(WebService& web) {
  if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread()) {
    web.StopWorkers();
    return;
  }
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    web.StopWorkers();
    done.store(true);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // A worker that reports now waits for this thread; the withdrawn receiver answers it
  // at once, and the worker can end.
  if (!done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  stopper.join();
}

int RunParvane(int argc, char** argv) {
  const CommandLineOption option = ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (option == CommandLineOption::Uninstall) {
    // No window is shown, so no display is needed.
    QCoreApplication app(argc, argv);
    Uninstall();
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Parvane"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ProgramIcon());

  if (option == CommandLineOption::Clipboard && SendInstanceRequest(QStringLiteral("clipboard"))) return 0;

  InstanceServer instance;
  if (!instance.Listen()) {
    if (SendInstanceRequest(QStringLiteral("show"))) return 0;
    QThread::msleep(kBusyInstanceWaitMs);
  }

  ShareStore store;
  WebService web(store);
  if (!store.StoreOpen()) {
    std::fprintf(stderr, "parvane: the database %s cannot be opened\n", ShareStore::DatabasePath().c_str());
    return 1;
  }
  // First start of this installation: register the file-manager extension.
  const long setup = SettingsFile::Read(Setting::Setup);
  SettingsFile::Write(Setting::Setup, 1);
  if (setup == 0) RegisterExtension(ExtensionLibraryPath());

  // Kept past the window so that the last reference goes on this thread, after the
  // workers that may still hold one have stopped.
  std::shared_ptr<WindowObserver> observer;
  {
    // Requests that arrive while the window is being set up wait for it.
    QPointer<CLumFileProjectDlg> target;
    bool shutdownPending = false;
    QObject::connect(&instance, &InstanceServer::showRequested, [&] {
      if (target) target->ToggleMainWindow(TrayClick::Right);
    });
    QObject::connect(&instance, &InstanceServer::clipboardRequested, [&] {
      if (target) target->ImportHandOff();
    });
    QObject::connect(&instance, &InstanceServer::refreshRequested, [&] {
      if (target) target->ReloadLists();
    });
    QObject::connect(&instance, &InstanceServer::shutdownRequested, [&] {
      if (target) target->ShutDownWindow();
      else shutdownPending = true;
    });

    CLumFileProjectDlg window(store, web);
    observer = window.Observer();
    target = &window;
    window.show();
    if (shutdownPending) window.ShutDownWindow();
    if (!window.HasEnded()) {
      QEventLoop loop;
      QObject::connect(&window, &CLumFileProjectDlg::ended, &loop, &QEventLoop::quit);
      loop.exec();
    }
    target.clear();
    QObject::disconnect(&instance, nullptr, nullptr, nullptr);
  }
  StopWorkersWhileAnswering(web);
  observer.reset();
  instance.Close();
  store.StoreClose();
  return 0;
}

}  // namespace parvane
