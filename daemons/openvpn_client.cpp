// The OpenVPN client: key material and configuration under /tmp/openvpncl,
// policy routing through table 10 (only the listed sources through the
// tunnel, or all but them), the kill switch that keeps traffic off the WAN
// while the tunnel is down, split DNS for the listed sources, and the
// tunnel hook scripts that finish this work when the tunnel comes up. The
// daemon runs under its own name "openvpn". Every value the hook scripts
// put into a firewall rule or route is checked first: settings here, what
// the server pushes by the script itself.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/openvpn.h"
#include "platform/checks.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

std::string get(const char *key) { return nvram_safe_get(key); }
// Anything other than "tun" or "tap" makes both tests false, yet ovpncl_ifname() still answers
// "tun1": code guarded by tun() is then left out of the hooks.
bool tun() { return nvram_match("openvpncl_tuntap", "tun"); }
bool tap() { return nvram_match("openvpncl_tuntap", "tap"); }
// A tap device with NAT on counts as routed even when the bridge setting is 1.
bool bridged() { return tap() && nvram_matchi("openvpncl_bridge", 1) && nvram_matchi("openvpncl_nat", 0); }
// The list alone is not enough: a filled openvpncl_route with openvpncl_spbr at "0" leaves table
// 10 unused.
bool pbr_on() { return !nvram_empty("openvpncl_route") && !nvram_match("openvpncl_spbr", "0"); }
std::string cl_path(const char *file) { return std::string(kOvpnClDir) + "/" + file; }
std::string companion(const char *name) { return std::string(ROUTER_BINDIR) + "/" + name; }

// Empty, or "-i br0" in access-point mode; kept for the life of the process.
std::string ap_qualifier;

// File name and setting, in that order. The start writes each pair and stop_client() removes the
// same files, so a new key file added here is covered at both ends.
constexpr const char *kKeyFiles[][2] = {
    {"ca.crt", "openvpncl_ca"},     {"client.crt", "openvpncl_client"}, {"client.key", "openvpncl_key"},
    {"ta.key", "openvpncl_tlsauth"}, {"cert.p12", "openvpncl_pkcs12"},   {"static.key", "openvpncl_static"}};

// Fills table 10 with the main table's local routes, so sources sent there still reach the LAN.
// The default route and its two /1 halves are left out because table 10 gets its own. $route stays
// unquoted so that its words become separate arguments of ip.
constexpr const char *kCopyMain =
    "ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route add $route "
    "table 10 >/dev/null 2>&1; done";

// A policy address word: four decimal numbers, optionally "/1".."/32".
bool pbr_address_ok(std::string_view w) {
  size_t slash = w.find('/');
  if (!is_ipv4(w.substr(0, slash))) return false;
  if (slash == std::string_view::npos) return true;
  std::string_view len = w.substr(slash + 1);
  return len.size() <= 3 && is_number(len, 1, 32);
}

// The policy list's entries with comments removed, blanks trimmed.
std::vector<std::string> policy_entries() {
  std::vector<std::string> out;
  for (auto line : split_words(get("openvpncl_route"), "\n")) {
    line = line.substr(0, line.find('#'));
    line = line.substr(0, line.find('\r'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos) out.push_back(line.substr(start));
  }
  return out;
}

// The iptables selector of a policy entry for the split-DNS and escape
// rules: "-s NET" for a source, "-i IF" for "iif IF"; "" for others.
std::string entry_selector(const std::string &e) {
  if (isdigit(static_cast<unsigned char>(e[0]))) return pbr_address_ok(e) ? "-s " + e : "";
  if (e.rfind("iif ", 0) == 0 && is_ifname(e.substr(4))) return "-i " + e.substr(4);
  return "";
}

// "dport N" or "sport N[:M]" of a policy entry, as an option word pair.
std::string entry_port(const std::string &e) {
  auto w = split_words(e, " ");
  // "dport 443" is returned unchanged, and the route-up builder puts "--" before it. Entries with
  // more than these two words give "".
  if (w.size() == 2 && (w[0] == "dport" || w[0] == "sport") && is_port_range(w[1])) return w[0] + " " + w[1];
  return "";
}

// Counts line feeds, so a last line without one is not counted; flush_pbr_table() adds one for
// that.
size_t lines_of_text(const std::string &text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Adds a line to the hook that in turn writes a line to file. The text sits in double quotes, so
// $dev, $target and the like are replaced when the hook runs, and file receives the final values.
// A double quote inside line would end the string early.
void emit(ConfFile &f, const std::string &line, const char *file = kOvpnClFw) {
  conf_line(f, "echo \"" + line + "\" >> " + file);
}

}  // namespace

std::string ovpncl_ifname() { return tap() ? "tap1" : "tun1"; }

std::string pbr_rule_text(std::string_view line, bool *valid) {
  *valid = true;
  if (line.empty() || line[0] == '#') return "";
  std::string text = (isdigit(static_cast<unsigned char>(line[0])) ? "from " : "") + std::string(line);
  text = text.substr(0, 127);
  // With a '#' present, a '\r' after it goes away with the comment; the '\r' is looked for when
  // there is no '#'. With neither, cut is npos and the text stays whole.
  size_t cut = text.find('#');
  if (cut == std::string::npos) cut = text.find('\r');
  text = text.substr(0, cut);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.find_first_not_of(' ') == std::string::npos) return "";
  int collected = 0;
  for (const auto &w : split_words(text.substr(0, 99), " ")) {
    // Words without a leading digit and a dot, such as "to" or the port in "dport 443", are not
    // judged as addresses.
    if (!isdigit(static_cast<unsigned char>(w[0])) || w.find('.') == std::string::npos) continue;
    if (++collected > 4) break;
    if (!pbr_address_ok(w)) *valid = false;
  }
  return text;
}

