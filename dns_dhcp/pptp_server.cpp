// The PPTP VPN server (pptpd, with the optional broadcast relay): its
// configuration, the PPP options, the CHAP secrets, the RADIUS client files
// and the session scripts, which keep the connected-client table and the
// per-user totals. pppd's values reach the scripts' commands quoted; a peer
// name with a blank or a control character is kept out of the tables.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "dns_dhcp/ppp_server.h"
#include "network/events.h"
#include "network/wan.h"
#include "platform/conf_file.h"
#include "platform/nvram.h"
#include "platform/private_dir.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

constexpr const char *kTag = "pptpd";
constexpr const char *kDir = "/tmp/pptpd";
constexpr const char *kRadiusDir = "/tmp/pptpd/radius";
constexpr const char *kConf = "/tmp/pptpd/pptpd.conf";
constexpr const char *kOptions = "/tmp/pptpd/options.pptpd";
constexpr const char *kSecrets = "/tmp/pptpd/chap-secrets";
constexpr const char *kIpUp = "/tmp/pptpd/ip-up";
constexpr const char *kIpDown = "/tmp/pptpd/ip-down";
// The totals' lasting copy. The session scripts work on /tmp/pptp_peer.db; stop_pptpd copies that
// file here and start_pptpd copies it back.
constexpr const char *kSavedDb = "/jffs/etc/pptpd/pptp_peer.db";

void add(ConfFile &f, std::string_view line) { conf_line(f, line); }
std::string get(const char *key) { return nvram_safe_get(key); }
// Asks whether the setting exists, so that start_pptpd can fall back to a default port word or
// leave out an optional line.
bool key_set(const char *key) { return nvram_get(key) != nullptr; }


// An address setting for an option line; an unfit one is refused (logged).
void add_address(ConfFile &o, const char *what, const std::string &prefix, const std::string &ip) {
  if (is_ipv4(ip))
    add(o, prefix + ip);
  else
    conf_refuse(o, what, ip);
}

// pptpd's address lists: addresses, ranges ("a.b.c.d-e") and commas.
bool address_list_ok(const std::string &v) {
  if (v.empty() || v.size() > 256) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == ',')) return false;
  return true;
}

// The broadcast address of the LAN, "" when its settings are not fit.
std::string lan_broadcast() {
  in_addr a{}, m{};
  if (inet_pton(AF_INET, get("lan_ipaddr").c_str(), &a) != 1 ||
      !is_netmask(get("lan_netmask")) || inet_pton(AF_INET, get("lan_netmask").c_str(), &m) != 1)
    return "";
  in_addr b{};
  b.s_addr = a.s_addr | ~m.s_addr;
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &b, buf, sizeof buf) ? buf : "";
}


// A peer name fit for the tables: not empty, no blank, no control byte.
const char *const kNameCheck =
    "case \"$PEERNAME\" in ''|*[[:space:][:cntrl:]]*) NAME_OK=0 ;; *) NAME_OK=1 ;; esac\n";

}  // namespace

