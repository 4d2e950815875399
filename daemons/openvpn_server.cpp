// The OpenVPN server: key material, the daemon's configuration, the
// per-client defaults, the user/password check and the tunnel hook scripts
// under /tmp/openvpn, and the daemon run as /tmp/openvpnserver (a link to
// the OpenVPN program) so that it is found by that name apart from the
// client. The firewall additions the hook scripts make hold only values
// checked here (addresses, masks, interface names) or checked by the script
// itself (what the daemon puts in its environment).
#include <string>
#include <string_view>

#include "daemons/openvpn.h"
#include "platform/checks.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/timezone.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

std::string get(const char *key) { return nvram_safe_get(key); }
// This and tun() are not opposites: with an unset or other value both are false, so code that
// tests one must not take the other for granted.
bool tap() { return nvram_match("openvpn_tuntap", "tap"); }
bool tun() { return nvram_match("openvpn_tuntap", "tun"); }
// Needs both a network and the router's IPv6 switch. It says nothing about the form of the
// network, which is checked with is_ipv6_net where it is used.
bool v6_on() { return !nvram_empty("openvpn_v6netmask") && nvram_matchi("ipv6_enable", 1); }
std::string srv_path(const char *file) { return std::string(kOvpnSrvDir) + "/" + file; }
// A path under ROUTER_BINDIR, so the hook scripts do not depend on the PATH the daemon hands them.
std::string companion(const char *name) { return std::string(ROUTER_BINDIR) + "/" + name; }

// An IPv6 network "ADDR/LEN".
bool is_ipv6_net(std::string_view s) {
  // "2001:db8::/64" is split into the address and the length 64, and both must pass. The missing
  // slash is tested first because npos + 1 wraps to 0 and would give the whole text as the length.
  size_t slash = s.find('/');
  return slash != std::string_view::npos && is_ipv6(s.substr(0, slash)) &&
         is_prefix_len(s.substr(slash + 1), 128);
}

// The key files in the order of their keys.
constexpr const char *kKeyFiles[][2] = {
    {"dh.pem", "openvpn_dh"},     {"ca.crt", "openvpn_ca"},     {"cert.pem", "openvpn_crt"},
    {"ca.crl", "openvpn_crl"},    {"key.pem", "openvpn_key"},   {"ta.key", "openvpn_tlsauth"},
    {"cert.p12", "openvpn_pkcs12"}, {"static.key", "openvpn_static"}};

// A value the file takes as a word of a directive, or the line is left out.
bool word_ok(ConfFile &f, const char *key, bool ok) {
  // The result of the caller's check is handed back unchanged, so the call can stand as the
  // condition of the line it guards: a bad value is recorded and its line left out, while the rest
  // of the file is still built.
  if (!ok) conf_refuse(f, key, nvram_safe_get(key));
  return ok;
}

// The masquerade rules of the routed server's clients: (source, tool) pairs
// of checked values, IPv4 first.
struct Masq {
  std::string tool, source;
};
// Each family is checked by itself, so a refused IPv4 network does not keep the IPv6 one out. The
// list may be empty, and masq_rules then gives no rules.
std::vector<Masq> masq_sources(ConfFile &f) {
  std::vector<Masq> out;
  std::string net = get("openvpn_net"), mask = get("openvpn_tunmask");
  if (is_ipv4(net) && is_netmask(mask))
    out.push_back({"iptables", net + "/" + mask});
  else
    conf_refuse(f, "openvpn_net/openvpn_tunmask", net + "/" + mask);
  if (v6_on()) {
    if (is_ipv6_net(get("openvpn_v6netmask")))
      out.push_back({"ip6tables", get("openvpn_v6netmask")});
    else
      conf_refuse(f, "openvpn_v6netmask", get("openvpn_v6netmask"));
  }
  return out;
}

