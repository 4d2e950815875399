/*
 * Real-mode tests write their settings with real_store, then exchange TCP traffic between network
 * namespaces. A Host keeps the pid of the process holding its namespace, and serve and fetch enter
 * it by that pid through nsenter. Call netns_skip_reason first, as the rest relies on the tools it
 * looks for.
 */
#include "tests/firewall/fw_netns.h"

#include <signal.h>

#include "init/defaults.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/network/lan_realmode.h"
#include "tests/support/netns.h"

namespace fwtest {

using lantest::out;
using lantest::sh;

void real_store(const Settings &kv, bool fresh) {
  nvram_reset_for_tests();
  // Without fresh, keys from an earlier call keep their values unless kv names them.
  if (fresh) {
    for (const nvram_tuple *t = load_defaults(); t->name; ++t) nvram_set(t->name, t->value);
    free_defaults();
    set_keys(base_router());
  }
  set_keys(kv);
  nvram_reset_for_tests();
}

// Only once its namespace exists: a link moved there before would stay here.
Host::Host() : pid(testsupport::netns_holder(300)) {}

Host::~Host() {
  // std::stoi throws on an empty string, so a Host without a holder is passed over.
  if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
}

// nsenter covers one simple command: with "a; b", b would run in the caller's namespace.
std::string Host::in(const std::string &cmd) const { return "nsenter -t " + pid + " -n " + cmd; }

void Host::serve(int port, const std::string &text) const {
  sh(in("busybox nc -ll -p " + std::to_string(port) + " -e echo " + text +
        " >/dev/null 2>&1 </dev/null &"));
}

std::string Host::fetch(const std::string &addr, int port) const {
  // An empty stdin means nothing is sent, and timeout ends the attempt after 4 seconds at the
  // latest.
  return out(in("timeout 4 busybox nc -w 2 " + addr + " " + std::to_string(port) +
                " </dev/null 2>/dev/null"));
}

std::string netns_skip_reason(std::initializer_list<const char *> extra_tools) {
  auto missing = [](const char *tool) {
    return sh(std::string("command -v ") + tool + " >/dev/null").status != 0;
  };
  for (const char *tool : {"busybox", "nsenter", "ip", "iptables-restore", "timeout"})
    if (missing(tool)) return std::string("missing ") + tool;
  for (const char *tool : extra_tools)
    if (missing(tool)) return std::string("missing ") + tool;
  // Comes last, so a missing tool is reported before this call is made.
  return lantest::private_router_fs("virtual");
}

}  // namespace fwtest