// Empties table 10 and removes the rules that point to it. The start calls it before it adds
// anything, so that rules of an earlier start do not pile up, and the stop calls it to clean up.
void flush_pbr_table() {
  eval_va("ip", "route", "flush", "table", kPbrTable, nullptr);
  // Deleted one by one until none is left: as many tries as rules are
  // listed (and one more), at most 1000.
  size_t listed = lines_of_text(eval_output({"ip", "rule", "show", "table", kPbrTable})) + 1;
  // With three rules listed there are up to four tries; the fourth finds nothing to delete, fails
  // and ends the loop.
  for (size_t i = 0; i < listed && i < 1000; ++i)
    if (eval_va_silence("ip", "rule", "delete", "from", "0/0", "to", "0/0", "table", kPbrTable, nullptr) != 0) break;
}

ConfFile build_openvpn_client_conf() {
  ConfFile f;
  f.tag = "openvpn";
  // Passes ok through and records a refusal when it is false, so a bad value costs its own line
  // and not the whole file.
  auto word = [&](const char *key, bool ok) {
    if (!ok) conf_refuse(f, key, nvram_safe_get(key));
    return ok;
  };
  // One source of key material is chosen: the static key first, then the PKCS#12 bundle, then
  // separate files. An empty setting falls through to the next choice instead of naming a file
  // with no content.
  if (nvram_matchi("openvpncl_tls_btn", 2) && !nvram_empty("openvpncl_static")) {
    conf_line(f, "secret /tmp/openvpncl/static.key");
  } else if (nvram_matchi("openvpncl_pkcs", 1) && !nvram_empty("openvpncl_pkcs12")) {
    conf_line(f, "pkcs12 /tmp/openvpncl/cert.p12");
  } else {
    if (!nvram_empty("openvpncl_ca")) conf_line(f, "ca /tmp/openvpncl/ca.crt");
    if (!nvram_empty("openvpncl_client")) conf_line(f, "cert /tmp/openvpncl/client.crt");
    if (!nvram_empty("openvpncl_key")) conf_line(f, "key /tmp/openvpncl/client.key");
  }
  // script-security 2 is what lets the daemon run the two hook scripts named near the end of this
  // file.
  for (const char *line : {"management 127.0.0.1 16", "management-log-cache 100", "verb 3", "mute 3", "syslog",
                           "writepid /var/run/openvpncl.pid", "resolv-retry infinite", "script-security 2"})
    conf_line(f, line);
  if (!nvram_matchi("openvpncl_nobind", 0)) conf_line(f, "nobind");
  if (!nvram_matchi("openvpncl_tls_btn", 2)) conf_line(f, "client");
  conf_linef(f, "dev %s", ovpncl_ifname().c_str());
  const std::string proto = get("openvpncl_proto");
  const bool udp = ovpn_proto_udp(proto);
  if (word("openvpncl_proto", is_ovpn_proto(proto))) conf_linef(f, "proto %s", proto.c_str());
  for (const char *key : {"openvpncl_cipher", "openvpncl_auth"}) {
    std::string v = get(key);
    // key + 10 steps over the ten characters of "openvpncl_", so "openvpncl_cipher" is written as
    // "cipher".
    if (!v.empty() && word(key, is_ovpn_name(v))) conf_linef(f, "%s %s", key + 10, v.c_str());
  }
  std::string dc = ovpn_data_ciphers("openvpncl_");
  if (!dc.empty()) conf_linef(f, "data-ciphers %s", dc.c_str());
  if (nvram_matchi("openvpncl_upauth", 1)) conf_line(f, "auth-user-pass /tmp/openvpncl/credentials");
  // Address and port are judged together: if either fails, no remote line is written, since half a
  // pair would be useless.
  auto remote = [&](const std::string &ip, const std::string &port) {
    if (word("openvpncl_remoteip/port", (is_ip(ip) || is_domain(ip)) && is_port(port)))
      conf_linef(f, "remote %s %s", ip.c_str(), port.c_str());
  };
  remote(get("openvpncl_remoteip"), get("openvpncl_remoteport"));
  if (nvram_matchi("openvpncl_multirem", 1)) {
    conf_line(f, "server-poll-timeout 20");
    if (nvram_matchi("openvpncl_randomsrv", 1)) conf_line(f, "remote-random");
    for (int n = 2; n <= 5; ++n) {
      std::string ip = nvram_nget("openvpncl_remoteip%d", n), port = nvram_nget("openvpncl_remoteport%d", n);
      // Extra servers 2 to 5 are optional, so a pair with an empty half is passed over without a
      // refusal.
      if (!ip.empty() && !port.empty()) remote(ip, port);
    }
  }
  if (!nvram_match("openvpncl_scramble", "off") && !nvram_empty("openvpncl_scramble")) {
    // Scrambling is done by the daemon itself, so the data channel must not be handed to the
    // kernel.
    conf_line(f, "disable-dco");
    std::string mode = get("openvpncl_scramble");
    if (mode == "obfuscate")
      conf_pair(f, "scramble obfuscate", get("openvpncl_scrmblpw"), " ");
    else
      conf_pair(f, "scramble", mode, " ");
  }
  std::string comp = ovpn_compress_line(get("openvpncl_lzo"));
  if (!comp.empty()) conf_line(f, comp);
  // When the listed sources alone use the tunnel, a pushed default route must not take over the
  // main table. With tun the push is ignored; with tap the daemon leaves the interface address
  // unset.
  if (!nvram_empty("openvpncl_route") && nvram_match("openvpncl_spbr", "1")) {
    conf_line(f, "redirect-private def1");
    conf_line(f, tun() ? "pull-filter ignore \"redirect-gateway\"" : "ifconfig-noexec");
  }
  if (!nvram_match("openvpncl_auth", "none") && !nvram_match("openvpncl_tlscip", "0")) conf_line(f, "tls-client");
  std::string mtu = get("openvpncl_mtu"), frag = get("openvpncl_fragment");
  if (!mtu.empty() && mtu != "0" && word("openvpncl_mtu", is_number(mtu, 1, 65535))) conf_linef(f, "tun-mtu %s", mtu.c_str());
  // OpenVPN takes fragment with UDP alone. With TCP, or with no fragment size set, path MTU
  // discovery is asked for instead.
  if (!frag.empty() && udp) {
    if (word("openvpncl_fragment", is_number(frag, 1, 65535))) conf_linef(f, "fragment %s", frag.c_str());
    if (nvram_matchi("openvpncl_mssfix", 1)) conf_line(f, "mssfix");
  } else {
    conf_line(f, "mtu-disc yes");
  }
  if (nvram_matchi("openvpncl_certtype", 1)) conf_line(f, "remote-cert-tls server");
  if (udp) conf_line(f, "fast-io");
  std::string tls = ovpn_tls_key_line("openvpncl_", "openvpncl", "1");
  if (!tls.empty()) conf_line(f, tls);
  std::string tlscip = get("openvpncl_tlscip");
  if (tlscip != "0" && !tlscip.empty() && word("openvpncl_tlscip", is_ovpn_name(tlscip)))
    conf_linef(f, "tls-cipher %s", tlscip.c_str());
  if (nvram_matchi("wshaper_enable", 1)) conf_line(f, "passtos");
  // Both paths must match the files start_openvpn() writes. route-pre-down runs before the tunnel
  // is taken down, while $dev still exists for the clean-up commands.
  conf_line(f, "route-up /tmp/openvpncl/route-up.sh");
  conf_line(f, "route-pre-down /tmp/openvpncl/route-down.sh");
  // The administrator's lines come last. The route-up hook later searches this file for
  // "dhcp-option DNS" lines among them.
  ovpn_admin_lines(f, "openvpncl_config");
  return f;
}