// The masquerade rules (towards the WAN, towards the LAN bridges) as
// "-s SRC -o OUT -j MASQUERADE" with the tool; op is "-A" or "-D".
std::vector<std::string> masq_rules(ConfFile &f, const char *op) {
  // The number and order of the rules depend on the settings and not on op, so a "-D" list and an
  // "-A" list match index by index; the route-up builder relies on this. With both targets and
  // IPv6 on there are four: IPv4 to WAN, IPv4 to LAN, then the same two for IPv6.
  std::vector<std::string> rules;
  std::vector<Masq> sources;
  bool wan = nvram_matchi("openvpn_allowcnwan", 1), lan = nvram_matchi("openvpn_allowcnlan", 1);
  // The networks are read only when a target is wanted, so an unused bad value is not reported as
  // refused.
  if (wan || lan) sources = masq_sources(f);
  std::string wanif = safe_get_wan_face();
  if (wan && !is_ifname(wanif)) {
    conf_refuse(f, "WAN interface", wanif);
    // Only the WAN rules are given up for a bad interface name; the LAN rules do not need it.
    wan = false;
  }
  for (const auto &[tool, src] : sources) {
    if (wan) rules.push_back(format("%s -t nat %s POSTROUTING -s %s -o %s -j MASQUERADE", tool.c_str(), op, src.c_str(), wanif.c_str()));
    // In iptables a trailing plus matches every interface whose name begins with the text before
    // it, so br+ covers br0 and br1 alike.
    if (lan) rules.push_back(format("%s -t nat %s POSTROUTING -s %s -o br+ -j MASQUERADE", tool.c_str(), op, src.c_str()));
  }
  return rules;
}

// The rules of the hook scripts, with the operation ("-I", "-D") put in.
std::string dhcp_pre_rule(const char *op) {
  // Ports 67 and 68 are those of DHCP. This rule drops such frames coming in from the tunnel and
  // dhcp_post_rule those going out to it, so both are needed to keep the two DHCP domains apart.
  // $dev is left for the shell to fill in.
  return std::string("ebtables -t nat ") + op +
         " PREROUTING -i $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP";
}
std::string dhcp_post_rule(const char *op) {
  return std::string("ebtables -t nat ") + op +
         " POSTROUTING -o $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP";
}
std::string mit_rule(const char *op) {
  return std::string("iptables -t raw ") + op + " PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP";
}
// The shell test that must guard each use of mit_rule, since that rule puts both variables in
// unquoted.
const char *kLocalOk = "is_ip4 \"$ifconfig_local\" && is_ip4 \"$ifconfig_netmask\"";

// Both hook builders ask this and mcast_block, so the down hook removes the same rules that the up
// hook adds.
bool dhcp_block() { return tap() && nvram_matchi("openvpn_dhcpbl", 1) && nvram_matchi("openvpn_proxy", 0); }
bool mcast_block() { return tap() && nvram_matchi("openvpn_blockmulticast", 1); }

// One line of the generated firewall script, written by route-up.sh.
void emit(ConfFile &f, const std::string &line) { conf_line(f, "echo \"" + line + "\""); }

}  // namespace