// Builds the option file that start_pptpd writes to kOptions and names to pptpd with -o. A setting
// that is unfit costs only its own line; the rest of the file is still built.
ConfFile pptpd_options() {
  ConfFile o{.tag = kTag};
  if (nvram_matchi("pptpd_radius", 1)) {
    add(o, "plugin radius.so");
    add(o, "plugin radattr.so");
    add(o, "radius-config-file /tmp/pptpd/radius/radiusclient.conf");
  }
  // Every other authentication method is refused, which leaves MS-CHAP v2; MPPE takes its keys
  // from that exchange.
  for (const char *l : {"lock", "name *", "nobsdcomp", "nodeflate", "auth", "refuse-pap",
                        "refuse-eap", "refuse-chap", "refuse-mschap", "require-mschap-v2"})
    add(o, l);
  // When forced, a session without encryption is not accepted, and no40 and no56 rule out the
  // shorter keys, leaving 128 bits. Otherwise encryption is not made a condition.
  add(o, nvram_matchi("pptpd_forcemppe", 1) ? "mppe required,stateless,no40,no56" : "mppe stateless");
  for (const char *l : {"mppc", "debug", "logfd 2", "ms-ignore-domain",
                        "chap-secrets /tmp/pptpd/chap-secrets", "ip-up-script /tmp/pptpd/ip-up",
                        "ip-down-script /tmp/pptpd/ip-down", "proxyarp", "ipcp-accept-local",
                        "ipcp-accept-remote", "lcp-echo-failure 15", "lcp-echo-interval 4",
                        "lcp-echo-adaptive"})
    add(o, l);
  for (const auto &[k, word] : {std::pair{"pptpd_mtu", "mtu"}, {"pptpd_mru", "mru"}}) {
    auto n = parse_number(nvram_safe_get(k), 0, 65535);
    if (n)
      add(o, format("%s %lld", word, *n));
    else
      conf_refuse(o, k, get(k));
  }
  std::string wins = nvram_default_get("wan_wins", "0.0.0.0");
  if (wins != "0.0.0.0") add_address(o, "wan_wins", "ms-wins ", wins);
  for (const char *k : {"pptpd_wins1", "pptpd_wins2"})
    if (!get(k).empty()) add_address(o, k, "ms-wins ", get(k));
  // With dnsmasq enabled, clients are given the router's LAN address as their DNS server;
  // otherwise they get the addresses from get_dns_list directly. The two pptpd_dns settings are
  // added after either.
  if (nvram_matchi("dnsmasq_enable", 1)) {
    if (!get("lan_ipaddr").empty()) add_address(o, "lan_ipaddr", "ms-dns ", get("lan_ipaddr"));
  } else {
    for (const auto &dns : get_dns_list(0))
      if (is_ipv4(dns)) add(o, "ms-dns " + dns);
  }
  for (const char *k : {"pptpd_dns1", "pptpd_dns2"})
    if (!get(k).empty()) add_address(o, k, "ms-dns ", get(k));
  if (nvram_matchi("ipv6_enable", 1)) add(o, "+ipv6");
  return o;
}

