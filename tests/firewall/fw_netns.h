// Shared pieces of the firewall tests in real mode: the store of this
// process, hosts in network namespaces of their own, and what such a test
// needs on the machine.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/firewall/fw_fixture.h"

namespace fwtest {

// The real-mode store of this process: with fresh, the factory defaults and
// base_router() first; then kv. The handle is closed before and after, so
// programs see every write.
void real_store(const Settings &kv, bool fresh = true);

// A host in a network namespace of its own, held by a sleeping process.
struct Host {
  std::string pid;
  Host();
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;
  // cmd run inside the host's namespace.
  std::string in(const std::string &cmd) const;
  // A server answering text on a TCP port, for as many connections as come.
  void serve(int port, const std::string &text) const;
  // What a TCP connection to addr:port reads ("" when it cannot connect).
  std::string fetch(const std::string &addr, int port) const;
};

// Why a real-mode traffic test cannot run here ("" when it can): a missing
// tool (busybox, nsenter, ip, iptables-restore, timeout and the extra ones)
// or no private router file system.
std::string netns_skip_reason(std::initializer_list<const char *> extra_tools = {});

}  // namespace fwtest