ConfFile build_openvpn_server_conf() {
  ConfFile f;
  f.tag = "openvpn";
  // The DH file is used only with button value 0. Value 1 selects elliptic curves near the end of
  // the builder, so the two forms of "dh" do not meet.
  const bool dh = !nvram_empty("openvpn_dh") && nvram_matchi("openvpn_dh_btn", 0);
  // One source of keys is chosen, in this order: static key, PKCS#12 bundle, separate files. The
  // bundle carries the certificate and key itself, so no cert or key line goes with it.
  if (nvram_matchi("openvpn_tls_btn", 2) && !nvram_empty("openvpn_static")) {
    conf_line(f, "secret /tmp/openvpn/static.key");
  } else if (nvram_matchi("openvpn_pkcs", 1) && !nvram_empty("openvpn_pkcs12")) {
    if (dh) conf_line(f, "dh /tmp/openvpn/dh.pem");
    conf_line(f, "pkcs12 /tmp/openvpn/cert.p12");
  } else {
    if (dh) conf_line(f, "dh /tmp/openvpn/dh.pem");
    if (!nvram_empty("openvpn_ca")) conf_line(f, "ca /tmp/openvpn/ca.crt");
    if (!nvram_empty("openvpn_crt")) conf_line(f, "cert /tmp/openvpn/cert.pem");
    if (!nvram_empty("openvpn_key")) conf_line(f, "key /tmp/openvpn/key.pem");
  }
  // With the switch at another value only the key lines above and the administrator's lines below
  // are written, and the latter have to supply the rest.
  if (nvram_matchi("openvpn_switch", 1)) {
    const std::string proto = get("openvpn_proto"), auth = get("openvpn_auth");
    const bool udp = ovpn_proto_udp(proto);
    // Level 2 of script-security lets the daemon run the hook scripts named below. The password
    // check raises it to 3 further down.
    for (const char *line : {"keepalive 10 120", "verb 3", "mute 3", "syslog", "writepid /var/run/openvpnd.pid",
                             "management 127.0.0.1 14", "management-log-cache 100", "topology subnet",
                             "script-security 2"})
      conf_line(f, line);
    if (word_ok(f, "openvpn_port", is_port(get("openvpn_port")))) conf_linef(f, "port %s", get("openvpn_port").c_str());
    if (word_ok(f, "openvpn_proto", is_ovpn_proto(proto))) conf_linef(f, "proto %s", proto.c_str());
    // An empty value is no error: the line is left out and the daemon's default applies. Only a
    // value that is set and fails the check is refused.
    if (!auth.empty() && word_ok(f, "openvpn_auth", is_ovpn_name(auth))) conf_linef(f, "auth %s", auth.c_str());
    std::string cipher = get("openvpn_cipher");
    if (!cipher.empty() && word_ok(f, "openvpn_cipher", is_ovpn_name(cipher))) conf_linef(f, "cipher %s", cipher.c_str());
    std::string dc = ovpn_data_ciphers("openvpn_");
    if (!dc.empty()) conf_linef(f, "data-ciphers %s", dc.c_str());
    conf_line(f, "client-connect /tmp/openvpn/clcon.sh");
    conf_line(f, "client-disconnect /tmp/openvpn/cldiscon.sh");
    // The same test of jffs_mounted decides where start_openvpnserver writes the DEFAULT file, so
    // the two must change together.
    conf_line(f, nvram_matchi("jffs_mounted", 1) ? "client-config-dir /jffs/etc/openvpn/ccd"
                                                : "client-config-dir /tmp/openvpn/ccd");
    // An unset mode counts as "off": a bare "scramble" line stops the daemon.
    if (!nvram_match("openvpn_scramble", "off") && !nvram_empty("openvpn_scramble")) {
      conf_line(f, "disable-dco");
      conf_pair(f, "scramble", get("openvpn_scramble"), " ");
    }
    std::string comp = ovpn_compress_line(get("openvpn_lzo"));
    if (!comp.empty()) conf_line(f, comp);
    if (auth != "none") conf_line(f, "tls-server");
    if (nvram_matchi("openvpn_dupcn", 1)) conf_line(f, "duplicate-cn");
    // The pool file remembers addresses by common name, which does not work when several clients
    // may share one, nor when the daemon is not the one giving out addresses. It is saved every
    // 86400 seconds, once a day.
    if (nvram_matchi("openvpn_dupcn", 0) && nvram_matchi("openvpn_proxy", 0))
      conf_line(f, "ifconfig-pool-persist /tmp/openvpn/ip-pool 86400");
    if (nvram_matchi("openvpn_cl2cl", 1)) conf_line(f, "client-to-client");
    if (nvram_matchi("openvpn_redirgate", 1)) {
      // With def1 the client adds two routes that each cover half of the address space, so its own
      // default route is overridden without being replaced.
      conf_line(f, v6_on() ? "push \"redirect-gateway ipv6 def1\"" : "push \"redirect-gateway def1\"");
    } else if (nvram_matchi("openvpn_redirgate", 2)) {
      std::string lan = get("lan_ipaddr").substr(0, 31), mask = get("lan_netmask");
      size_t dot = lan.rfind('.');
      if (dot != std::string::npos) {
        std::string net = lan.substr(0, dot) + ".0";
        if (is_ipv4(net) && is_netmask(mask))
          conf_linef(f, "push \"route %s %s vpn_gateway\"", net.c_str(), mask.c_str());
        else
          conf_refuse(f, "lan_ipaddr/lan_netmask", net + " " + mask);
      }
    }
    std::string tlscip = get("openvpn_tlscip");
    // "0" means unset here, as an empty value does, and the same goes for the MTU below; neither
    // is reported as refused.
    if (!tlscip.empty() && tlscip != "0" && word_ok(f, "openvpn_tlscip", is_ovpn_name(tlscip))) conf_linef(f, "tls-cipher %s", tlscip.c_str());
    conf_line(f, udp ? "fast-io" : "tcp-nodelay");
    std::string mtu = get("openvpn_mtu");
    if (!mtu.empty() && mtu != "0" && word_ok(f, "openvpn_mtu", is_number(mtu, 1, 65535))) conf_linef(f, "tun-mtu %s", mtu.c_str());
    std::string frag = get("openvpn_fragment");
    // The daemon can fragment only over UDP, so a size left set with a TCP protocol is ignored and
    // path MTU discovery is used instead.
    if (!frag.empty() && udp) {
      if (word_ok(f, "openvpn_fragment", is_number(frag, 1, 65535))) conf_linef(f, "fragment %s", frag.c_str());
      if (nvram_matchi("openvpn_mssfix", 1)) conf_line(f, "mssfix");
    } else {
      conf_line(f, "mtu-disc yes");
    }
    // Routed mode uses tun2 and the bridged modes tap2. The names are fixed because route-up.sh
    // and stop_openvpnserver refer to them directly.
    if (tun()) {
      std::string net = get("openvpn_net"), mask = get("openvpn_tunmask");
      if (word_ok(f, "openvpn_net/openvpn_tunmask", is_ipv4(net) && is_netmask(mask)))
        conf_linef(f, "server %s %s", net.c_str(), mask.c_str());
      conf_line(f, "dev tun2");
      if (v6_on() && word_ok(f, "openvpn_v6netmask", is_ipv6_net(get("openvpn_v6netmask"))))
        conf_linef(f, "server-ipv6 %s", get("openvpn_v6netmask").c_str());
    } else if (tap() && nvram_matchi("openvpn_proxy", 0)) {
      std::string gw = get("openvpn_gateway"), mask = get("openvpn_mask"), first = get("openvpn_startip"),
                  last = get("openvpn_endip");
      // The four values make up one directive, so a single bad one drops the whole line.
      if (word_ok(f, "openvpn_gateway/mask/startip/endip",
                  is_ipv4(gw) && is_netmask(mask) && is_ipv4_range(first, last)))
        conf_linef(f, "server-bridge %s %s %s %s", gw.c_str(), mask.c_str(), first.c_str(), last.c_str());
      conf_line(f, "dev tap2");
    } else if (tap() && nvram_matchi("openvpn_proxy", 1) && nvram_matchi("openvpn_redirgate", 1)) {
      // Without arguments the directive leaves addresses and gateway to the DHCP server behind the
      // bridge. The branch below adds nogw, so clients take no gateway from it.
      conf_line(f, "server-bridge");
      conf_line(f, "dev tap2");
    } else {
      conf_line(f, "server-bridge nogw");
      conf_line(f, "dev tap2");
    }
    // The server holds direction 0 of a tls-auth key, and its clients need 1.
    std::string tls = ovpn_tls_key_line("openvpn_", "openvpn", "0");
    if (!tls.empty()) conf_line(f, tls);
    if (nvram_matchi("openvpn_dh_btn", 1)) {
      conf_line(f, "dh none");
      conf_line(f, "ecdh-curve secp384r1");
    }
    conf_line(f, "route-up /tmp/openvpn/route-up.sh");
    conf_line(f, "route-pre-down /tmp/openvpn/route-down.sh");
    if (!nvram_empty("openvpn_crl")) conf_line(f, "crl-verify /tmp/openvpn/ca.crl");
    if (nvram_matchi("wshaper_enable", 1)) conf_line(f, "passtos");
    // start_openvpnserver writes quickAuth.sh and the user file under this same condition, so the
    // two must stay alike. Level 3 is needed because via-env hands the script the password in its
    // environment.
    if (nvram_matchi("openvpn_enuserpass", 1) && !nvram_matchi("openvpn_userpassnum", 0)) {
      for (const char *line : {"script-security 3", "username-as-common-name", "verify-client-cert optional",
                               "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env"})
        conf_line(f, line);
    }
  }
  // The administrator's own lines, each one as it stands.
  ovpn_admin_lines(f, "openvpn_config");
  return f;
}

