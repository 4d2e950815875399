/*
 * Settings are written to the store by this process, but the service runs as a separate program,
 * so firewall_start closes the store handle before it launches. fill_store comes first in a test,
 * since it enters the sandbox that the later writes go to. restore_test can then check the
 * resulting rule file, once netns_unavailable has returned an empty string.
 */
#include "tests/firewall/fw_fixture.h"

#include <gtest/gtest.h>

#include "init/defaults.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/support/netns.h"

namespace fwtest {

const Settings &base_router() {
  static const Settings s = {
      {"wan_proto", "static"},          {"wan_ifname", "eth1"},
      {"wan_ipaddr", "203.0.113.2"},    {"wan_netmask", "255.255.255.0"},
      {"wan_gateway", "203.0.113.1"},   {"lan_ifname", "br0"},
      {"lan_ipaddr", "192.168.1.1"},    {"lan_netmask", "255.255.255.0"},
      {"ipv6_enable", "0"},
  };
  return s;
}

void set_keys(const Settings &kv) {
  // ASSERT_EQ leaves only set_keys on a failed write; the caller carries on with its next step.
  for (const auto &[k, v] : kv) ASSERT_EQ(nvram_set(k.c_str(), v.c_str()), 0) << k;
}

void close_store() { nvram_reset_for_tests(); }

void fill_store(testsupport::Sandbox &sb, const Settings &extra) {
  sb.enter();
  nvram_reset_for_tests();
  for (const nvram_tuple *t = load_defaults(); t->name; ++t) nvram_set(t->name, t->value);
  free_defaults();
  // Later writes win: wan_proto is "static" from here on, unless extra sets it to "disabled".
  set_keys(base_router());
  set_keys(extra);
  for (const char *name : {"lo", "eth0", "eth1", "br0"}) sb.add_interface(name);
  sb.write("/sys/class/net/br0/bridge/bridge_id", "8000.020000000001\n");
}

std::string firewall_start(testsupport::Sandbox &sb) {
  close_store();
  testsupport::RunResult r = sb.service({"firewall", "start"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A missing rule file reads as an empty string.
  return sb.read("/tmp/.ipt").value_or("");
}

std::string netns_unavailable() {
  std::string why = testsupport::need_root();
  if (why.empty()) why = testsupport::namespaces_unavailable({"-n"});
  return why;
}

std::string restore_test(const std::string &variant, const std::string &file,
                         const std::string &family) {
  // Family "ip6tables" with variant "nft" runs ip6tables-nft-restore.
  testsupport::RunResult r = testsupport::run_program(
      {"unshare", "-n", family + "-" + variant + "-restore", "-w", "10", "--test", file}, {}, 30);
  if (r.status == 0) return "";
  // The status prefix keeps the result non-empty even when the program fails without output.
  return "status " + std::to_string(r.status) + ": " + r.out + r.err;
}

}  // namespace fwtest
