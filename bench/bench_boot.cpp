// The boot chain in a sandbox root: devinit, sysinit, post_sysinit and
// init_start, each its own `service NAME start` process as init runs them,
// on a fresh root each time (a first boot: factory defaults, the whole
// driver trial), next to four /bin/true processes (the floor of four
// process starts). The root lies on a memory file system when there is one
// (/dev/shm), as the router's /tmp does; BENCH_ROOT_DIR puts it elsewhere.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_roots;
void remove_roots() {
  for (const auto &r : g_roots) {
    std::error_code ec;
    std::filesystem::remove_all(r, ec);
  }
}

std::string fresh_root(const char *board) {
  const char *dir = getenv("BENCH_ROOT_DIR");  // elsewhere, to compare file systems
  std::string base = dir && *dir ? dir : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/bench_boot.XXXXXX";
  std::string root = mkdtemp(tmpl.data());
  std::filesystem::create_directories(root + "/.sandbox");
  std::filesystem::create_directories(root + "/etc");
  if (FILE *f = fopen((root + "/etc/board").c_str(), "w")) {
    fprintf(f, "%s\n", board);
    fclose(f);
  }
  g_roots.push_back(root);
  return root;
}

bool run(const std::string &root, std::vector<const char *> argv) {
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("SERVICE_ROOT", root.c_str(), 1);
    unsetenv("SERVICE_DEBUG");
    execv(argv[0], const_cast<char *const *>(argv.data()));
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void BM_boot_chain(benchmark::State &state, const char *board) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string root = fresh_root(board);
    state.ResumeTiming();
    for (const char *step : {"devinit", "sysinit", "post_sysinit", "init_start"})
      if (!run(root, {SERVICE_BIN, step, "start"})) state.SkipWithError(step);
    state.PauseTiming();
    if (g_roots.size() > 64) remove_roots(), g_roots.clear();
    state.ResumeTiming();
  }
}

void BM_four_bin_true(benchmark::State &state) {
  std::string root = fresh_root("virtual");
  for (auto _ : state)
    for (int i = 0; i < 4; i++) run(root, {"/bin/true"});
}

BENCHMARK_CAPTURE(BM_boot_chain, router, "router")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_boot_chain, virtual, "virtual")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_four_bin_true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  atexit(remove_roots);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
