// Shared pieces of the WAN start tests (the real service in a sandbox root):
// the virtual router's ports, a start that must succeed, journal prefixes
// and Debian's pppd as the judge of an option file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/pppd_check.h"
#include "tests/support/sandbox.h"

namespace wantest {

using KV = std::vector<std::pair<std::string, std::string>>;

// The LAN port eth0 and the WAN port eth1, wan_ifname eth1, lan_ifname br0,
// then kv.
void setup(testsupport::Sandbox &sb, const KV &kv);
// Runs "service SVC start"; the test fails when it exits non-zero.
void start(testsupport::Sandbox &sb, const char *svc = "wan_boot");
// True when some journal line starts with prefix.
bool journal_has_prefix(const testsupport::Sandbox &sb, const std::string &prefix);
// The target of a symbolic link, "" when it is none.
std::string link_target(const std::string &path);
// Debian's pppd as the judge of an option file (tests/support/pppd_check.h).
using testsupport::have_pppd;
using testsupport::pppd_complaints;

}  // namespace wantest