// Two scripts come out of this: lines added directly run in the hook, and lines added through
// emit() are written by the hook into the firewall script, which it then runs. Settings are read
// now, so a change takes effect at the next start; $dev, $ifconfig_local and other daemon values
// are read when the tunnel comes up.
ConfFile build_openvpn_client_route_up() {
  ConfFile f = ovpn_hook_script();
  const std::string dev = ovpncl_ifname();
  const std::string wanif = safe_get_wan_face();
  const bool wan_ok = is_ifname(wanif);
  const int spbr = nvram_geti("openvpncl_spbr");
  const bool killswitch = nvram_matchi("openvpncl_killswitch", 1);
  if (bridged()) {
    conf_linef(f, "brctl addif br0 %s", dev.c_str());
    conf_linef(f, "ifconfig %s 0.0.0.0 up", dev.c_str());
    std::string ip = get("openvpncl_ip"), mask = get("openvpncl_mask");
    if (!ip.empty()) {
      if (is_ipv4(ip) && is_netmask(mask))
        conf_linef(f, "ifconfig %s %s netmask %s up", dev.c_str(), ip.c_str(), mask.c_str());
      else
        conf_refuse(f, "openvpncl_ip/openvpncl_mask", ip + " " + mask);
    }
  }
  // The routes and the firewall are redone first, with a pause, so the tunnel's own rules below
  // are added after that restart.
  if (nvram_matchi("wshaper_enable", 1)) {
    conf_line(f, companion("startservice") + " set_routes -f");
    conf_line(f, companion("restart") + " firewall");
    conf_line(f, "sleep 5");
  }
  conf_line(f, "vpn_netmask=");
  conf_line(f, "is_ip4 \"$ifconfig_netmask\" && vpn_netmask=\"/$ifconfig_netmask\"");
  // The single ">" starts the file afresh at every tunnel-up; the emitted lines append to it, so
  // this has to come before them.
  conf_linef(f, "echo '#!/bin/sh' > %s", kOvpnClFw);
  if (nvram_matchi("openvpncl_nat", 1)) {
    // Deleting before inserting keeps one copy of the rule when the tunnel comes up again. The
    // other rule pairs below work the same way.
    emit(f, "iptables -D POSTROUTING -t nat -o $dev -j MASQUERADE 2>/dev/null");
    emit(f, "iptables -I POSTROUTING -t nat -o $dev -j MASQUERADE");
  }
  if (nvram_match("openvpncl_mit", "1")) {
    // Drops packets for the tunnel network that arrive on another interface. The test is in the
    // hook, so with a bad address the firewall script gets no such rule.
    conf_line(f, "if is_ip4 \"$ifconfig_local\"; then");
    emit(f, "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP 2>/dev/null");
    emit(f, "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP");
    conf_line(f, "fi");
  }
  if (bridged() && nvram_matchi("openvpncl_blockmulticast", 1)) {
    for (const char *m : {"ebtables", "ebtable_filter", "ebtable_nat", "ebt_pkttype"}) emit(f, format("insmod %s", m));
    emit(f, ovpn_mcast_rule("-D") + " 2>/dev/null");
    emit(f, ovpn_mcast_rule("-I"));
  }
  if (tun() && nvram_matchi("openvpncl_fw", 0)) {
    for (const char *chain : {"INPUT", "FORWARD"}) {
      emit(f, format("iptables -D %s -i $dev -m state --state NEW -j ACCEPT 2>/dev/null", chain));
      emit(f, format("iptables -I %s -i $dev -m state --state NEW -j ACCEPT", chain));
    }
  }
  conf_linef(f, "chmod +x %s", kOvpnClFw);
  conf_line(f, ovpn_marker_line(kOvpnClUp));
  if (tun()) {
    // The servers the far end pushed, plain addresses only.
    for (const char *line :
         {"dns=", "i=1", "while [ $i -le 100 ]; do", "  eval \"opt=\\${foreign_option_$i}\"", "  [ -n \"$opt\" ] || break",
          "  set -- $opt", "  if [ \"$1 $2\" = \"dhcp-option DNS\" ] && { is_ip4 \"$3\" || is_ip6 \"$3\"; }; then",
          "    dns=\"${dns:+$dns }$3\"", "  fi", "  i=$((i + 1))", "done", "if [ -z \"$dns\" ]; then",
          "  logger -p user.warning \"OpenVPN No VPN DNS servers available\"", "else",
          "  cp /tmp/resolv.dnsmasq /tmp/resolv.dnsmasq_isp"})
      conf_line(f, line);
    // This and all that follows up to the outer "fi" sits in the else branch opened above, so it
    // runs when at least one pushed DNS server passed the check. The router's own resolver file is
    // left alone when listed sources use the tunnel with split DNS, as those get their server by
    // DNAT.
    if (!(nvram_match("openvpncl_spbr", "1") && !nvram_match("openvpncl_splitdns", "0"))) {
      conf_line(f, "  rm -f /tmp/resolv.dnsmasq");
      conf_line(f, "  " + companion("nvram") + " set openvpn_get_dns=\"$dns\"");
      conf_line(f, "  for s in $dns; do echo \"nameserver $s\"; done > /tmp/resolv.dnsmasq");
    }
    conf_line(f, "  if is_ip4 \"$route_vpn_gateway\"; then");
    conf_line(f, "    for s in $dns; do");
    // Each pushed server gets a route through the tunnel, unless the same "dhcp-option DNS" line
    // stands in the configuration file, matched as a whole line.
    conf_line(f, "      grep -qxF \"dhcp-option DNS $s\" /tmp/openvpncl/openvpn.conf ||");
    conf_line(f, "        ip route add $s via $route_vpn_gateway dev $dev >/dev/null 2>&1");
    conf_line(f, "    done");
    conf_line(f, "  fi");
    if (nvram_matchi("openvpncl_splitdns", 1) && spbr != 0) {
      conf_line(f, "  logger -p user.info \"OpenVPN split DNS invoked\"");
      // In mode 2 the listed sources bypass the tunnel, so their DNS goes to the first WAN server;
      // otherwise it goes to the first one pushed. A refused WAN server leaves target empty, and
      // the test below then skips the rules.
      if (spbr == 2) {
        std::string wdns = get("wan_dns");
        if (wdns.empty()) wdns = get("wan_get_dns");
        auto words = split_words(wdns, " ");
        std::string first = words.empty() ? "" : words[0];
        if (!is_ip(first)) {
          conf_refuse(f, "wan_dns", first);
          first.clear();
        }
        conf_line(f, "  target=" + first);
      } else {
        conf_line(f, "  set -- $dns; target=$1");
      }
      conf_line(f, "  if [ -n \"$target\" ]; then");
      for (const auto &e : policy_entries()) {
        std::string sel = entry_selector(e);
        if (sel.empty()) continue;
        for (const char *p : {"udp", "tcp"}) {
          std::string rule = format("-p %s %s --dport 53 -j DNAT --to $target", p, sel.c_str());
          // Keeps the delete command for the route-down hook, with the target already filled in.
          // It has no redirection, because that hook runs the line by word splitting and would
          // pass "2>/dev/null" on as an argument.
          emit(f, "iptables -t nat -D PREROUTING " + rule, kOvpnDel);
          emit(f, "iptables -t nat -D PREROUTING " + rule + " 2>/dev/null");
          emit(f, "iptables -t nat -I PREROUTING " + rule);
        }
      }
      conf_line(f, "  fi");
    }
    // The general kill switch drops all forwarded traffic to the WAN. In mode 2 the listed entries
    // are meant to go there, so a chain that accepts them is inserted ahead of that drop.
    if (killswitch && spbr == 2 && wan_ok) {
      conf_line(f, "  logger -p user.info \"OpenVPN firewall PBR via WAN escape\"");
      emit(f, "iptables -N vpn-pbr");
      for (const auto &e : policy_entries()) {
        std::string sel = entry_selector(e), port = entry_port(e);
        if (!sel.empty())
          emit(f, "iptables -A vpn-pbr " + sel + " -j ACCEPT");
        else if (!port.empty())
          for (const char *p : {"tcp", "udp"}) emit(f, format("iptables -A vpn-pbr -p %s --%s -j ACCEPT", p, port.c_str()));
      }
      // The trailing blank belongs to the qualifier, so an empty one leaves no gap. The route-down
      // builder must make the same text, or its delete would not match this rule.
      std::string q = ap_qualifier.empty() ? "" : ap_qualifier + " ";
      emit(f, format("iptables -D FORWARD %s-o %s -j vpn-pbr 2>/dev/null", q.c_str(), wanif.c_str()));
      emit(f, format("iptables -I FORWARD %s-o %s -j vpn-pbr", q.c_str(), wanif.c_str()));
    }
    conf_line(f, "fi");
  }
  // Stands after the DNS block's "fi", so the firewall script runs whether or not DNS servers were
  // pushed.
  conf_line(f, kOvpnClFw);
  if (pbr_on()) {
    // Removes catch-all rules by priority: "32000: from all lookup 10" is cut to 32000. Rules with
    // a source or interface read differently and stay.
    conf_line(f, "ip rule show | grep 'from all lookup 10' | cut -d: -f1 | while read prio; do ip rule del prio $prio; done");
    if (!tap()) {
      // With the kill switch the prohibit route stays in the table while
      // the rest is replaced: flushing it too would let the listed
      // sources fall through to the main table until it is added back.
      if (spbr == 1 && killswitch) {
        conf_line(f, "ip route replace prohibit default table 10");
        conf_line(f, "ip route flush table 10 type unicast");
      } else {
        conf_line(f, "ip route flush table 10");
      }
      if (spbr == 1) {
        // The two halves together cover every IPv4 address and are more specific than a default
        // route, so they win over the prohibit route. When they are gone, or the gateway fails the
        // check, that route catches the traffic.
        conf_line(f, "if is_ip4 \"$route_vpn_gateway\"; then");
        conf_line(f, "  ip route add 0.0.0.0/1 via $route_vpn_gateway table 10");
        conf_line(f, "  ip route add 128.0.0.0/1 via $route_vpn_gateway table 10");
        conf_line(f, "fi");
      } else if (spbr == 2) {
        // Mode 2 turns the table round: listed sources leave by the WAN gateway, and the rest
        // follow the main table.
        std::string gw = get("wan_gateway");
        if (is_ipv4(gw))
          conf_linef(f, "ip route add default via %s table 10", gw.c_str());
        else
          conf_refuse(f, "wan_gateway", gw);
      }
      conf_line(f, kCopyMain);
    }
  }
  conf_line(f, "ip route flush cache 2>/dev/null");
  for (const char *v : {"ifconfig_remote", "route_vpn_gateway", "ifconfig_local"})
    conf_linef(f, "is_ip4 \"$%s\" && echo \"$%s\" >> /tmp/gateway.txt", v, v);
  // The last address test may fail harmlessly; without this its status would be reported to the
  // daemon as the hook's result.
  conf_line(f, "exit 0");
  return f;
}

