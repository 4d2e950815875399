// The DHCP client of the WAN (udhcpc): its launch and the `dhcpc` stop.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "network/wan.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

// These defaults apply when launch_dhcpc is given null. stop_dhcpc reads only this pid file, so it
// does not signal a client started with another one.
constexpr const char *kMainPidfile = "/var/run/udhcpc.pid";
constexpr const char *kMainScript = "/tmp/dhcpc";

std::string hex_upper(std::string_view s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from producing a negative table index. Each byte
  // gives two digits, high half first, so "aZ" becomes "615A".
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A VLAN interface: the kernel lists it under /proc/net/vlan.
bool isvlan(const std::string &ifname) {
  // The name is checked first because it becomes part of a path.
  return valid_ifname(ifname) && f_exists(("/proc/net/vlan/" + ifname).c_str());
}

// Deleting before appending keeps a repeated run from stacking copies. On a first run the delete
// finds nothing, and its failure is ignored.
void mangle_pair(const char *tool, const std::vector<std::string> &rule) {
  for (const char *op : {"-D", "-A"}) {
    std::vector<std::string> argv = {tool, "-t", "mangle", op};
    argv.insert(argv.end(), rule.begin(), rule.end());
    eval_argv(argv);
  }
}

}  // namespace

// The egress map sends packet priority 0 out as VLAN priority 6 and priority 1 as 0. The rules
// mark IP traffic and then class it 0:1, which is priority 1, so it leaves with 0, while frames
// that bypass iptables keep 6. The POSTROUTING mark has to come before the CLASSIFY rule that
// tests it.
void prioritise_vlan(const std::string &ifname) {
  eval_va("vconfig", "set_egress_map", ifname.c_str(), "0", "6", nullptr);
  eval_va("vconfig", "set_egress_map", ifname.c_str(), "1", "0", nullptr);
  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter "
         "ip6table_mangle xt_DSCP xt_CLASSIFY");
  const std::vector<std::vector<std::string>> rules = {
      {"PREROUTING", "-i", ifname, "-j", "MARK", "--set-mark", "0x100000"},
      {"POSTROUTING", "-o", ifname, "-j", "MARK", "--set-mark", "0x100000"},
      {"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1"}};
  for (const auto &r : rules) mangle_pair("iptables", r);
  if (nvram_match("ipv6_enable", "1")) {
    for (const auto &r : rules) mangle_pair("ip6tables", r);
    // This must come last: CLASSIFY does not end the chain, so the later class wins and DHCPv6
    // requests return to priority 0, sent as 6.
    mangle_pair("ip6tables", {"POSTROUTING", "-o", ifname, "-p", "udp", "--dport", "547", "-j",
                              "CLASSIFY", "--set-class", "0:0"});
  }
}

// Only builds the argument list; launch_dhcpc starts the client. Empty settings add no option, and
// a secondary client gets no requested address or hostname.
std::vector<std::string> udhcpc_argv(const std::string &ifname, const std::string &pidfile,
                                     const std::string &script, bool main_client) {
  std::string hostname = nvram_safe_get("wan_hostname");
  std::string vendor = nvram_safe_get("dhcpc_vendorclass");
  std::string userclass = nvram_safe_get("dhcp_userclass");
  std::string auth = nvram_safe_get("dhcp_authentication");
  std::string clientid = nvram_safe_get("dhcp_clientid");
  std::string reqip = nvram_safe_get("dhcpc_requestip");
  bool dhcp_auth = nvram_match("wan_proto", "dhcp_auth");

  std::vector<std::string> v = {"udhcpc", "-i", ifname, "-p", pidfile, "-s", script,
                                "-O", "routes"};
  if (nvram_default_matchi("dhcpc_121", 1, 1)) {
    for (const char *o : {"msstaticroutes", "staticroutes"}) {
      v.push_back("-O");
      v.push_back(o);
    }
  }
  if (dhcp_auth) {
    if (!auth.empty()) v.insert(v.end(), {"-x", "0x5a:" + auth});
    if (!clientid.empty()) v.insert(v.end(), {"-x", "0x3d:" + clientid});
    if (!vendor.empty()) v.insert(v.end(), {"-V", vendor});
    // udhcpc takes the value of a numbered option as hex digits, so the text "abc" is passed as
    // 616263. The authentication and client id values above go in as stored and must already be
    // hex.
    if (!userclass.empty()) v.insert(v.end(), {"-x", "0x4d:" + hex_upper(userclass)});
  }
  if (main_client) {
    // With dhcp_auth the vendor class was added above, so this test avoids a second -V.
    if (!dhcp_auth && !vendor.empty()) v.insert(v.end(), {"-V", vendor});
    if (!reqip.empty()) v.insert(v.end(), {"-r", reqip});
    if (!hostname.empty()) {
      std::string opt = "hostname:" + hostname;
      // The limit covers the nine-character prefix too, leaving at most 118 characters of the
      // name.
      if (opt.size() > 127) opt.resize(127);
      v.insert(v.end(), {"-x", opt});
    }
  }
  return v;
}

void launch_dhcpc(const char *ifname, const char *pidfile, const char *script) {
  // A null pid file is what marks the main client; passing the default path explicitly would not.
  bool main_client = pidfile == nullptr;
  std::string pid = pidfile ? pidfile : kMainPidfile;
  std::string scr = script ? script : kMainScript;
  std::string dev = ifname ? ifname : "";

  make_symlink(event_program_path(), kMainScript);
  // Only the main client's lease lives in these keys; the IPTV client
  // must not wipe them.
  if (main_client) {
    for (const char *k : {"wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask",
                          "wan_get_domain"})
      nvram_set(k, "");
  }
  stop_process("udhcpc", "DHCP client");

  std::vector<std::string> argv = udhcpc_argv(dev, pid, scr, main_client);
  // The priorities are set before the client starts, so that its first request already uses them.
  if (nvram_match("wan_priority", "1") && isvlan(dev)) prioritise_vlan(dev);
  daemon_argv(argv);
}

extern "C" void stop_dhcpc(void) {
  // Signal only a live udhcpc named by the pid file; a stale file goes.
  int pid = read_pidfile(kMainPidfile, "udhcpc");
  // Zero and negative numbers would address process groups, and 1 is init.
  if (pid > 1) {
    ost_loginfo("udhcpc", "udhcp client process successfully stopped");
    kill_pid(pid, SIGTERM);
  }
  if (nvram_match("3gdata", "sierradirectip"))
    eval_va("comgt", "-d", nvram_safe_get("3gcontrol"), "-s", "/etc/comgt/hangup-dip.comgt",
            nullptr);
}
