// Shared pieces of the WAN start tests (the real service in a sandbox root):
// the virtual router's ports, a start that must succeed, journal prefixes
// and Debian's pppd as the judge of an option file.
#pragma once

#include <string>
#include <utility>
#include <vector>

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
// True when Debian's pppd is installed.
bool have_pppd();
// What Debian's pppd (dryrun, /dev/null as the device) says about the
// options of a file; "" when it takes them all. Removed first, as only the
// router's pppd and its plug-in know them: the plugin line and the
// plug-in's own options (the "nic-" line and the line of rp_pppoe_* and
// host-uniq options), the MPPC switches "mppc"/"nomppc" and the MPPE switch with flags,
// "mppe required,stateless" (Debian's pppd spells it "require-mppe").
std::string pppd_complaints(const std::string &options);

}  // namespace wantest