// The session scripts. B: the LAN's broadcast address (Wake-on-LAN from
// the tunnel); extra: the administrator's script text, appended.
std::pair<std::string, std::string> pptpd_scripts(const std::string &b, const std::string &extra) {
  const bool radius = nvram_matchi("pptpd_radius", 1);
  std::string up = "#!/bin/sh\n";
  up += kNameCheck;
  up += "startservice set_routes -f\n";
  // The pid comes first because ip-down finds the session's line by its first field. A name with a
  // blank would shift the fields, so NAME_OK guards the write.
  up += "[ $NAME_OK = 1 ] && printf '%s %s %s %s %s\\n' \"$PPPD_PID\" \"$1\" \"$5\" \"$6\" "
        "\"$PEERNAME\" >> /tmp/pptp_connected\n";
  // -I puts the rules at the head of their chains, ahead of any rule that would drop the tunnel's
  // traffic.
  up += "iptables -I INPUT -i \"$1\" -j ACCEPT\niptables -I FORWARD -i \"$1\" -j ACCEPT\n";
  up += "iptables -t nat -I PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination " +
        b + "\n";
  up += extra + "\n";
  if (radius) up += kPppServerRateLimit;
  std::string down = "#!/bin/sh\n";
  down += kNameCheck;
  // The set -- further down replaces the positional parameters with the stored totals, so the
  // interface name is kept here and put back as $1 before the iptables lines need it.
  down += "IFACE=\"$1\"\n";
  // The table's lines go by the pid, the totals' by an exact name match;
  // the name reaches awk through its environment, never as program text,
  // and is compared as text ($1 "" is a string: "007" is not the user "7").
  down += "awk -v pid=\"$PPPD_PID\" '$1 != pid' /tmp/pptp_connected > /tmp/pptp_connected.tmp 2>/dev/null "
          "&& mv -f /tmp/pptp_connected.tmp /tmp/pptp_connected\n";
  down += "[ -e /tmp/pptp_peer.db ] || touch /tmp/pptp_peer.db\n";
  down += "if [ $NAME_OK = 1 ]; then\n";
  // Loads the stored totals into $1 to $3. A line "anna 100 5 7" yields "100 5 7 1"; a user
  // without a line yields "0 0 0 0", so the sums start from zero.
  down += "set -- $(awk '$1 \"\" == ENVIRON[\"PEERNAME\"] { m=1; printf \"%i %i %i 1\", $2, $3, $4 } "
          "END { if (!m) print \"0 0 0 0\" }' /tmp/pptp_peer.db)\n";
  down += "c=${1:-0}; s=${2:-0}; r=${3:-0}\n";
  // Time is added as pppd reports it, while byte counts are stored in units of 1024. With 5
  // stored, a session that sent 10240 bytes makes 15. The division drops the remainder, so 1500
  // bytes add 1.
  down += "CONTIME=$((${CONNECT_TIME:-0}+c))\nSENT=$((${BYTES_SENT:-0}/1024+s))\n"
          "RCVD=$((${BYTES_RCVD:-0}/1024+r))\n";
  // The user's old line is taken out before the new sum is appended, which keeps one line per
  // name. The mv runs only if awk succeeded, so a failed filter does not replace the table.
  down += "awk '$1 \"\" != ENVIRON[\"PEERNAME\"]' /tmp/pptp_peer.db > /tmp/pptp_peer.db.tmp && "
          "mv -f /tmp/pptp_peer.db.tmp /tmp/pptp_peer.db\n";
  // The order name, time, sent, received must match the fields $1 to $4 that the awk program above
  // reads at the next disconnect.
  down += "printf '%s %s %s %s\\n' \"$PEERNAME\" \"$CONTIME\" \"$SENT\" \"$RCVD\" >> /tmp/pptp_peer.db\n";
  down += "fi\n";
  down += "set -- \"$IFACE\"\n";
  // iptables -D removes a rule by its full specification, so these lines must repeat those of
  // ip-up exactly, including the broadcast address. Change both scripts together.
  down += "iptables -D INPUT -i \"$1\" -j ACCEPT\niptables -D FORWARD -i \"$1\" -j ACCEPT\n";
  down += "iptables -t nat -D PREROUTING -i \"$1\" -p udp -m udp --sport 9 -j DNAT --to-destination " +
          b + "\n";
  down += extra + "\n";
  if (radius) down += "tc qdisc del root dev \"$1\"\ntc qdisc del ingress dev \"$1\"\n";
  return {up, down};
}

extern "C" void stop_pptpd(void) {
  stop_process("pptpd", "pptp server");
  stop_process("bcrelay", "pptp broadcast relay");
  remove_file("/tmp/pptp_connected");
  // The connected table ends with the daemon, but the totals stay in /tmp and are also copied to
  // the persistent store when there is one.
  if (ppp_server_store_present() && f_exists("/tmp/pptp_peer.db"))
    copy_file_atomic("/tmp/pptp_peer.db", kSavedDb, 0600);
  ost_loginfo(kTag, "daemon successfully stopped");
}

