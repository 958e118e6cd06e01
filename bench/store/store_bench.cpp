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

// An enabled whitelist account recognised by user name and password.
void AddPasswordAccount(ShareStore& store, const std::string& name, const std::string& user,
                        const std::string& password) {
  AccountRecord account;
  account.accountno = store.NextNumber(StoreCounter::AccountCounter);
  account.accounttype = AccountType::Whitelist;
  account.accountname = name;
  account.loginusername = user;
  account.loginpassword = password;
  store.InsertAccount(account);
}

// A friend's repeated request: the visitor row is known and enabled (matched by password).
void BM_IdentifyKnownEnabledVisitor(benchmark::State& state) {
  OpenStore s;
  if (!s.opened) return state.SkipWithError("store did not open");
  AddPasswordAccount(s.store, "Friend", "friend", "a password");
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
    account.accounttype = AccountType::Whitelist;
    account.authmode = AuthMode::ByAddress;
    account.ipaddress = "192.168.0." + std::to_string(i);
    s.store.InsertAccount(account);
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store.IdentifyClient(AddressOf(++n), "", ""));
  }
}
BENCHMARK(BM_IdentifyNewAddress);

// A returning visitor's request with 10, 1,000 and 100,000 visitor rows already stored:
// how identification grows with the table of visitors.
void BM_IdentifyReturningVisitorAmong(benchmark::State& state) {
  OpenStore s;
  if (!s.opened) return state.SkipWithError("store did not open");
  AddPasswordAccount(s.store, "Friend", "friend", "a password");
  const std::int64_t rows = state.range(0);
  for (std::int64_t n = 1; n <= rows; ++n) {
    if (s.store.IdentifyClient(AddressOf(n), "", "").accountno <= 0) {
      return state.SkipWithError("no visitor row made");
    }
  }
  const std::string returning = AddressOf(rows / 2 + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store.IdentifyClient(returning, "", ""));
  }
}
BENCHMARK(BM_IdentifyReturningVisitorAmong)->Arg(10)->Arg(1000)->Arg(100000);

// The store's share of one request of the web benchmark: a client with no account
// fetches a free share, so its visitor row is rebuilt on every request and the share is
// found by number, then checked by path. One whitelist account and 1,000 shares, as there.
struct FreeShareSetup {
  FreeShareSetup() {
    if (!s.opened) return;
    AddPasswordAccount(s.store, "Bench", "bench", "bench-upload-1");
    for (int i = 1; i <= 1000; ++i) {
      SharedFileRecord share;
      share.fileno = i;
      share.filepath = "/home/user/bench/list/file" + std::to_string(i) + ".bin";
      share.filename = "file" + std::to_string(i) + ".bin";
      share.sharemode = ShareMode::Free;
      share.sharetime = "2026-12-18 10:00:00";
      s.store.InsertShare(share);
    }
  }
  OpenStore s;
};

bool FreeShareRequest(ShareStore& store, const std::string& address, std::int32_t fileno) {
  const IdentifyResult identity = store.IdentifyClient(address, "", "");
  SharedFileRecord share;
  return identity.accountno > 0 && store.GetShare(fileno, share) &&
         (identity.authorised || store.IsPathAllowed(identity.accountno, share.filepath));
}

// An unmatched client's repeated request: its row is rebuilt on each one.
void BM_IdentifyUnmatchedVisitorAgain(benchmark::State& state) {
  FreeShareSetup setup;
  if (!setup.s.opened) return state.SkipWithError("store did not open");
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.s.store.IdentifyClient("127.0.0.1", "", ""));
  }
}
BENCHMARK(BM_IdentifyUnmatchedVisitorAgain);

// Identification, share by number and path check, from one address on 1, 16 and 64
// threads at once (the web benchmark's client is one address).
void BM_FreeShareRequest(benchmark::State& state) {
  static FreeShareSetup* setup = nullptr;
  if (state.thread_index() == 0) setup = new FreeShareSetup;
  // Google Benchmark starts the timed loop of all threads together, after this point.
  for (auto _ : state) {
    if (!FreeShareRequest(setup->s.store, "127.0.0.1", 500)) {
      state.SkipWithError("request refused");
      break;
    }
  }
  if (state.thread_index() == 0) {
    delete setup;
    setup = nullptr;
  }
}
BENCHMARK(BM_FreeShareRequest)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();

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
    benchmark::DoNotOptimize(s.store.ShareFile(paths[next++], ShareMode::Auth, ShareOrigin::Local, ""));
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
    share.sharemode = i % 2 == 0 ? ShareMode::Free : ShareMode::Auth;
    share.sharetime = "2026-12-18 10:00:00";
    s.store.InsertShare(share);
  }
  std::vector<SharedFileRecord> list;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store.ListShares(Condition::SharesUpToMode(ShareMode::Auth), list));
  }
  if (list.size() != 10000) state.SkipWithError("wrong number of shares listed");
}
BENCHMARK(BM_ListSharesUpToMode1Of10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parvane

BENCHMARK_MAIN();