// Undoes what the route-up hook did, from the same settings read at the same start. It must also
// work when stop_client() runs it after the daemon died, which is why it relies on $dev and the
// addresses in the environment.
ConfFile build_openvpn_client_route_down() {
  ConfFile f = ovpn_hook_script();
  const std::string dev = ovpncl_ifname();
  // Removed first: the marker tells the stop that this hook has not run yet.
  conf_linef(f, "rm -f %s", kOvpnClUp);
  if (bridged()) {
    conf_linef(f, "brctl delif br0 %s", dev.c_str());
    conf_linef(f, "ifconfig %s down", dev.c_str());
  } else if (tap() && !nvram_empty("openvpncl_ip")) {
    conf_line(f, "ifconfig $dev down");
  }
  if (nvram_matchi("openvpncl_nat", 1)) conf_line(f, "iptables -D POSTROUTING -t nat -o $dev -j MASQUERADE 2>/dev/null");
  if (tun() && nvram_matchi("openvpncl_fw", 0)) {
    conf_line(f, "iptables -D INPUT -i $dev -m state --state NEW -j ACCEPT 2>/dev/null");
    conf_line(f, "iptables -D FORWARD -i $dev -m state --state NEW -j ACCEPT 2>/dev/null");
  }
  // openvpncl_enable is read while the hook runs, not while it is built, so the script can tell a
  // dropped tunnel from a client switched off since.
  if (!nvram_empty("openvpncl_route")) {
    // A tunnel that drops while the client stays enabled keeps its policy
    // routes, so the listed sources do not leak to the WAN meanwhile.
    conf_line(f, "if [ \"$(" + companion("nvram") + " get openvpncl_enable)\" = 0 ]; then");
    conf_line(f, "  n=0; while [ $n -lt 1000 ] && ip rule del table 10 2>/dev/null; do n=$((n + 1)); done");
    conf_line(f, "  ip route flush table 10");
    conf_line(f, "  ip route flush cache 2>/dev/null");
    conf_line(f, "fi");
  }
  if (tun()) {
    // The saved copy exists once a tunnel-up has received DNS servers; without it there is nothing
    // to restore.
    conf_line(f, "if [ -f /tmp/resolv.dnsmasq_isp ]; then");
    conf_line(f, "  cp /tmp/resolv.dnsmasq_isp /tmp/resolv.dnsmasq");
    conf_line(f, "  " + companion("nvram") + " unset openvpn_get_dns");
    conf_line(f, "fi");
  }
  if (nvram_match("openvpncl_mit", "1")) {
    conf_line(f, "vpn_netmask=");
    conf_line(f, "is_ip4 \"$ifconfig_netmask\" && vpn_netmask=\"/$ifconfig_netmask\"");
    conf_line(f, "is_ip4 \"$ifconfig_local\" && iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP 2>/dev/null");
  }
  if (nvram_match("openvpncl_splitdns", "1")) {
    conf_linef(f, "if [ -f %s ]; then", kOvpnDel);
    // Each line is a full iptables command saved by the route-up hook, split into words by the
    // shell.
    conf_linef(f, "  while IFS= read -r line; do $line >/dev/null 2>&1; done < %s", kOvpnDel);
    conf_linef(f, "  rm -f %s", kOvpnDel);
    conf_line(f, "fi");
  }
  std::string wanif = safe_get_wan_face();
  if (nvram_matchi("openvpncl_killswitch", 1) && nvram_matchi("openvpncl_spbr", 2) && is_ifname(wanif)) {
    std::string q = ap_qualifier.empty() ? "" : ap_qualifier + " ";
    // The order matters: iptables refuses to delete a chain that is still jumped to or still holds
    // rules.
    conf_linef(f, "iptables -D FORWARD %s-o %s -j vpn-pbr 2>/dev/null", q.c_str(), wanif.c_str());
    conf_line(f, "iptables -F vpn-pbr 2>/dev/null");
    conf_line(f, "iptables -X vpn-pbr 2>/dev/null");
  }
  if (bridged() && nvram_matchi("openvpncl_blockmulticast", 1)) conf_line(f, ovpn_mcast_rule("-D") + " 2>/dev/null");
  conf_line(f, "ip route flush cache 2>/dev/null");
  conf_line(f, "exit 0");
  return f;
}

