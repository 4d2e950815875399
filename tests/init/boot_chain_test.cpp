// The whole boot chain (devinit, sysinit, post_sysinit, init_start) through
// the real binary on the router and the virtual board, and a crash during a
// boot step.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "boot_fixture.h"
#include "tests/support/exec_wrapper.h"
#include "init/defaults.h"

using namespace boottest;

namespace {

const char *const kChain[] = {"devinit", "sysinit", "post_sysinit", "init_start"};
const char *const kInterfaceKeys[] = {"lan_ifname", "lan_ifnames", "wan_ifname2",
                                      "wan_ifname", "wan_default", "wan_ifnames"};

bool is_interface_key(const std::string &k) {
  for (const char *i : kInterfaceKeys)
    if (k == i) return true;
  return false;
}

// key=value lines of our own defaults file, as written in the tree.
Store own_defaults() {
  Store s;
  std::ifstream in(std::string(SOURCE_DIR) + "/data/defaults.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq != std::string::npos) s[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

void boot(const BootSandbox &sb) {
  for (const char *step : kChain) sb.start(step);
}

// The journal's landmarks of one boot, in boot order.
void expect_boot_order(const BootSandbox &sb, const std::string &hostname) {
  std::string missing;
  Lines wanted = {
      "mount proc proc /proc",                         // devinit
      "mount ramfs ramfs /tmp",
      "host run mount -o remount,rw /",                // sysinit
      "host clock 0",
      "host run hwclock -s -u",
      "write /proc/sys/net/ipv4/ip_forward 1",         // post_sysinit
      "run /etc/preinit",
      "host hostname " + hostname,
      "run /etc/preinit",                              // init_start
      "daemon resetbutton",
      std::string("run ") + STAGING_BINDIR + "/startservices",
      "kill resetbutton 15",
      std::string("run ") + STAGING_BINDIR + "/startservice_f modules_wait",
  };
  EXPECT_TRUE(in_order(sb.journal(), wanted, &missing)) << "out of order or absent: " << missing;
}

bool has_prefix(const std::string &k, const std::vector<const char *> &prefixes) {
  for (const char *p : prefixes)
    if (k.rfind(p, 0) == 0) return true;
  return false;
}

// What each board's first boot leaves in an empty store.
struct BoardBoot {
  const char *board;
  // The interface keys the board puts in place of the factory defaults, as
  // they stand once the defaults are in (after post_sysinit).
  Store interfaces;
  // lan_ifnames once the LAN is up: the LAN start writes the board's whole
  // port list there.
  const char *lan_ports;
  // Settings of the radios the board lacks, in both naming forms ("wlN_"
  // and "wlanN_"): pruned from the defaults.
  std::vector<const char *> absent_radios;
};

const BoardBoot kBoards[] = {
    {"router",
     {{"lan_ifname", "br0"},
      {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
      {"wan_ifname2", "ixp1"},
      {"wan_ifname", "ixp1"},
      {"wan_default", "ixp1"},
      {"wan_ifnames", "ixp1"}},
     "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm",
     {"wl2_", "wlan2_"}},
    {"virtual",
     {{"lan_ifname", "br0"},
      {"lan_ifnames", "eth0"},
      {"wan_ifname2", "eth1"},
      {"wan_ifname", "eth1"},
      {"wan_default", "eth1"},
      {"wan_ifnames", "eth1"}},
     "eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm",
     {"wl1_", "wlan1_", "wl2_", "wlan2_"}},
};

}  // namespace

TEST(BootChain, EmptyStoreBootsToFactoryDefaultsAndSecondBootKeepsSettings) {
  for (const BoardBoot &bb : kBoards) {
    SCOPED_TRACE(bb.board);
    BootSandbox sb(bb.board);
    Store after_defaults;
    for (const char *step : kChain) {
      sb.start(step);
      if (std::string(step) == "post_sysinit") after_defaults = sb.store();
    }
    Store st = sb.store();

    for (const auto &[k, v] : bb.interfaces) EXPECT_EQ(after_defaults[k], v) << k;
    for (const auto &[k, v] : bb.interfaces)
      EXPECT_EQ(st[k], k == "lan_ifnames" ? bb.lan_ports : v) << k << " after the boot";

    // Every factory default is there (radio keys of absent radios pruned),
    // ours with the value of the data file.
    int checked = 0, radio_keys = 0;
    for (const nvram_tuple *t = load_defaults(); t->name; ++t) {
      std::string k = t->name;
      if (is_interface_key(k)) continue;
      if (has_prefix(k, bb.absent_radios)) {
        EXPECT_EQ(st.count(k), 0u) << k << " belongs to a radio the board lacks";
        continue;
      }
      EXPECT_EQ(st.count(k), 1u) << k << " missing after the first boot";
      ++checked;
      radio_keys += has_prefix(k, {"wl0_", "wl1_"});
    }
    free_defaults();
    EXPECT_GT(checked, 0);
    EXPECT_GT(radio_keys, 0);  // the radios the board has keep theirs
    for (const auto &[k, v] : own_defaults()) {
      if (has_prefix(k, bb.absent_radios)) continue;
      EXPECT_EQ(st[k], v) << k;
    }
    EXPECT_EQ(st["lan_ipaddr"], "192.168.1.1");
    EXPECT_EQ(st["http_username"], ROUTER_ADMIN_USER_HASH);
    EXPECT_EQ(st["http_passwd"], ROUTER_ADMIN_PASSWD_HASH);
    EXPECT_EQ(st["sysup"], "1");
    EXPECT_EQ(st["sv_restore_defaults"], "0");
    expect_boot_order(sb, st["router_name"]);

    // The user changes settings and saves them; then the board reboots: the
    // running store under /tmp is gone and comes back from the flash image.
    sb.set({{"router_name", "myrouter"}, {"user_note", "kept"}, {"sshd_enable", "1"}});
    ASSERT_EQ(sb.run({NVRAM_BIN, "commit"}).status, 0);
    ASSERT_EQ(testsupport::run_program({"rm", "-rf", sb.path("/tmp/nvram")}).status, 0);
    sb.clear_journal();
    boot(sb);
    Store again = sb.store();
    EXPECT_EQ(again["router_name"], "myrouter");
    EXPECT_EQ(again["user_note"], "kept");
    EXPECT_EQ(again["sshd_enable"], "1");
    EXPECT_EQ(again["lan_ipaddr"], st["lan_ipaddr"]);
    expect_boot_order(sb, "myrouter");
  }
}

// The crash is real: the step is held in the reset-button daemon stop
// (a daemon that ignores SIGTERM makes the stop wait two seconds) and the
// process then receives SIGSEGV, which its crash handler reports with the
// label of the running step. boot_fails stays as it was, as the boot-failure
// count needs.
TEST(BootChain, CrashDuringAStepReportsThatStepsLabel) {
  BootSandbox sb("virtual");
  boot(sb);
  sb.set("boot_fails", "2");
  sb.set_stubborn({"resetbutton"});
  sb.clear_journal();

  std::string err_path = sb.path("/crash.err");
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back("SERVICE_ROOT=" + sb.root());
  std::vector<char *> envp;
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = testsupport::wrapped_argv({SERVICE_BIN, "init_start", "start"});
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  bool in_step = false;
  for (int i = 0; i < 3000 && !in_step; ++i) {  // at most 30 s
    in_step = sb.journaled("kill resetbutton 15");
    if (!in_step) usleep(10000);
  }
  if (in_step) kill(pid, SIGSEGV);
  else kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  wait_orphans();
  ASSERT_TRUE(in_step) << "the boot never reached the reset-button stop";
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  std::string err = testsupport::slurp(err_path).value_or("");
  EXPECT_NE(err.find("SIGSEGV"), std::string::npos) << err;
  EXPECT_NE(err.find("stop_resetbutton"), std::string::npos) << err;
  EXPECT_EQ(sb.get("boot_fails"), "2");
  EXPECT_FALSE(sb.journaled(std::string("run ") + STAGING_BINDIR + "/startservice_f modules_wait"));
}
