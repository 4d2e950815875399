/*
 * Prepares a sandbox and runs a service in it, then lets tests inspect the journal and links left
 * behind.
 */
#include "tests/network/wan_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace wantest {

void setup(testsupport::Sandbox &sb, const KV &kv) {
  sb.add_interface("eth0", "02:00:00:00:00:01");
  sb.add_interface("eth1", "02:00:00:00:00:09");
  sb.set({{"wan_ifname", "eth1"}, {"lan_ifname", "br0"}});
  // Set last, so kv can override the interface names above.
  sb.set(kv);
}

void start(testsupport::Sandbox &sb, const char *svc) {
  testsupport::RunResult r = sb.service({svc, "start"});
  // A failed ASSERT returns only from this helper; the calling test runs on.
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
  // readlink adds no terminator, so n bounds the string; targets over 511 bytes are cut.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace wantest