namespace {

// Steps 2 to 6 of the client's stop. A daemon that already died left its
// key material and the firewall additions its route-down hook never
// removed: they are cleaned up the same way.
void stop_client() {
  const bool was_running = stop_process("openvpn", "OpenVPN daemon (Client)") != 0;
  // The configuration file is the sign of an earlier start. With no process and no file there is
  // nothing to clean up.
  if (!was_running && !f_exists(cl_path("openvpn.conf").c_str())) return;
  // Has to come before the files are removed, since it needs the marker, route-down.sh and the
  // saved DNS delete commands.
  ovpn_run_down_hook(kOvpnClUp, ovpncl_ifname().c_str(), cl_path("route-down.sh"));
  remove_file(kOvpnClUp);
  for (const auto &[file, key] : kKeyFiles) remove_file(cl_path(file));
  for (const char *file : {"openvpn.conf", "route-up.sh", "route-down.sh"}) remove_file(cl_path(file));
  remove_file(kOvpnClFw);
  remove_file(kOvpnDel);
  // Needed even after the hook has run, because the hook leaves table 10 in place while the client
  // is still enabled.
  flush_pbr_table();
  std::string wanif = safe_get_wan_face();
  // Lifts the general kill switch, so a stopped client no longer blocks forwarding to the WAN.
  if (is_ifname(wanif)) eval_va("iptables", "-D", "FORWARD", "-o", wanif.c_str(), "-j", "DROP", nullptr);
  eval_va("/usr/bin/controlovpnwdog.sh", "0", nullptr);
}

}  // namespace