// Settings are read when the script is built, while $dev and the $ifconfig_ variables are filled
// in when it runs. A changed setting therefore takes effect only once the script is written again.
ConfFile build_openvpn_server_route_up() {
  ConfFile f = ovpn_hook_script();
  if (tap()) {
    // The tunnel joins the LAN bridge and is brought up with no address of its own.
    conf_line(f, "brctl addif br0 tap2");
    conf_line(f, "ifconfig tap2 0.0.0.0 up");
  }
  if (nvram_matchi("wshaper_enable", 1)) {
    conf_line(f, companion("startservice") + " set_routes -f");
    // This has to stay ahead of the tunnel's own rules, since a firewall restart after them could
    // take them out again. The sleep gives it time to finish.
    conf_line(f, companion("restart") + " firewall");
    conf_line(f, "sleep 5");
  }
  if (tun()) {
    // The interface is stored before the restart so that dnsmasq comes up with it; route-down.sh
    // unsets it and restarts once more.
    conf_line(f, companion("nvram") + " set dnsmasq_addifvpn=$dev");
    conf_line(f, companion("service") + " dnsmasq restart");
  }
  // What the group echoes becomes the firewall script. The echoed text is in double quotes, so the
  // shell fills in $dev and the addresses now and the script holds plain values.
  conf_linef(f, "{");
  emit(f, "#!/bin/sh");
  if (mcast_block()) {
    for (const char *m : {"ebtables", "ebtable_filter", "ebtable_nat", "ebt_pkttype"}) emit(f, format("insmod %s", m));
    // The rule is deleted before it is inserted, so running the script again does not stack
    // copies. On a first run there is nothing to delete, hence the dropped error output.
    emit(f, ovpn_mcast_rule("-D") + " 2>/dev/null");
    emit(f, ovpn_mcast_rule("-I"));
  }
  if (dhcp_block()) {
    for (const char *m : {"ebtables", "ebt_ip", "ebtable_filter", "ebtable_nat"}) emit(f, format("insmod %s", m));
    emit(f, dhcp_pre_rule("-D") + " 2>/dev/null");
    emit(f, dhcp_post_rule("-D") + " 2>/dev/null");
    emit(f, dhcp_pre_rule("-I"));
    emit(f, dhcp_post_rule("-I"));
  }
  if (nvram_default_geti("openvpn_fw", 0) == 1) {
    // Only new connections from the tunnel are dropped, to the router and through it; replies to
    // connections opened from this side still pass.
    emit(f, "iptables -I INPUT -i $dev -m state --state NEW -j DROP");
    emit(f, "iptables -I FORWARD -i $dev -m state --state NEW -j DROP");
  }
  if (nvram_match("openvpn_mit", "1")) {
    // This test runs in route-up.sh itself and not in the generated script: if an address fails,
    // the rules are not written at all.
    conf_linef(f, "if %s; then", kLocalOk);
    emit(f, mit_rule("-D") + " 2>/dev/null");
    emit(f, mit_rule("-I"));
    conf_line(f, "fi");
  }
  if (tun()) {
    // Both lists come from the same settings, so del[i] removes exactly what add[i] appends.
    std::vector<std::string> del = masq_rules(f, "-D"), add = masq_rules(f, "-A");
    for (size_t i = 0; i < add.size(); ++i) {
      emit(f, del[i] + " 2>/dev/null");
      emit(f, add[i]);
    }
  }
  conf_linef(f, "} > %s", kOvpnSrvFw);
  // The marker is written before the rules are run, so a stop after an interrupted run still finds
  // that there is something to undo.
  conf_line(f, ovpn_marker_line(kOvpnSrvUp));
  conf_linef(f, "chmod +x %s", kOvpnSrvFw);
  conf_line(f, kOvpnSrvFw);
  // The hook's result must not depend on whether the last rule could be added.
  conf_line(f, "exit 0");
  return f;
}

