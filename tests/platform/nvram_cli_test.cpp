// The nvram command, run as a program in a sandbox root.
#include <fcntl.h>

#include "tests/platform/nvram_fixture.h"
#include "tests/support/exec_wrapper.h"
#include "tests/support/store_faults.h"

namespace {

struct CliRun {
  int status;
  std::string out, err;
};

}  // namespace

class NvramCli : public NvramTest {
 protected:
  CliRun nvram(std::vector<std::string> args) {
    std::string out = root + "/.out", err = root + "/.err";
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0) _exit(126);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char *> argv{const_cast<char *>(NVRAM_BIN)};
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      testsupport::execve_wrapped(NVRAM_BIN, argv.data(), environ);
      _exit(127);
    }
    CliRun r{wait_child(pid), "", ""};
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
};

TEST_F(NvramCli, VerbsWorkAcrossProcesses) {
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  const Step steps[] = {
      {{"get", "lan_ipaddr"}, "\n"},  // unset: an empty line
      {{"set", "lan_ipaddr=192.168.1.1"}, ""},
      {{"get", "lan_ipaddr"}, "192.168.1.1\n"},
      {{"set", "pair=a=b"}, ""},  // split at the first '='
      {{"get", "pair"}, "a=b\n"},
      {{"set", "blank="}, ""},
      {{"get", "blank"}, "\n"},
      {{"set", "cert=line1\nline2"}, ""},
      {{"get", "cert"}, "line1\nline2\n"},
      {{"show"}, "blank=\ncert=line1\nline2\nlan_ipaddr=192.168.1.1\npair=a=b\n"},
      {{"unset", "pair"}, ""},
      {{"unset", "never_set"}, ""},
      {{"get", "pair"}, "\n"},
      {{"commit"}, ""},
  };
  for (const auto &s : steps) {
    CliRun r = nvram(s.args);
    SCOPED_TRACE(s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
  }
  // The commit reached the flash image under the root; a reboot keeps it.
  reboot();
  EXPECT_EQ(nvram({"show"}).out, "blank=\ncert=line1\nline2\nlan_ipaddr=192.168.1.1\n");
  // The library and the command share one store.
  nvram_set("from_lib", "1");
  EXPECT_EQ(nvram({"get", "from_lib"}).out, "1\n");
}

TEST_F(NvramCli, UsageErrorsGoToStderrWithStatusOne) {
  nvram_set("keep", "me");
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"bogus"},
      {"get"},
      {"get", "a", "b"},
      {"set"},
      {"set", "novalue"},
      {"set", "=value"},
      {"set", "a\nb=value"},
      {"unset"},
      {"unset", "a=b"},
      {"show", "a", "b"},  // one prefix at most
      {"changes", "extra"},
      {"commit", "extra"},
  };
  for (const auto &args : bad) {
    CliRun r = nvram(args);
    std::string what;
    for (const auto &a : args) what += "[" + a + "]";
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_FALSE(r.err.empty()) << what;
  }
  EXPECT_EQ(all(), std::vector<std::string>{"keep=me"});
  EXPECT_FALSE(std::filesystem::exists(nvram_flash_image()));
}

