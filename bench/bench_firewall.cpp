// The firewall load with 1,000 port forwards, side by side:
//  - the whole `service firewall start` (build, check, load, the rest),
//  - a bare `iptables-restore` of the same rule file,
//  - the same rules loaded with one `iptables` call per rule;
// and with the IPv6 filter on as well:
//  - the whole `service firewall start` (both rule sets),
//  - a bare `ip6tables-restore` of the same IPv6 rule file,
//  - the IPv6 rules loaded with one `ip6tables` call per rule.
// Everything runs in private network, mount and PID namespaces (the
// process re-creates itself in them first), in real mode on the virtual
// board, so the host's rules, /tmp and processes are never touched; once
// on the nf_tables backend and once on the legacy one (the private /etc's
// alternatives links choose). A build directory under /tmp or /run stays
// reachable inside the private mounts. BENCH_FIREWALL_RUN (see run_inside)
// runs one command in the same set-up instead, BENCH_FIREWALL_ALTERNATE
// (see alternate) times starts and bare restores in turn.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "init/defaults.h"
#include "platform/nvram.h"

namespace {

constexpr int kForwards = 1000;

int sh(const std::string &line) {
  int rc = system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void fill_store() {
  for (const nvram_tuple *t = load_defaults(); t->name; ++t) nvram_set(t->name, t->value);
  free_defaults();
  const char *kv[][2] = {{"wan_proto", "static"},       {"wan_ifname", "eth1"},
                         {"wan_ipaddr", "203.0.113.2"}, {"wan_netmask", "255.255.255.0"},
                         {"lan_ifname", "br0"},         {"lan_ipaddr", "192.168.1.1"},
                         {"lan_netmask", "255.255.255.0"}, {"ipv6_enable", "0"}};
  for (auto &p : kv) nvram_set(p[0], p[1]);
  std::string forwards;
  for (int i = 0; i < kForwards; ++i) {
    char e[96];
    snprintf(e, sizeof e, "%sf%d>on>tcp>%d>192.168.1.%d>%d>", i ? " " : "", i, 20000 + i,
             2 + i % 250, 80 + i % 7);
    forwards += e;
  }
  nvram_set("forward_spec", forwards.c_str());
}

// The rule file as one iptables (or ip6tables) command per chain, policy
// and rule.
std::vector<std::string> per_rule_commands(const std::string &file,
                                           const std::string &program = "iptables") {
  std::ifstream in(file);
  std::vector<std::string> cmds;
  std::string line, table;
  while (std::getline(in, line)) {
    if (line.empty() || line == "COMMIT") continue;
    if (line[0] == '*') {
      table = line.substr(1);
    } else if (line[0] == ':') {
      std::string name = line.substr(1, line.find(' ') - 1);
      if (line.find(" - ") != std::string::npos)
        cmds.push_back(program + " -w 10 -t " + table + " -N " + name);
      else if (line.find(" ACCEPT ") == std::string::npos)
        cmds.push_back(program + " -w 10 -t " + table + " -P " + name + " " +
                       line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1));
    } else {
      cmds.push_back(program + " -w 10 -t " + table + " " + line);
    }
  }
  return cmds;
}

void flush_all(const std::string &program) {
  sh("for t in mangle nat filter; do " + program + " -w 10 -t $t -F; " + program +
     " -w 10 -t $t -X; done 2>/dev/null");
}

void set_ipv6(const char *on) {
  sh(std::string(NVRAM_BIN) + " set ipv6_enable=" + on + " >/dev/null 2>&1");
}

void BM_ServiceFirewallStart(benchmark::State &state) {
  std::string cmd = std::string(SERVICE_BIN) + " firewall start >/dev/null 2>&1";
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("service firewall start failed");
}

void BM_BareIptablesRestore(benchmark::State &state) {
  for (auto _ : state)
    if (sh("iptables-restore -w 10 /tmp/bench.ipt") != 0) state.SkipWithError("restore failed");
}

void BM_ServiceFirewallStartIpv6(benchmark::State &state) {
  set_ipv6("1");
  std::string cmd = std::string(SERVICE_BIN) + " firewall start >/dev/null 2>&1";
  for (auto _ : state)
    if (sh(cmd) != 0) state.SkipWithError("service firewall start failed");
  set_ipv6("0");
}

void BM_BareIp6tablesRestore(benchmark::State &state) {
  for (auto _ : state)
    if (sh("ip6tables-restore -w 10 /tmp/bench.ip6t") != 0) state.SkipWithError("restore failed");
}

void BM_OneIp6tablesCallPerRule(benchmark::State &state) {
  auto cmds = per_rule_commands("/tmp/bench.ip6t", "ip6tables");
  std::string script = "/tmp/bench_per_rule6.sh";
  {
    std::ofstream s(script);
    s << "set -e\n";
    for (const auto &c : cmds) s << c << "\n";
  }
  state.counters["commands"] = double(cmds.size());
  for (auto _ : state) {
    state.PauseTiming();
    flush_all("ip6tables");
    state.ResumeTiming();
    if (sh("sh " + script + " >/dev/null 2>&1") != 0) state.SkipWithError("a command failed");
  }
}

void BM_OneIptablesCallPerRule(benchmark::State &state) {
  auto cmds = per_rule_commands("/tmp/bench.ipt");
  std::string script = "/tmp/bench_per_rule.sh";
  {
    std::ofstream s(script);
    s << "set -e\n";
    for (const auto &c : cmds) s << c << "\n";
  }
  state.counters["commands"] = double(cmds.size());
  for (auto _ : state) {
    state.PauseTiming();
    flush_all("iptables");
    state.ResumeTiming();
    if (sh("sh " + script + " >/dev/null 2>&1") != 0) state.SkipWithError("a command failed");
  }
}

// Directories our programs live in that the private mounts below would
// hide (a build directory under /tmp or /run): kept open before the mounts
// and bound back to the same path inside them afterwards.
struct KeptDir {
  std::string path;
  int fd;
};

std::vector<KeptDir> keep_build_dirs() {
  std::vector<KeptDir> kept;
  for (std::string p : {std::string(SERVICE_BIN), std::string(STAGING_BINDIR) + "/service"}) {
    p = p.substr(0, p.rfind('/'));
    if (p.rfind("/tmp/", 0) != 0 && p.rfind("/run/", 0) != 0) continue;
    bool seen = false;
    for (const auto &k : kept) seen = seen || k.path == p;
    int fd = seen ? -1 : open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) kept.push_back({p, fd});
  }
  return kept;
}