// Undoes what route-up.sh added. Here the rules are plain lines of the hook, not echoed ones, and
// a delete must repeat the whole rule as it was added, which the shared rule functions ensure.
ConfFile build_openvpn_server_route_down() {
  ConfFile f = ovpn_hook_script();
  // The marker goes first, so that ovpn_run_down_hook does nothing later when the daemon has
  // already run this script.
  conf_linef(f, "rm -f %s", kOvpnSrvUp);
  if (mcast_block()) conf_line(f, ovpn_mcast_rule("-D") + " 2>/dev/null");
  if (dhcp_block()) {
    conf_line(f, dhcp_pre_rule("-D") + " 2>/dev/null");
    conf_line(f, dhcp_post_rule("-D") + " 2>/dev/null");
  }
  if (nvram_default_geti("openvpn_fw", 0) == 1) {
    conf_line(f, "iptables -D INPUT -i $dev -m state --state NEW -j DROP 2>/dev/null");
    conf_line(f, "iptables -D FORWARD -i $dev -m state --state NEW -j DROP 2>/dev/null");
  }
  // Without valid addresses in the environment the delete is skipped; ovpn_run_down_hook passes
  // them from the marker for this reason.
  if (nvram_match("openvpn_mit", "1")) conf_line(f, std::string(kLocalOk) + " && " + mit_rule("-D") + " 2>/dev/null");
  for (const auto &rule : masq_rules(f, "-D")) conf_line(f, rule + " 2>/dev/null");
  if (tun()) {
    // The variable is cleared before the restart, or dnsmasq would come up with the tunnel still
    // in its settings.
    conf_line(f, companion("nvram") + " unset dnsmasq_addifvpn");
    conf_line(f, companion("service") + " dnsmasq restart");
  } else if (tap()) {
    conf_line(f, "brctl delif br0 $dev");
    conf_line(f, "ifconfig $dev down");
  }
  conf_line(f, "exit 0");
  return f;
}