// Stops a running server, restores the totals, then writes the options, RADIUS files, pptpd.conf,
// scripts and secrets before launching pptpd, which is handed their paths. An unfit required
// setting returns early and leaves the server stopped.
extern "C" void start_pptpd(void) {
  if (nvram_matchi("pptpd_enable", 0)) return;
  // This must come before the restore below: it saves the live totals first, so the copy read back
  // is not an older one.
  stop_pptpd();
  insmod("gre");
  insmod("pptp");
  make_private_dir("/jffs/etc", 0700);
  make_private_dir("/jffs/etc/pptpd", 0700);
  if (ppp_server_store_present() && f_exists(kSavedDb)) copy_file_atomic(kSavedDb, "/tmp/pptp_peer.db", 0600);
  // The secrets live here: our own directory, not everyone's.
  make_private_dir(kDir, 0700);
  conf_write(pptpd_options(), kOptions, 0600);

  if (nvram_matchi("pptpd_radius", 1) && key_set("pptpd_radserver") && key_set("pptpd_radpass")) {
    std::string srv = get("pptpd_radserver"), pass = get("pptpd_radpass");
    std::string port = key_set("pptpd_radport") ? get("pptpd_radport") : "radius";
    // The secret may hold no blank or tab, because the servers file separates address and secret
    // by white space.
    bool ok = (is_ipv4(srv) || is_domain(srv)) && (port == "radius" || is_port(port)) &&
              !pass.empty() && is_conf_text(pass, 128) && pass.find_first_of(" \t") == std::string::npos &&
              (!key_set("pptpd_acctport") || is_port(get("pptpd_acctport")));
    if (!ok) {
      ost_loginfo(kTag, "RADIUS server, ports or secret not fit, RADIUS files not written");
    } else {
      make_private_dir(kRadiusDir, 0700);
      ConfFile c{.tag = kTag};
      for (const char *l : {"auth_order radius", "login_tries 4", "login_timeout 60",
                            "radius_timeout 10", "nologin /etc/nologin",
                            "servers /tmp/pptpd/radius/servers", "dictionary /etc/dictionary",
                            "seqfile /var/run/radius.seq", "mapfile /etc/port-id-map",
                            "radius_retries 3"})
        add(c, l);
      add(c, "authserver " + srv + ":" + port);
      if (key_set("pptpd_acctport")) add(c, "acctserver " + srv + ":" + get("pptpd_acctport"));
      conf_write(c, "/tmp/pptpd/radius/radiusclient.conf", 0600);
      ConfFile s{.tag = kTag};
      conf_tab_line(s, srv + "\t" + pass);
      conf_write(s, "/tmp/pptpd/radius/servers", 0600);
    }
  }

  ConfFile conf{.tag = kTag};
  if (nvram_matchi("pptpd_bcrelay", 1)) {
    std::string lan = get("lan_ifname");
    if (valid_ifname(lan))
      add(conf, "bcrelay " + lan);
    else
      conf_refuse(conf, "lan_ifname", lan);
  }
  std::string conn = get("pptpd_conn"), lip = get("pptpd_lip"), rip = get("pptpd_rip");
  if (!is_number(conn, 1, 65535) || !address_list_ok(lip) || !address_list_ok(rip)) {
    ost_loginfo(kTag, "pptpd_conn, pptpd_lip or pptpd_rip not fit, server not started");
    return;
  }
  add(conf, "connections " + conn);
  add(conf, "localip " + lip);
  add(conf, "remoteip " + rip);
  conf_write(conf, kConf, 0600);

  std::string b = lan_broadcast();
  // Without a broadcast address the scripts' DNAT rule would have no destination.
  if (b.empty()) {
    ost_loginfo(kTag, "lan_ipaddr or lan_netmask not fit, server not started");
    return;
  }
  // The same administrator text goes into both scripts, so it runs when a session comes up and
  // again when it goes down.
  auto [up, down] = pptpd_scripts(b, get("pptpd_ipdown_script"));
  write_file_atomic(kIpUp, up, 0700);
  write_file_atomic(kIpDown, down, 0700);
  // The administrator's CHAP secrets, as they stand.
  std::string auth = get("pptpd_auth");
  write_file_atomic(kSecrets, auth.empty() ? "" : auth + "\n", 0600);
  start_pppmodules();
  log_eval_va("pptpd", "-c", kConf, "-o", kOptions, nullptr);
}

extern "C" int pptpd_main(int argc, char **argv) {
  std::string_view a = argc > 1 && argv[1] ? argv[1] : "";
  // The match is by substring, so "restart" lands here too; that works as a restart because
  // start_pptpd stops the server first.
  if (a.find("start") != std::string_view::npos) {
    start_pptpd();
    return 0;
  }
  if (a.find("stop") != std::string_view::npos) {
    stop_pptpd();
    return 0;
  }
  fputs("usage: poptop [start|stop|restart]\n", stderr);
  return 22;
}
