// The configuration store against its yardsticks: nvram_get next to
// std::unordered_map::find on the same 2,000 keys, nvram_set, nvram_getall,
// and a whole `nvram get KEY` process next to /bin/true.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_internal.h"

namespace {

// The benchmarks that need data share one fixture, built on first use, which writes the same pairs
// to a sandbox store and to an in-memory map, so both lookup loops walk identical keys in the same
// order. The set benchmark overwrites store values but leaves the map alone. Process runs fork and
// exec a program per iteration and find the store through the inherited SERVICE_ROOT.
constexpr int kKeys = 2000;

struct Fixture {
  std::string root;
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::string> map;

  Fixture() {
    char tmpl[] = "/tmp/bench_nvram.XXXXXX";
    root = mkdtemp(tmpl);
    setenv("SERVICE_ROOT", root.c_str(), 1);
    nvram_reset_for_tests();
    for (int i = 0; i < kKeys; i++) {
      // For i = 5 this gives wlan1_setting_5 with value-39595; the largest product, 1999 * 7919,
      // still fits an int.
      std::string k = "wlan" + std::to_string(i % 4) + "_setting_" + std::to_string(i);
      std::string v = "value-" + std::to_string(i * 7919);
      nvram_set(k.c_str(), v.c_str());
      map.emplace(k, v);
      keys.push_back(k);
    }
  }
  ~Fixture() {
    // Reset the store before its directory is deleted beneath it.
    nvram_reset_for_tests();
    std::filesystem::remove_all(root);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_unordered_map_find(benchmark::State &state) {
  Fixture &f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    auto it = f.map.find(f.keys[i]);
    benchmark::DoNotOptimize(it->second.c_str());
    if (++i == f.keys.size()) i = 0;
  }
}
BENCHMARK(BM_unordered_map_find);

void BM_nvram_get(benchmark::State &state) {
  Fixture &f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvram_get(f.keys[i].c_str()));
    if (++i == f.keys.size()) i = 0;
  }
}
BENCHMARK(BM_nvram_get);

void BM_nvram_set(benchmark::State &state) {
  Fixture &f = fixture();
  size_t i = 0;
  int n = 0;
  for (auto _ : state) {
    // Within a run the counter keeps rising, so a revisited key gets a new value: key 0 receives
    // 0, then 2000 on the next pass.
    std::string v = std::to_string(n++);
    benchmark::DoNotOptimize(nvram_set(f.keys[i].c_str(), v.c_str()));
    if (++i == f.keys.size()) i = 0;
  }
}
BENCHMARK(BM_nvram_set);

void BM_nvram_getall(benchmark::State &state) {
  fixture();
  // Allocated once, outside the timed loop.
  std::vector<char> buf(size_t(nvram_size()) + 65536);
  for (auto _ : state) benchmark::DoNotOptimize(nvram_getall(buf.data(), int(buf.size())));
}
BENCHMARK(BM_nvram_getall);

void run_process(benchmark::State &state, std::vector<const char *> argv) {
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], const_cast<char *const *>(argv.data()));
      // _exit skips static destructors, so a child whose exec failed cannot delete the parent's
      // fixture root; 127 then ends the benchmark below.
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      state.SkipWithError("the program failed");
      break;
    }
  }
}

void BM_process_bin_true(benchmark::State &state) { run_process(state, {"/bin/true"}); }
BENCHMARK(BM_process_bin_true)->Unit(benchmark::kMicrosecond);

void BM_process_nvram_get(benchmark::State &state) {
  Fixture &f = fixture();
  int null = open("/dev/null", O_WRONLY);
  int saved = dup(1);
  // Children inherit descriptor 1, so it is redirected here and restored afterwards for the
  // benchmark's own report.
  dup2(null, 1);  // the child's output line
  run_process(state, {NVRAM_BIN, "get", f.keys[kKeys / 2].c_str()});
  dup2(saved, 1);
  close(saved);
  close(null);
}
BENCHMARK(BM_process_nvram_get)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