// Turns the "name=password" words into the "name password" lines that quickAuth.sh reads. The
// split is at the first equals sign, so "anna=x=1" gives the name anna and the password x=1.
ConfFile build_openvpn_auth_file() {
  ConfFile f;
  f.tag = "openvpn";
  int n = nvram_geti("openvpn_userpassnum");
  int taken = 0;
  for (const auto &entry : split_words(get("openvpn_userpass"), " ")) {
    if (taken >= n) break;
    // An entry counts before it is checked, so a refused one still uses up one of the n places.
    ++taken;
    size_t eq = entry.find('=');
    std::string name = entry.substr(0, eq), pass = eq == std::string::npos ? "" : entry.substr(eq + 1);
    // A name the check can find as the line's first field; a password of
    // the rest of the line.
    if (eq == std::string::npos || name.empty() || !is_conf_text(entry)) {
      conf_refuse(f, "openvpn_userpass entry", name);
      continue;
    }
    conf_line(f, name + " " + pass);
  }
  return f;
}

// The exit status is the answer to the daemon: 0 lets the client in, 1 refuses it. For the line
// "anna x1" the first field is anna and the stored password x1. An unknown name, or a user file
// that cannot be opened, ends at the last exit 1.
ConfFile build_openvpn_quick_auth() {
  ConfFile f;
  f.tag = "openvpn";
  // The daemon passes the name and the password in the environment. Both
  // stay quoted data: the first line whose first field is the name decides,
  // by exact comparison with the rest of that line, which must not be empty.
  for (const char *line : {
           "#!/bin/sh",
           "while IFS= read -r line; do",
           "  [ \"${line%% *}\" = \"$username\" ] || continue",
           "  case \"$line\" in *' '*) stored=${line#* } ;; *) stored= ;; esac",
           "  [ -n \"$stored\" ] && [ \"$stored\" = \"$password\" ] && exit 0",
           "  exit 1",
           "done < /tmp/openvpn/openvpn-auth",
           "exit 1"})
    conf_line(f, line);
  return f;
}

