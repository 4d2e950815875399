// The nvram command, run as a program in a sandbox root.
#include <fcntl.h>

#include "tests/platform/nvram_fixture.h"
#include "tests/support/exec_wrapper.h"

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
      {"show", "extra"},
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
