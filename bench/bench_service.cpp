// Whole-process cost of the service executable: a start of a service whose
// start is a no-op, against /bin/true, and the usage listing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string g_root;

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

// A sandbox root shared by all runs, so nothing outside it is touched;
// removed when the program ends.
void root() {
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/svc-bench-XXXXXX";
  g_root = mkdtemp(tmpl);
  std::filesystem::create_directories(g_root + "/.sandbox");
  setenv("SERVICE_ROOT", g_root.c_str(), 1);
  unsetenv("SERVICE_DEBUG");
  atexit(remove_root);
}

pid_t spawn(const char *path, const std::vector<const char *> &argv,
            const posix_spawn_file_actions_t *fa) {
  std::vector<const char *> av = argv;
  av.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, path, fa, nullptr, const_cast<char **>(av.data()), environ) != 0)
    return -1;
  int st;
  waitpid(pid, &st, 0);
  return pid;
}

// Runs path with argv once per iteration (stdout to /dev/null).
void run(benchmark::State &state, const char *path, const std::vector<const char *> &argv) {
  root();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    if (spawn(path, argv, &fa) < 0) {
      state.SkipWithError("spawn failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}

void BM_BinTrue(benchmark::State &state) { run(state, "/bin/true", {"true"}); }
// devinit_arch's start is a no-op by definition: this is the dispatcher alone.
void BM_ServiceNoopStart(benchmark::State &state) {
  run(state, SERVICE_BIN, {"service", "devinit_arch", "start"});
}
void BM_ServiceUsage(benchmark::State &state) { run(state, SERVICE_BIN, {"service"}); }
// The change check that finds nothing to do: the store is opened, the wol
// keys compared with their snapshot and the process table looked at. The
// first run records the snapshot and starts wol.
void BM_ServiceChangeCheckSkip(benchmark::State &state) {
  root();
  spawn(SERVICE_BIN, {"service", "wol", "start"}, nullptr);
  run(state, SERVICE_BIN, {"service", "wol", "start"});
}

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServiceNoopStart)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServiceUsage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServiceChangeCheckSkip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