extern "C" {

// Writes every file the configuration names before the daemon is run. If the configuration or one
// of the connect or route hooks cannot be written, the start is given up.
void start_openvpnserver(void) {
  if (!nvram_matchi("openvpn_enable", 1)) return;
  insmod("tun");
  // The cipher modules come before the data channel offload module, which uses them. Results are
  // not looked at, so a module this kernel or processor lacks does not stop the start.
  for (const char *m : {"geniv", "seqiv", "ctr", "chacha20_generic", "chacha20_x86_64", "chacha20_ssse3-x86_64",
                        "chacha20_avx512vl-x86_64", "chacha20_avx2-x86_64", "poly1305_generic", "poly1305_x86_64",
                        "chacha20poly1305", "ghash_generic", "gcm", "ccm", "ovpn-dco-v2"})
    host_load_module("modprobe", m);
  update_timezone();
  const bool jffs = nvram_matchi("jffs_mounted", 1);
  ost_loginfo("openvpn", "OpenVPN daemon (Server) starting/restarting...");
  make_dirs(kOvpnSrvDir, 0700);
  make_dirs(srv_path("ccd"), 0700);
  // Creating a directory does not change the mode of one that is already there, so the mode is set
  // again.
  set_mode(kOvpnSrvDir, 0700);
  set_mode(srv_path("ccd").c_str(), 0700);
  // Every key and certificate file is the owner's only.
  for (const auto &[file, key] : kKeyFiles) write_nvram(srv_path(file).c_str(), key);
  if (jffs) {
    for (const char *d : {"/jffs/etc", "/jffs/etc/openvpn", "/jffs/etc/openvpn/ccd"}) make_dirs(d, 0700);
    // On the lasting storage an unset value leaves an existing DEFAULT file alone. Under /tmp the
    // file is written in either case.
    if (!nvram_empty("openvpn_ccddef"))
      write_file_atomic("/jffs/etc/openvpn/ccd/DEFAULT", get("openvpn_ccddef"), 0700);
  } else {
    write_file_atomic(srv_path("ccd/DEFAULT"), get("openvpn_ccddef"), 0700);
  }
  // Both client hooks are written even when the setting is empty, because the configuration always
  // names them when it is generated in full.
  if (write_file_atomic(srv_path("clcon.sh"), "#!/bin/sh\n" + get("openvpn_clcon") + "\n", 0700) != 0) return;
  if (write_file_atomic(srv_path("cldiscon.sh"), "#!/bin/sh\n" + get("openvpn_cldiscon") + "\n", 0700) != 0) return;
  if (conf_write(build_openvpn_server_conf(), srv_path("openvpn.conf"), 0644) != 0) return;
  if (nvram_matchi("openvpn_enuserpass", 1) && !nvram_matchi("openvpn_userpassnum", 0)) {
    if (conf_write(build_openvpn_auth_file(), srv_path("openvpn-auth"), 0600) != 0)
      ost_loginfo("openvpn", "ERROR: Could not open %s to store usernames and passwords", srv_path("openvpn-auth").c_str());
    if (conf_write(build_openvpn_quick_auth(), srv_path("quickAuth.sh"), 0700) != 0)
      ost_loginfo("openvpn", "ERROR: Could not open username/password authentication script %s ", srv_path("quickAuth.sh").c_str());
  }
  if (conf_write(build_openvpn_server_route_up(), srv_path("route-up.sh"), 0700) != 0) return;
  if (conf_write(build_openvpn_server_route_down(), srv_path("route-down.sh"), 0700) != 0) return;
  // The link gives the process the name by which stop_openvpnserver finds it, so the daemon must
  // be run through it.
  if (!f_exists(kOvpnSrvProgram)) make_symlink("/usr/sbin/openvpn", kOvpnSrvProgram);
  run_openvpn(kOvpnSrvProgram, "openvpn");
}

// The daemon is stopped first so that it can run its own route-down hook. That removes the marker,
// and the call of the hook below then does nothing.
void stop_openvpnserver(void) {
  const bool was_running = stop_process("openvpnserver", "OpenVPN daemon (Server)") != 0;
  // A daemon that died left its files, key material among them, and the
  // firewall additions its route-down hook never removed: those are
  // cleaned up the same way.
  if (!was_running && !f_exists(srv_path("openvpn.conf").c_str())) return;
  // Must come before the files are removed, as it needs both the marker and route-down.sh.
  ovpn_run_down_hook(kOvpnSrvUp, tap() ? "tap2" : "tun2", srv_path("route-down.sh"));
  remove_file(kOvpnSrvUp);
  // These two are deleted whatever the settings say now, so DHCP rules for tap2 go even if the
  // mode was changed while the server ran.
  eval_va("ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", "tap2", "-p", "ipv4", "--ip-proto", "udp", "--ip-sport",
          "67:68", "--ip-dport", "67:68", "-j", "DROP", nullptr);
  eval_va("ebtables", "-t", "nat", "-D", "PREROUTING", "-i", "tap2", "-p", "ipv4", "--ip-proto", "udp", "--ip-sport",
          "67:68", "--ip-dport", "67:68", "-j", "DROP", nullptr);
  remove_file(srv_path("ccd/DEFAULT"));
  for (const auto &[file, key] : kKeyFiles) remove_file(srv_path(file));
  // Once openvpn.conf is gone, a further stop with no daemon running returns at its first test.
  for (const char *file : {"openvpn.conf", "route-up.sh", "route-down.sh", "openvpn-auth", "quickAuth.sh"})
    remove_file(srv_path(file));
  remove_file(kOvpnSrvFw);
}

// The WAN and system entry points test openvpn_onwan for 1 and 0, so only one pair acts for a
// given value and the server is not started twice.
void start_openvpnserverwan(void) {
  if (nvram_matchi("openvpn_onwan", 1)) start_openvpnserver();
}
void start_openvpnserversys(void) {
  if (nvram_matchi("openvpn_onwan", 0)) start_openvpnserver();
}
void stop_openvpnserverwan(void) {
  if (nvram_matchi("openvpn_onwan", 1)) stop_openvpnserver();
}
void stop_openvpnserversys(void) {
  if (nvram_matchi("openvpn_onwan", 0)) stop_openvpnserver();
}

}  // extern "C"
