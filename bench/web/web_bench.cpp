// The list page of a visitor over 100, 1,000, 10,000 and 100,000 free shares: how its
// cost grows with the rows.
#include <benchmark/benchmark.h>

#include <string>

#include "store/share_store.h"
#include "temp_program_folder.h"
#include "web/file_facts_cache.h"
#include "web/pages.h"

namespace parvane {
namespace {

// Google Benchmark may call this function several times per row count while it settles the number
// of iterations, so each call builds its own folder, store and rows; none of that setup is timed.
void BM_ListPageOfShares(benchmark::State& state) {
  testing::TempProgramFolder folder;
  ShareStore store;
  if (!store.StoreOpen()) return state.SkipWithError("store did not open");
  const std::int64_t count = state.range(0);
  for (std::int64_t i = 1; i <= count; ++i) {
    const std::string name = "file number " + std::to_string(i) + ".txt";
    // Each row names a file that exists on disk; row 7 holds "row 7" and a line end, 6 bytes.
    folder.WriteFile("shared/" + name, "row " + std::to_string(i) + "\n");
    SharedFileRecord share;
    share.fileno = static_cast<std::int32_t>(i);
    share.filepath = folder.File("shared/" + name);
    share.filename = name;
    share.sharemode = ShareMode::Free;
    share.sharetime = "2026-12-18 10:00:00";
    store.InsertShare(share);
  }
  // Identified once before the loop, so the timing covers page building alone.
  const std::int32_t visitor = store.IdentifyClient("127.0.0.1", "", "").accountno;
  // Kept between pages, as the service keeps it.
  web::FileFactsCache facts;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = web::BuildListPage(store, visitor, facts);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  // Still 0 if the last page came out empty.
  if (bytes == 0) state.SkipWithError("no list page");
  // Plain counters are reported as set, not divided by iterations or time.
  state.counters["rows"] = static_cast<double>(count);
  state.counters["page_bytes"] = static_cast<double>(bytes);
  store.StoreClose();
}
BENCHMARK(BM_ListPageOfShares)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parvane

BENCHMARK_MAIN();
