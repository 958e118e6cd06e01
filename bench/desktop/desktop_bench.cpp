// With the window open (offscreen), 16 clients download a 1 KiB free share for a while;
// the same clients then download it from parvaned. Prints both rates, their ratio and
// the largest delay of the window's one-second clock tick.
//
//   desktop_bench [seconds per run, default 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/common.h"
#include "desktop/desktop.h"
#include "desktop/main_window.h"
#include "desktop/window_observer.h"
#include "load_clients.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "temp_program_folder.h"
#include "web/web.h"

namespace fs = std::filesystem;
using namespace parvane;
using namespace parvane::desktop;

namespace {

constexpr int kClients = 16;
// This one number sizes the shared file and is passed to both load runs, so the three cannot drift
// apart.
constexpr std::size_t kShareBytes = 1024;
constexpr int kDefaultSeconds = 10;
// Each side runs this often, in turns; the best rate of each is kept, so a busy moment
// of the host counts less.
constexpr int kRuns = 2;
constexpr int kStartWaitMs = 15000;  // parvaned listens within this time

// The search starts at a port derived from the pid, so benches running side by side tend to begin
// apart: pid 12345 starts at 32345, then tries 32356. The socket is only bound and never
// connected, so closing it frees the port at once for the server.
int FreePort() {
  for (int port = 20000 + static_cast<int>(getpid() % 20000);; port += 11) {
    if (port > 60000) port = 20000;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    if (free) return port;
  }
}

// A connect to the loopback address is refused at once when nobody listens, so this probe can be
// repeated in a loop. It sends no request.
bool Listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(s);
  return ok;
}

// The 1 KiB share in the folder's store; its number.
std::int32_t ShareOneKiB(const testing::TempProgramFolder& folder) {
  const std::string path = folder.File("kib.bin");
  // The stream is a temporary that ends with this statement, so the file is written and closed
  // before ShareFile sees it.
  std::ofstream(path, std::ios::binary) << std::string(kShareBytes, 'k');
  ShareStore store;
  if (!store.StoreOpen() || !store.ShareFile(path, ShareMode::Free, ShareOrigin::Local, "")) return -1;
  SharedFileRecord r;
  // ShareFile's result only tells success here, so the number is looked up by path afterwards.
  const std::int32_t fileno = store.FindShareByPath(path, r) ? r.fileno : -1;
  store.StoreClose();
  return fileno;
}

testing::LoadResult RunParvaned(const testing::TempProgramFolder& folder, std::int32_t fileno, int seconds) {
  const int port = FreePort();
  // Written before the fork because the daemon is started without arguments; the wait below polls
  // this same port.
  SettingsFile::Write(Setting::Port, port);
  SettingsFile::Write(Setting::MapPort, 0);
  // parvaned's program folder is the folder it lies in.
  const std::string daemon = folder.File("parvaned");
  // The second run finds the first run's copy, and without overwrite_existing copy_file would
  // throw. The earlier daemon has been waited for by then, so its executable is no longer busy.
  fs::copy_file(std::string(PARVANE_PROGRAM_DIR) + "/parvaned", daemon, fs::copy_options::overwrite_existing);
  // The child silences only its standard output, so error messages still appear. It reaches _exit
  // only when execl fails, and _exit skips the exit handlers inherited from this Qt process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::execl(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Stays at its default when the daemon never listens, and then cannot displace a better run in
  // main.
  testing::LoadResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  // Asks every 50 ms, about 300 times at most within the 15000 ms. The steady clock keeps the
  // deadline right when the system time is changed.
  while (!Listening(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asked once more because the loop ends both on success and at the deadline.
  if (Listening(port)) {
    result = testing::RunDownloadLoad(port, fileno, kShareBytes, kClients, std::chrono::seconds(seconds));
  } else {
    std::fprintf(stderr, "desktop_bench: parvaned did not listen on %d\n", port);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // The daemon has been stopped and waited for on both paths, so it no longer runs beside the
  // window's half of the turn.
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which chooses its platform when constructed. A value already in the
  // environment wins, so the bench can also run on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // atoi gives 0 for text that is no number, so "abc" and "-5" both run for 1 second.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultSeconds;
  QApplication app(argc, argv);
  // Each run closes its window before the next one opens; by default Qt would take the last close
  // as a request to quit.
  QApplication::setQuitOnLastWindowClosed(false);

  testing::TempProgramFolder folder;
  // RuntimeFolder accepts XDG_RUNTIME_DIR only when the folder exists, so it is made first. A
  // private one keeps the bench away from the instance socket of a window the user has open; the
  // forked daemon inherits the variable.
  const std::string runtime = folder.File("run");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  SettingsFile::Write(Setting::ShowTips, false);
  SettingsFile::Write(Setting::HotKey, 0);
  const std::int32_t fileno = ShareOneKiB(folder);
  if (fileno < 0) {
    std::fprintf(stderr, "desktop_bench: the share cannot be written\n");
    return 1;
  }

  testing::LoadResult daemon;
  testing::LoadResult window;
  std::int64_t largestGapMs = 0;
  for (int run = 0; run < kRuns; ++run) {
    const testing::LoadResult d = RunParvaned(folder, fileno, seconds);
    // The whole result is kept and not just the rate, so the incomplete count printed later
    // belongs to the same run.
    if (d.PerSecond() > daemon.PerSecond()) daemon = d;

    SettingsFile::Write(Setting::Port, FreePort());
    SettingsFile::Write(Setting::MapPort, 0);
    ShareStore store;
    if (!store.StoreOpen()) return 1;
    WebService web(store);
    // Declared outside the inner block so that the observer outlives the dialog and is still held
    // while the workers are stopped.
    std::shared_ptr<WindowObserver> observer;
    {
      CLumFileProjectDlg dialog(store, web);
      observer = dialog.Observer();
      dialog.show();
      // Declared after the dialog it watches, so it is destroyed before it.
      testing::ClockWatch clock(dialog);
      // The dialog is asked for the port it really uses; the setting is only what was requested.
      const testing::LoadResult w =
          testing::RunDownloadLoad(dialog.PortInUse(), fileno, kShareBytes, kClients, std::chrono::seconds(seconds));
      if (w.PerSecond() > window.PerSecond()) window = w;
      // Taken over all runs, not just the best one, so a stall in a slower run counts too.
      largestGapMs = std::max(largestGapMs, clock.LargestGapMs());
      dialog.ShutDownWindow();
    }
    // The order matters: the dialog is gone, then the workers stop, and only then is the store
    // closed that the web service was built on.
    StopWorkersWhileAnswering(web);
    observer.reset();
    store.StoreClose();
  }

  std::printf("1 KiB downloads, %d clients, best of %d runs of %d s each\n", kClients, kRuns, seconds);
  std::printf("  parvaned:          %8.0f responses/s (%lld incomplete)\n", daemon.PerSecond(),
              static_cast<long long>(daemon.incomplete));
  std::printf("  window open:       %8.0f responses/s (%lld incomplete)\n", window.PerSecond(),
              static_cast<long long>(window.incomplete));
  // With no daemon responses the ratio is printed as 0.00 instead of dividing by zero. 6000
  // against 10000 responses/s gives 0.60, which meets the goal.
  std::printf("  ratio:             %8.2f   (goal >= 0.5)\n",
              daemon.PerSecond() > 0 ? window.PerSecond() / daemon.PerSecond() : 0.0);
  std::printf("  largest clock-tick delay over all window runs: %lld ms beyond its 1000 ms period   (goal <= 250)\n",
              static_cast<long long>(largestGapMs));
  // The goals are printed for the reader and not checked: a missed one still exits with 0.
  return 0;
}
