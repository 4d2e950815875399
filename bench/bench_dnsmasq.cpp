// Whole-process cost of `service dnsmasq start` in a sandbox root, with no
// static leases and with many: the configuration and the hosts file are
// built in memory, so the cost of the leases should stay linear and small.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace {

int spawn(const std::vector<std::string> &args) {
  std::vector<char *> av;
  for (const auto &a : args) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A LAN served by dnsmasq with `leases` static leases, in a fresh sandbox
// root (SERVICE_ROOT for the runs).
std::string make_root(int leases) {
  char tmpl[] = "/tmp/dnsmasq-bench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/.sandbox");
  std::filesystem::create_directories(root + "/etc");
  FILE *f = fopen((root + "/etc/board").c_str(), "w");
  if (f) {
    fputs("virtual\n", f);
    fclose(f);
  }
  setenv("SERVICE_ROOT", root.c_str(), 1);
  unsetenv("SERVICE_DEBUG");
  std::string list;
  for (int i = 0; i < leases; i++) {
    char entry[80];
    snprintf(entry, sizeof entry, "%s02:00:00:00:%02x:%02x=host%d=10.%d.%d.1=", i ? " " : "",
             (i >> 8) & 255, i & 255, i, (i >> 8) & 255, i & 255);
    list += entry;
  }
  const std::vector<std::string> settings = {
      "lan_ifname=br0",      "lan_ipaddr=192.168.1.1", "lan_netmask=255.255.255.0",
      "lan_proto=dhcp",      "dnsmasq_enable=1",       "dhcp_start=192.168.1.100",
      "dhcp_num=50",         "dhcp_lease=1440",        "lan_domain=lan",
      "router_name=gw",      "static_leasenum=" + std::to_string(leases),
      "static_leases=" + list};
  for (const auto &kv : settings) spawn({NVRAM_BIN, "set", kv});
  return root;
}

void BM_DnsmasqStart(benchmark::State &state) {
  std::string root = make_root(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (spawn({SERVICE_BIN, "dnsmasq", "start"}) != 0) {
      state.SkipWithError("service dnsmasq start failed");
      break;
    }
    // The journal grows with every run; it is not what is measured.
    state.PauseTiming();
    std::filesystem::remove(root + "/.sandbox/journal");
    state.ResumeTiming();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

BENCHMARK(BM_DnsmasqStart)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
