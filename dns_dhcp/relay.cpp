// The DHCP forwarder and the IGMP proxy: their files and daemons.
#include "dns_dhcp/relay.h"

#include <string>
#include <vector>

#include "dns_dhcp/dnsmasq.h"
#include "platform/checks.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// The additional DHCP interfaces marked for forwarding, in list order.
std::vector<std::string> marked_fwd() {
  // An entry counts only when its field 1 is exactly "fwd"; field 0 is then taken as the interface
  // name. Both reads share buf, which works because the first result is copied into a std::string
  // for the comparison before the second read overwrites it.
  std::vector<std::string> out;
  int n = nvram_geti("mdhcpd_count");
  char buf[MDHCPD_FIELD_SIZE];
  for (int i = 0; i < n; i++) {
    if (std::string(get_mdhcpd_field(1, i, buf)) != "fwd") continue;
    out.push_back(get_mdhcpd_field(0, i, buf));
  }
  return out;
}

// A rejected name is reported against f through conf_refuse, and the false result tells the caller
// to leave its line out, so one bad setting does not stop the rest of the file.
bool ifname_ok(ConfFile &f, const char *what, const std::string &name) {
  if (is_ifname(name)) return true;
  conf_refuse(f, what, name);
  return false;
}

bool is(const char *key, std::initializer_list<const char *> values) {
  for (const char *v : values)
    if (nvram_match(key, v)) return true;
  return false;
}

}  // namespace

ConfFile build_dhcpfwd_conf(const std::string &server_if) {
  ConfFile f;
  f.tag = "dhcpfwd";
  for (const char *l :
       {"user\t\troot", "group\t\troot", "chroot\t\t/var/run/dhcp-fwd", "logfile\t\t/tmp/dhcp-fwd.log",
        "loglevel\t1", "pidfile\t\t/var/run/dhcp-fwd.pid", "ulimit core\t0", "ulimit stack\t64K",
        "ulimit data\t32K", "ulimit rss\t200K", "ulimit nproc\t0", "ulimit nofile\t0", "ulimit as\t0"})
    conf_tab_line(f, l);
  std::vector<std::string> clients;
  if (nvram_matchi("dhcpfwd_enable", 1)) clients.push_back(nvram_safe_get("lan_ifname"));
  for (auto &m : marked_fwd()) clients.push_back(m);
  // Names are checked once, up front: each bad one is refused a single time, and the "if" lines
  // and the "name" lines further down cover the same interfaces.
  std::vector<std::string> ok;
  for (auto &c : clients)
    if (ifname_ok(f, "client interface", c)) ok.push_back(c);
  for (auto &c : ok) conf_tab_line(f, "if\t" + c + "\ttrue\tfalse\ttrue");
  // The empty test comes first, so having no server interface is not reported as a bad name.
  if (!server_if.empty() && ifname_ok(f, "server interface", server_if))
    conf_tab_line(f, "if\t" + server_if + "\tfalse\ttrue\ttrue");
  for (auto &c : ok) conf_tab_line(f, "name\t" + c + "\tws-c");
  std::string ip = nvram_safe_get("dhcpfwd_ip");
  if (is_ipv4(ip))
    conf_tab_line(f, "server\tip\t" + ip);
  else
    conf_refuse(f, "server", ip);
  return f;
}

// The order of the tests decides. An explicit dhcpfwd_ifname beats everything, and pppoe is tested
// before getWET. For example, wan_proto "3g" with 3gdata "qmi" gives wwan0, and any other 3gdata
// gives ppp0.
std::string dhcpfwd_server_if() {
  std::string up = nvram_safe_get("wan_ifname");
  // A station interface replaces wan_ifname, but this only shows in the branches that return up.
  if (const char *sta = getSTA()) up = sta;
  std::string set = nvram_safe_get("dhcpfwd_ifname");
  if (!set.empty()) return set;
  if (nvram_match("wan_proto", "pppoe")) return "ppp0";
  if (getWET()) return "";
  if (is("wan_proto", {"dhcp", "static", "dhcp_auth"})) return up;
  if (nvram_match("wan_proto", "3g")) return nvram_match("3gdata", "qmi") ? "wwan0" : "ppp0";
  if (is("wan_proto", {"pptp", "pppoe_dual", "l2tp", "heartbeat"})) return "ppp0";
  return up;
}