extern "C" {

// Policy routes and the kill switch are set before the daemon starts, so listed traffic is already
// held while the tunnel is being built. The hooks are written before the launch because the
// configuration names them.
void start_openvpn(void) {
  if (!nvram_matchi("openvpncl_enable", 1)) return;
  for (const char *m : {"geniv", "seqiv", "ghash_generic", "ctr", "chacha20_generic", "chacha20_x86_64",
                        "chacha20_ssse3-x86_64", "chacha20_avx512vl-x86_64", "chacha20_avx2-x86_64", "poly1305_generic",
                        "poly1305_x86_64", "chacha20poly1305", "gcm", "ccm", "ovpn-dco-v2"})
    host_load_module("modprobe", m);
  insmod("tun");
  ost_loginfo("openvpn", "OpenVPN daemon (Client) starting/restarting...");
  make_dirs(kOvpnClDir, 0700);
  set_mode(kOvpnClDir, 0700);
  // Every key and certificate file is the owner's only.
  for (const auto &[file, key] : kKeyFiles) write_nvram(cl_path(file).c_str(), key);
  write_file_atomic(cl_path("policy_ips"), get("openvpncl_route"), 0600);
  const std::string list = log_safe(get("openvpncl_route"));
  if (pbr_on()) {
    ost_loginfo("openvpn", "PBR via tunnel now using setroute_pbr(): %s", list.c_str());
    flush_pbr_table();
    if (nvram_matchi("openvpncl_killswitch", 1) && nvram_match("openvpncl_spbr", "1")) {
      // Until the route-up hook adds the tunnel routes, listed sources are refused here instead of
      // falling through to the main table.
      eval_va("ip", "route", "add", "prohibit", "default", "table", kPbrTable, nullptr);
      ost_loginfo("openvpn", "PBR killswitch is active using: %s", list.c_str());
    } else {
      std::string gw = get("wan_gateway");
      if (is_ipv4(gw))
        eval_va("ip", "route", "add", "default", "via", gw.c_str(), "table", kPbrTable, nullptr);
      else
        ost_loginfo("openvpn", "wan_gateway refused (not an address): %s", log_safe(gw).c_str());
      ost_loginfo("openvpn", "PBR is active but NO killwitch: %s", list.c_str());
    }
    ost_system(kCopyMain);
    // Rules come after the routes, so no source is sent to a table that is still empty.
    for (const auto &line : split_words(get("openvpncl_route"), "\n")) {
      bool valid = true;
      std::string rule = pbr_rule_text(line, &valid);
      if (rule.empty()) continue;
      if (!valid) {
        ost_loginfo("openvpn", "ip rule %s has NO valid IP address, not added to table %s", log_safe(rule).c_str(), kPbrTable);
        continue;
      }
      std::vector<std::string> argv = {"ip", "rule", "add"};
      for (auto &w : split_words(rule, " ")) argv.push_back(w);
      argv.insert(argv.end(), {"table", kPbrTable});
      eval_argv(argv);
    }
  }
  if (nvram_match("wan_proto", "disabled")) {
    ost_loginfo("openvpn", "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but checking is necessary!");
    // Must be set before the hook scripts are built below, as both put it into their vpn-pbr rule.
    ap_qualifier = "-i br0";
  }
  // Mode 1 has its prohibit route instead. The drop is in FORWARD, so it holds back clients'
  // traffic while the daemon on the router can still reach its server.
  if (nvram_matchi("openvpncl_killswitch", 1) && !nvram_match("openvpncl_spbr", "1")) {
    ost_loginfo("openvpn", "General Killswitch for OpenVPN enabled from OpenVPN");
    std::string wanif = safe_get_wan_face();
    if (is_ifname(wanif)) {
      eval_va("iptables", "-D", "FORWARD", "-o", wanif.c_str(), "-j", "DROP", nullptr);
      eval_va("iptables", "-I", "FORWARD", "-o", wanif.c_str(), "-j", "DROP", nullptr);
    } else {
      ost_loginfo("openvpn", "WAN interface refused for the kill switch: %s", log_safe(wanif).c_str());
    }
    if (nvram_match("sfe", "1")) {
      stop_sfe();
      start_sfe();
    }
    ost_system("cat /proc/net/ip_conntrack_flush 2>&1");
    ost_system("cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1");
  }
  if (nvram_matchi("openvpncl_upauth", 1)) {
    ConfFile cred;
    cred.tag = "openvpn";
    // OpenVPN reads the user name from the first line and the password from the second.
    conf_pair(cred, "", get("openvpncl_user"), "");
    conf_pair(cred, "", get("openvpncl_pass"), "");
    conf_write(cred, cl_path("credentials"), 0600);
  }
  // A failed write ends the start before the daemon is launched. The policy routes and the kill
  // switch set above stay in force.
  if (conf_write(build_openvpn_client_conf(), cl_path("openvpn.conf"), 0644) != 0) return;
  if (conf_write(build_openvpn_client_route_up(), cl_path("route-up.sh"), 0700) != 0) return;
  if (conf_write(build_openvpn_client_route_down(), cl_path("route-down.sh"), 0700) != 0) return;
  // The program name must be the one stop_client() passes to stop_process(), or the stop would not
  // find the daemon.
  run_openvpn("openvpn", "openvpncl");
  if (nvram_matchi("openvpncl_wdog", 1))
    eval_va("/usr/bin/controlovpnwdog.sh", "1", bridged() ? "1" : "0", nullptr);
}

void stop_openvpn(void) {
  nvram_unset("openvpn_get_dns");
  stop_client();
}

// Leaves a disabled client untouched, and unlike stop_openvpn() does not itself unset
// openvpn_get_dns.
void stop_openvpn_wandone(void) {
  if (!nvram_matchi("openvpncl_enable", 1)) return;
  stop_client();
}

}  // extern "C"
