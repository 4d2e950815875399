// Peak memory (resident set) of whole processes at scale, each next to its
// reference in the same run:
//  - `nvram commit` of a store with 20,000 keys, next to `nvram get` on the
//    same store (the program's own floor) and /bin/true;
//  - `service firewall start` with 10,000 port forwards, next to the same
//    start without forwards.
// Sandbox roots (SERVICE_ROOT), so nothing outside them is touched; the
// firewall's restore is then journaled, so the figure is the service's own.
// The figure is the child's peak resident set (wait4), reported as the
// counter peak_rss_MiB; the time is the process's wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "init/defaults.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"

namespace {

constexpr int kKeys = 20000;
constexpr int kForwards = 10000;

// A sandbox root of its own, removed at exit; on a memory file system when
// there is one (the router's /tmp is one).
std::string make_root(const char *name) {
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/" + name + ".XXXXXX";
  std::string root = mkdtemp(tmpl.data());
  std::filesystem::create_directories(root + "/.sandbox");
  std::filesystem::create_directories(root + "/etc");
  return root;
}

std::vector<std::string> g_roots;
void remove_roots() {
  for (const auto &r : g_roots) {
    std::error_code ec;
    std::filesystem::remove_all(r, ec);
  }
}

// Fills the store of root in this process, then lets it go.
template <class F>
void fill(const std::string &root, F f) {
  setenv("SERVICE_ROOT", root.c_str(), 1);
  nvram_reset_for_tests();
  f();
  nvram_reset_for_tests();
}

std::string store_root() {
  static std::string root;
  if (!root.empty()) return root;
  root = make_root("bench_mem_nvram");
  g_roots.push_back(root);
  fill(root, [] {
    char k[64], v[96];
    for (int i = 0; i < kKeys; i++) {
      snprintf(k, sizeof k, "wl%d_setting_%05d", i % 4, i);
      snprintf(v, sizeof v, "value-%d-%0*d", i * 7919, 16 + i % 24, i);
      nvram_set(k, v);
    }
  });
  return root;
}

std::string firewall_root(int forwards) {
  std::string root = make_root("bench_mem_fw");
  g_roots.push_back(root);
  FILE *b = fopen((root + "/etc/board").c_str(), "w");
  if (b) {
    fputs("virtual\n", b);
    fclose(b);
  }
  fill(root, [forwards] {
    for (const nvram_tuple *t = load_defaults(); t->name; ++t) nvram_set(t->name, t->value);
    free_defaults();
    const char *kv[][2] = {{"wan_proto", "static"},       {"wan_ifname", "eth1"},
                           {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"},
                           {"wan_gateway", "203.0.113.1"}, {"lan_ifname", "br0"},
                           {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}};
    for (auto &p : kv) nvram_set(p[0], p[1]);
    std::string forwards_text;
    for (int i = 0; i < forwards; ++i) {
      char e[96];
      snprintf(e, sizeof e, "%sf%d>on>tcp>%d>192.168.1.%d>%d>", i ? " " : "", i, 20000 + i % 40000,
               2 + i % 250, 80 + i % 7);
      forwards_text += e;
    }
    nvram_set("forward_spec", forwards_text.c_str());
  });
  return root;
}

// Runs argv with SERVICE_ROOT=root (stdout and stderr to /dev/null) once
// per iteration; the largest peak resident set seen is the counter.
void run(benchmark::State &state, const std::string &root, std::vector<const char *> argv) {
  argv.push_back(nullptr);
  long peak_kib = 0;
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("SERVICE_ROOT", root.c_str(), 1);
      execv(argv[0], const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    int st = 0;
    struct rusage ru = {};
    wait4(pid, &st, 0, &ru);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      state.SkipWithError("the program failed");
      break;
    }
    if (ru.ru_maxrss > peak_kib) peak_kib = ru.ru_maxrss;
  }
  state.counters["peak_rss_MiB"] = double(peak_kib) / 1024.0;
}

void BM_bin_true(benchmark::State &state) { run(state, store_root(), {"/bin/true"}); }
void BM_nvram_get_20000(benchmark::State &state) {
  run(state, store_root(), {NVRAM_BIN, "get", "wl0_setting_00000"});
}
void BM_nvram_commit_20000(benchmark::State &state) {
  run(state, store_root(), {NVRAM_BIN, "commit"});
}

void BM_firewall_start(benchmark::State &state) {
  static std::string roots[2];
  int i = state.range(0) > 0 ? 1 : 0;
  if (roots[i].empty()) roots[i] = firewall_root(int(state.range(0)));
  run(state, roots[i], {SERVICE_BIN, "firewall", "start"});
}

BENCHMARK(BM_bin_true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_nvram_get_20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_nvram_commit_20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_firewall_start)->Arg(0)->Arg(kForwards)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  atexit(remove_roots);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
