// Shared set-up of the firewall tests: a sandbox root whose store holds the
// factory defaults plus a virtual router's WAN (static 203.0.113.2 on eth1,
// LAN br0 192.168.1.1/24) and the settings a test adds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

namespace fwtest {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings of the virtual router every firewall test starts from.
const Settings &base_router();

// Fills the sandbox's store (in this process: the sandbox is entered and
// stays entered) with the factory defaults, base_router() and extra, and
// adds the interfaces lo, eth0, eth1 and br0 (a bridge).
void fill_store(testsupport::Sandbox &sb, const Settings &extra);
// Sets more keys in the entered sandbox's store.
void set_keys(const Settings &kv);
// Closes this process's handle on the store, so programs see every write.
void close_store();

// Runs "service firewall start" in the sandbox; the rule file it wrote.
std::string firewall_start(testsupport::Sandbox &sb);

// "" when the restore program of that family ("iptables", "ip6tables")
// and variant ("nft", "legacy") accepts the file with --test in a private
// network namespace, else its message.
std::string restore_test(const std::string &variant, const std::string &file,
                         const std::string &family = "iptables");
// Why real loads cannot run here ("" when they can: root and namespaces).
std::string netns_unavailable();

}  // namespace fwtest