bool bind_back(const std::vector<KeptDir> &kept) {
  for (const auto &k : kept) {
    if (sh("mkdir -p '" + k.path + "'") != 0) return false;
    std::string from = "/proc/self/fd/" + std::to_string(k.fd);
    if (mount(from.c_str(), k.path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    close(k.fd);
  }
  return true;
}

// Points the iptables programs at one backend ("nft" or "legacy") through
// the alternatives links of the private /etc.
bool use_backend(const std::string &backend) {
  std::string links;
  for (const char *family : {"iptables", "ip6tables"})
    for (const char *tool : {"", "-restore", "-save"})
      links += std::string("ln -sf /usr/sbin/") + family + "-" + backend + tool +
               " /etc/alternatives/" + family + tool + " && ";
  // Empty both backends' tables and forget the cached backend probe.
  return sh(links + "true") == 0 && sh("rm -f /tmp/.ipt.xtables /tmp/.ipt.loaded /tmp/.ip6t.loaded") == 0;
}

void flush_both() {
  for (const char *b : {"nft", "legacy"}) {
    flush_all(std::string("iptables-") + b);
    flush_all(std::string("ip6tables-") + b);
  }
}

int count_rules(const char *file) {
  std::ifstream f(file);
  int rules = 0;
  for (std::string l; std::getline(f, l);) rules += (l.rfind("-A", 0) == 0 || l.rfind("-I", 0) == 0);
  return rules;
}

// Switches to a backend and prepares its rule files (the first starts),
// unless it is the one in use already. False when that fails.
std::string g_backend;
bool ensure_backend(const std::string &backend) {
  if (g_backend == backend) return true;
  g_backend.clear();
  flush_both();
  if (!use_backend(backend)) {
    fprintf(stderr, "bench_firewall: cannot switch to the %s backend\n", backend.c_str());
    return false;
  }
  if (sh(std::string(SERVICE_BIN) + " firewall start >/dev/null 2>&1") != 0 ||
      sh("cp /tmp/.ipt /tmp/bench.ipt") != 0) {
    fprintf(stderr, "bench_firewall: the first firewall start failed (%s)\n", backend.c_str());
    return false;
  }
  fprintf(stderr, "bench_firewall: %s: %d forwards, %d rules in the rule file\n", backend.c_str(),
          kForwards, count_rules("/tmp/bench.ipt"));
  set_ipv6("1");
  if (sh(std::string(SERVICE_BIN) + " firewall start >/dev/null 2>&1") != 0 ||
      sh("cp /tmp/.ip6t /tmp/bench.ip6t") != 0) {
    fprintf(stderr, "bench_firewall: the firewall start with IPv6 failed (%s)\n", backend.c_str());
    return false;
  }
  set_ipv6("0");
  fprintf(stderr, "bench_firewall: %s: %d rules in the IPv6 rule file\n", backend.c_str(),
          count_rules("/tmp/bench.ip6t"));
  g_backend = backend;
  return true;
}

// Every benchmark once per backend ("NAME/nft", "NAME/legacy"); each
// switches to its backend before it is timed.
void register_all() {
  using Fn = void (*)(benchmark::State &);
  struct Entry {
    const char *name;
    Fn fn;
    int iterations;  // 0: by time
  };
  const Entry entries[] = {
      {"service_firewall_start", BM_ServiceFirewallStart, 0},
      {"bare_iptables_restore", BM_BareIptablesRestore, 0},
      {"one_iptables_call_per_rule", BM_OneIptablesCallPerRule, 2},
      {"service_firewall_start_ipv6", BM_ServiceFirewallStartIpv6, 0},
      {"bare_ip6tables_restore", BM_BareIp6tablesRestore, 0},
      {"one_ip6tables_call_per_rule", BM_OneIp6tablesCallPerRule, 5},
  };
  for (const char *backend : {"nft", "legacy"})
    for (const auto &e : entries) {
      auto *b = benchmark::RegisterBenchmark(
          (std::string(e.name) + "/" + backend).c_str(),
          [fn = e.fn, be = std::string(backend)](benchmark::State &state) {
            if (!ensure_backend(be)) {
              state.SkipWithError("backend not ready");
              return;
            }
            fn(state);
          });
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (e.iterations)
        b->Iterations(e.iterations);
      else
        b->MinTime(2.0);
    }
}

double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// BENCH_FIREWALL_ALTERNATE="BACKEND ROUNDS RUNS": in each round, RUNS
// starts and RUNS bare restores of the same file taken in turn (start,
// restore, start, ...), so that both see the same load of a shared
// machine; prints each round's medians and their ratio.
int alternate(const std::string &plan) {
  char backend[16] = "";
  int rounds = 0, runs = 0;
  if (sscanf(plan.c_str(), "%15s %d %d", backend, &rounds, &runs) != 3 || rounds <= 0 ||
      runs <= 0 || !ensure_backend(backend))
    return 1;
  const std::string start = std::string(SERVICE_BIN) + " firewall start >/dev/null 2>&1";
  const std::string bare = "iptables-restore -w 10 /tmp/bench.ipt";
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> s, b;
    for (int i = 0; i < runs; ++i) {
      double t0 = now_ms();
      if (sh(start) != 0) return 1;
      double t1 = now_ms();
      if (sh(bare) != 0) return 1;
      s.push_back(t1 - t0);
      b.push_back(now_ms() - t1);
    }
    printf("%s round %d: service firewall start %.1f ms, bare iptables-restore %.1f ms "
           "(medians of %d): %.2fx\n",
           backend, r + 1, median(s), median(b), runs, median(s) / median(b));
    fflush(stdout);
  }
  return 0;
}

int run_inside(int argc, char **argv) {
  std::vector<KeptDir> kept = keep_build_dirs();
  if (mount("proc", "/proc", "proc", 0, nullptr) != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
      mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    perror("bench_firewall: private mounts");
    return 1;
  }
  mkdir("/tmp/.etc", 0755);
  mount("tmpfs", "/tmp/.etc", "tmpfs", 0, "mode=0755");
  mkdir("/tmp/.etc/upper", 0755);
  mkdir("/tmp/.etc/work", 0755);
  if (mount("overlay", "/etc", "overlay", 0,
            "lowerdir=/etc,upperdir=/tmp/.etc/upper,workdir=/tmp/.etc/work") != 0) {
    perror("bench_firewall: overlay on /etc");
    return 1;
  }
  if (!bind_back(kept)) {
    perror("bench_firewall: the build directory inside the private /tmp");
    return 1;
  }
  std::ofstream("/etc/board") << "virtual\n";
  unsetenv("SERVICE_ROOT");
  sh("ip link set lo up");
  fill_store();
  // BENCH_FIREWALL_RUN="BACKEND COMMAND": runs the command once in this
  // set-up, on that backend with its rule files prepared, instead of the
  // benchmarks (e.g. an strace of one start).
  if (const char *run = getenv("BENCH_FIREWALL_RUN")) {
    std::string r = run;
    size_t sp = r.find(' ');
    if (sp == std::string::npos || !ensure_backend(r.substr(0, sp))) return 1;
    return sh(r.substr(sp + 1));
  }
  if (const char *alt = getenv("BENCH_FIREWALL_ALTERNATE")) return alternate(alt);
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID) != 0) {
    fprintf(stderr, "bench_firewall: needs root and namespaces, skipped\n");
    return 0;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    perror("bench_firewall: private mount namespace");
    return 1;
  }
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) _exit(run_inside(argc, argv));
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
