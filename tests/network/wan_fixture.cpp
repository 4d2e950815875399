#include "tests/network/wan_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace wantest {

void setup(testsupport::Sandbox &sb, const KV &kv) {
  sb.add_interface("eth0", "02:00:00:00:00:01");
  sb.add_interface("eth1", "02:00:00:00:00:09");
  sb.set({{"wan_ifname", "eth1"}, {"lan_ifname", "br0"}});
  sb.set(kv);
}

void start(testsupport::Sandbox &sb, const char *svc) {
  testsupport::RunResult r = sb.service({svc, "start"});
  ASSERT_EQ(r.status, 0) << r.err;
}

bool journal_has_prefix(const testsupport::Sandbox &sb, const std::string &prefix) {
  for (const auto &l : sb.journal())
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

std::string link_target(const std::string &path) {
  char buf[512];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

bool have_pppd() { return access("/usr/sbin/pppd", X_OK) == 0; }

std::string pppd_complaints(const std::string &options) {
  std::string kept;
  for (const auto &l : testsupport::lines_of(options)) {
    if (l.rfind("plugin ", 0) == 0 || l.rfind("nic-", 0) == 0 ||
        l.rfind(" rp_pppoe_", 0) == 0 || l.rfind(" host-uniq", 0) == 0 || l == "mppc" ||
        l == "nomppc" || l == "mppe required,stateless")
      continue;
    kept += l + "\n";
  }
  char tmpl[] = "/tmp/wan_pppd.XXXXXX";
  int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, kept.data(), kept.size()), static_cast<ssize_t>(kept.size()));
  close(fd);
  testsupport::RunResult r =
      testsupport::run_program({"pppd", "file", tmpl, "dryrun", "/dev/null"}, {}, 20);
  unlink(tmpl);
  std::string out;
  for (const auto &l : testsupport::lines_of(r.out + r.err))
    if (l.find("unrecognized option") != std::string::npos || l.find("In file") != std::string::npos ||
        l.find("nvalid") != std::string::npos || l.find("requires") != std::string::npos)
      out += l + "\n";
  return out;
}

}  // namespace wantest