void start_dhcpfwd(void) {
  // In this mode lan_proto is forced to static even with the forwarder disabled, and no daemon is
  // started.
  if (getWET()) {
    nvram_set("lan_proto", "static");
    return;
  }
  // Either source of clients is enough: one interface marked "fwd" starts the daemon even when
  // dhcpfwd_enable is not 1.
  if (!nvram_matchi("dhcpfwd_enable", 1) && marked_fwd().empty()) return;
  nvram_set("lan_proto", "static");
  // Both directories are made before the daemon starts: the first holds the configuration file
  // written below, the second is the chroot that file names.
  make_dirs("/tmp/dhcp-fwd", 0700);
  make_dirs("/var/run/dhcp-fwd", 0700);
  if (conf_write(build_dhcpfwd_conf(dhcpfwd_server_if()), kDhcpFwdConf, 0644) != 0) return;
  log_eval_va("dhcpfwd", "-c", kDhcpFwdConf, nullptr);
}

ConfFile build_igmpproxy_conf(const std::string &wan, int &downstreams) {
  ConfFile f;
  f.tag = "igmprt";
  downstreams = 0;
  const bool vdsl = nvram_matchi("wan_vdsl", 1);
  // The raw pointer is kept beside tvnic because the WAN protocol test below needs to tell an
  // unset tvnicfrom from an empty one. Unset leaves that test false; empty passes it and is then
  // left to the name check.
  const char *tv = nvram_get("tvnicfrom");
  const std::string tvnic = tv ? tv : "";
  bool iptv = (nvram_matchi("dtag_vlan8", 1) && vdsl) ||
              (is("wan_proto", {"pptp", "l2tp", "pppoe_dual", "dhcp_auth"}) && tv);
  // This exception must follow the assignment above, since it cancels an IPTV choice made through
  // dtag_vlan8 and returns the upstream role to the WAN.
  if (nvram_matchi("dtag_bng", 1) && vdsl && nvram_match("wan_proto", "pppoe")) iptv = false;
  conf_line(f, "quickleave");
  // Without a usable IPTV interface (tvnicfrom unset or not a name) the
  // WAN stays the upstream: a file with no upstream makes the proxy exit.
  if (iptv && !ifname_ok(f, "IPTV interface", tvnic)) iptv = false;
  if (iptv) {
    conf_linef(f, "phyint %s upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", tvnic.c_str());
    conf_linef(f, "phyint %s disabled", wan.c_str());
  } else {
    conf_linef(f, "phyint %s upstream  ratelimit 0  threshold 1", wan.c_str());
  }
  std::string lan = nvram_safe_get("lan_ifname");
  if (ifname_ok(f, "LAN interface", lan)) {
    if (nvram_matchi("block_multicast", 0)) {
      conf_linef(f, "phyint %s downstream  ratelimit 0  threshold 1", lan.c_str());
      downstreams++;
    } else {
      conf_linef(f, "phyint %s disabled", lan.c_str());
      conf_linef(f, "phyint %s:0 disabled", lan.c_str());
    }
  }
  char list[256];
  getIfLists(list, sizeof(list));
  char word[80];
  for (const char *it = foreach_first(list, word, " ", sizeof(word)); it;
       it = foreach_last(it, word, " ", sizeof(word))) {
    std::string n = word;
    // The WAN and LAN already have their lines above, so a second one is avoided. Malformed names
    // are passed over here without a refusal entry.
    if (n == wan || n == lan || n == tvnic || !is_ifname(n)) continue;
    // An interface qualifies when it is a bridge or is explicitly unbridged, and it also needs its
    // own multicast setting at 1. For example, eth2 with eth2_bridged=0 and eth2_multicast=1
    // becomes a downstream and raises the count by one; with eth2_multicast=0 it is written as
    // disabled.
    bool candidate = nvram_nmatch("0", "%s_bridged", word) || isbridge(word);
    if (candidate && nvram_nmatch("1", "%s_multicast", word)) {
      conf_linef(f, "phyint %s downstream  ratelimit 0  threshold 1", word);
      downstreams++;
    } else {
      conf_linef(f, "phyint %s disabled", word);
    }
  }
  conf_line(f, "phyint lo disabled");
  return f;
}

void start_igmprt(void) {
  std::string wan = safe_get_wan_face();
  if (nvram_match("wan_proto", "disabled") || wan.empty() || !is_ifname(wan)) return;
  int downstreams = 0;
  if (conf_write(build_igmpproxy_conf(wan, downstreams), kIgmpProxyConf, 0644) != 0) return;
  // The count is known only after the file is built, so the file is written even when there is
  // nobody to forward to. An igmprt that is already running is kept, and no second one is started.
  if (downstreams == 0 || pidof("igmprt") > 0) return;
  const char *argv[] = {"igmprt", kIgmpProxyConf, nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}
