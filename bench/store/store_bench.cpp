// The store's hot paths: identifying clients, sharing files and listing shares.
#include <benchmark/benchmark.h>

#include <string>

#include "common/common.h"
#include "store/share_store.h"
#include "temp_program_folder.h"

namespace parvane {
namespace {

// A fresh program folder and an open store for one benchmark run.
struct OpenStore {
  OpenStore() { opened = store.StoreOpen(); }
  ~OpenStore() { store.StoreClose(); }
  testing::TempProgramFolder folder;
  ShareStore store;
  bool opened = false;
};

std::string AddressOf(std::int64_t n) {
  return "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

// A friend's repeated request: the visitor row is known and enabled (matched by password).
void BM_IdentifyKnownEnabledVisitor(benchmark::State& state) {
  OpenStore s;
  if (!s.opened) return state.SkipWithError("store did not open");
  AccountRecord account;
  account.accountno = s.store.NextNumber(StoreCounter::AccountCounter);
  account.accounttype = 1;
  account.accountname = "Friend";
  account.loginusername = "friend";
  account.loginpassword = "a password";
  s.store.InsertAccount(account);
  if (!s.store.IdentifyClient("10.0.0.1", "friend", "a password").authorised) {
    return state.SkipWithError("friend not authorised");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store.IdentifyClient("10.0.0.1", "friend", "a password"));
  }
}
BENCHMARK(BM_IdentifyKnownEnabledVisitor);

// A first request from an address never seen: a new visitor row each time.
void BM_IdentifyNewAddress(benchmark::State& state) {
  OpenStore s;
  if (!s.opened) return state.SkipWithError("store did not open");
  for (int i = 0; i < 5; ++i) {
    AccountRecord account;
    account.accountno = s.store.NextNumber(StoreCounter::AccountCounter);
    account.accounttype = 1;
    account.authmode = 1;
    account.ipaddress = "192.168.0." + std::to_string(i);
    s.store.InsertAccount(account);
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store.IdentifyClient(AddressOf(++n), "", ""));
  }
}
BENCHMARK(BM_IdentifyNewAddress);

// Sharing a file not shared before.
void BM_ShareFileNewPath(benchmark::State& state) {
  OpenStore s;
  if (!s.opened) return state.SkipWithError("store did not open");
  constexpr int kFiles = 4096;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "files/f" + std::to_string(i) + ".txt";
    s.folder.WriteFile(name, "x");
    paths.push_back(s.folder.File(name));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == paths.size()) {
      state.PauseTiming();
      s.store.DeleteRows(StoreTable::Shares);
      next = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(s.store.ShareFile(paths[next++], 1, 0, ""));
  }
}
BENCHMARK(BM_ShareFileNewPath);

// The list page of an authorised client over 10,000 shares.
void BM_ListSharesUpToMode1Of10000(benchmark::State& state) {
  OpenStore s;
  if (!s.opened) return state.SkipWithError("store did not open");
  for (int i = 1; i <= 10000; ++i) {
    SharedFileRecord share;
    share.fileno = i;
    share.filepath = "/home/user/Documents/shared/some folder/file number " + std::to_string(i) + ".pdf";
    share.filename = "file number " + std::to_string(i) + ".pdf";
    share.sharemode = i % 2;
    share.sharetime = "2026-12-18 10:00:00";
    s.store.InsertShare(share);
  }
  std::vector<SharedFileRecord> list;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store.ListShares(Condition::SharesUpToMode(1), list));
  }
  if (list.size() != 10000) state.SkipWithError("wrong number of shares listed");
}
BENCHMARK(BM_ListSharesUpToMode1Of10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parvane

BENCHMARK_MAIN();