// Started with descriptors 0-2 closed (as init or a daemon may start a
// program), our programs still print into /dev/null, never into the store's
// files, and the store reads back whole afterwards. The store's own files
// are never inherited by the commands and daemons a program starts.
TEST_F(NvramCli, ClosedStandardDescriptorsLeaveTheStoreWhole) {
#ifdef ROUTER_CROSS_TEST
  GTEST_SKIP() << "the emulator opens its own files on closed descriptors";
#endif
  std::filesystem::create_directories(root + "/etc");
  std::ofstream(root + "/etc/board") << "virtual\n";
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
      {"lan_ifname", "br0"}, {"lan_ifnames", "eth0 eth1"}, {"wan_ifname", "eth1"},
      {"cert", std::string(300, 'c')}};
  for (const auto &[k, v] : settings) ASSERT_EQ(nvram_set(k.c_str(), v.c_str()), 0);
  nvram_reset_for_tests();
  auto closed_run = [&](std::vector<std::string> argv) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int fd = 0; fd <= 2; fd++) close(fd);
      std::vector<char *> av;
      for (auto &a : argv) av.push_back(a.data());
      av.push_back(nullptr);
      testsupport::execve_wrapped(av[0], av.data(), environ);
      _exit(127);
    }
    return wait_child(pid);
  };
  // Each prints after opening the store: values on stdout (show, get,
  // getbridge), messages on stderr (the LAN start names its ports).
  const std::vector<std::vector<std::string>> runs = {
      {NVRAM_BIN, "show"},
      {NVRAM_BIN, "get", "lan_ipaddr"},
      {SERVICE_BIN, "getbridge", "main", "eth0"},
      {SERVICE_BIN, "lan", "start"},
      {NVRAM_BIN, "set", "after=1"},
  };
  for (const auto &argv : runs) {
    SCOPED_TRACE(argv[1]);
    EXPECT_EQ(closed_run(argv), 0);
    nvram_reset_for_tests();
    EXPECT_EQ(nvram({"get", "lan_ipaddr"}).out, "192.168.1.1\n");
    EXPECT_EQ(nvram({"get", "cert"}).out, std::string(300, 'c') + "\n");
  }
  EXPECT_EQ(nvram({"get", "after"}).out, "1\n");

  // In this process: every descriptor onto the store's files is closed on
  // exec.
  ASSERT_STREQ(nvram_safe_get("lan_ipaddr"), "192.168.1.1");
  std::string dir = nvram_runtime_dir();
  int seen = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || target.rfind(dir + "/", 0) != 0) continue;
    int fd = std::stoi(e.path().filename().string());
    seen++;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
  }
  EXPECT_GE(seen, 2);  // the lock and data files at least
}

// A store that cannot be read is told from an empty one: the library says
// so (the getters still answer "unset", as callers expect), the command
// exits 1 with the reason and prints nothing, and a commit keeps the image.
TEST_F(NvramCli, UnreadableStoreIsNotAnEmptyOne) {
  using testsupport::StoreFault;
  ASSERT_EQ(nvram_set("lan_ipaddr", "192.168.1.1"), 0);
  ASSERT_EQ(nvram_commit(), 0);
  const std::string image = slurp(nvram_flash_image());
  nvram_reset_for_tests();
  for (StoreFault f :
       {StoreFault::ReadersTaken, StoreFault::DirectoryIsFile, StoreFault::DataDamaged}) {
    SCOPED_TRACE(testsupport::store_fault_name(f));
    {
      testsupport::BrokenStore broken(root, f);
      ASSERT_EQ(broken.why, "");
      for (const char *key : {"lan_ipaddr", "never_set"}) {
        CliRun r = nvram({"get", key});
        EXPECT_EQ(r.status, 1) << key;
        EXPECT_EQ(r.out, "") << key;
        EXPECT_EQ(r.err.rfind(std::string("nvram: get ") + key + ": cannot open the store", 0),
                  0u)
            << r.err;
      }
      CliRun show = nvram({"show"});
      EXPECT_EQ(show.status, 1);
      EXPECT_EQ(show.out, "");
      CliRun commit = nvram({"commit"});
      EXPECT_EQ(commit.status, 1);
      EXPECT_EQ(commit.err.rfind("nvram: commit: cannot open the store", 0), 0u) << commit.err;
      EXPECT_EQ(slurp(nvram_flash_image()), image);

      nvram_reset_for_tests();
      const char *v = "x";
      EXPECT_EQ(nvram_lookup("lan_ipaddr", &v), -1);
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(nvram_check(), -1);
      EXPECT_NE(std::string(nvram_last_error()), "");
      EXPECT_EQ(nvram_get("lan_ipaddr"), nullptr);  // unset, as before
      EXPECT_TRUE(nvram_read_failed());
      nvram_reset_for_tests();
    }
    // Mended, the store reads as it was; unset is still unset.
    const char *v = nullptr;
    EXPECT_EQ(nvram_check(), 0);
    EXPECT_EQ(nvram_lookup("lan_ipaddr", &v), 1);
    EXPECT_STREQ(v, "192.168.1.1");
    EXPECT_EQ(nvram_lookup("never_set", &v), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_FALSE(nvram_read_failed());
    CliRun r = nvram({"get", "never_set"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(nvram({"get", "lan_ipaddr"}).out, "192.168.1.1\n");
    nvram_reset_for_tests();
  }
}
