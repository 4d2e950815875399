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
// board, so the host's rules, /tmp and processes are never touched.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

void flush_all(const std::string &program = "iptables") {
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
    flush_all();
    state.ResumeTiming();
    if (sh("sh " + script + " >/dev/null 2>&1") != 0) state.SkipWithError("a command failed");
  }
}

int run_inside(int argc, char **argv) {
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
  std::ofstream("/etc/board") << "virtual\n";
  unsetenv("SERVICE_ROOT");
  sh("ip link set lo up");
  fill_store();
  if (sh(std::string(SERVICE_BIN) + " firewall start >/dev/null 2>&1") != 0 ||
      sh("cp /tmp/.ipt /tmp/bench.ipt") != 0) {
    fprintf(stderr, "bench_firewall: the first firewall start failed\n");
    return 1;
  }
  std::ifstream f("/tmp/bench.ipt");
  std::stringstream ss;
  ss << f.rdbuf();
  int rules = 0;
  for (std::string l; std::getline(ss, l);) rules += (l.rfind("-A", 0) == 0 || l.rfind("-I", 0) == 0);
  fprintf(stderr, "bench_firewall: %d forwards, %d rules in the rule file\n", kForwards, rules);
  set_ipv6("1");
  if (sh(std::string(SERVICE_BIN) + " firewall start >/dev/null 2>&1") != 0 ||
      sh("cp /tmp/.ip6t /tmp/bench.ip6t") != 0) {
    fprintf(stderr, "bench_firewall: the firewall start with IPv6 failed\n");
    return 1;
  }
  set_ipv6("0");
  int rules6 = 0;
  {
    std::ifstream f6("/tmp/bench.ip6t");
    for (std::string l; std::getline(f6, l);) rules6 += (l.rfind("-A", 0) == 0 || l.rfind("-I", 0) == 0);
  }
  fprintf(stderr, "bench_firewall: %d rules in the IPv6 rule file\n", rules6);
  benchmark::RegisterBenchmark("service_firewall_start", BM_ServiceFirewallStart)
      ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
  benchmark::RegisterBenchmark("bare_iptables_restore", BM_BareIptablesRestore)
      ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
  benchmark::RegisterBenchmark("one_iptables_call_per_rule", BM_OneIptablesCallPerRule)
      ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("service_firewall_start_ipv6", BM_ServiceFirewallStartIpv6)
      ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
  benchmark::RegisterBenchmark("bare_ip6tables_restore", BM_BareIp6tablesRestore)
      ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
  benchmark::RegisterBenchmark("one_ip6tables_call_per_rule", BM_OneIp6tablesCallPerRule)
      ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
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
