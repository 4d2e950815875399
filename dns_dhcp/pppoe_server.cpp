// The PPPoE access concentrator: pppd's options for every session, the local
// users' secrets or the RADIUS client files, the session scripts, and the
// connected-peer table and per-peer totals the scripts keep through the
// three main operations. Every peer value (user name, interface, address,
// counters) is checked before it is stored; the scripts hand pppd's values
// to our programs as quoted arguments and parse nothing themselves.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dns_dhcp/ppp_server.h"
#include "network/events.h"
#include "network/wan.h"
#include "platform/conf_file.h"
#include "platform/firewall_utils.h"
#include "platform/nvram.h"
#include "platform/private_dir.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

constexpr const char *kDir = "/tmp/pppoeserver";
constexpr const char *kRadiusDir = "/tmp/pppoeserver/radius";
constexpr const char *kOptions = "/tmp/pppoeserver/pppoe-server-options";
constexpr const char *kSecrets = "/tmp/pppoeserver/chap-secrets";
constexpr const char *kRadiusConf = "/tmp/pppoeserver/radius/radiusclient.conf";
constexpr const char *kRadiusServers = "/tmp/pppoeserver/radius/servers";
constexpr const char *kIpUp = "/tmp/pppoeserver/ip-up.sh";
constexpr const char *kIpDown = "/tmp/pppoeserver/ip-down.sh";
constexpr const char *kConnected = "/tmp/pppoe_connected";
constexpr const char *kPeerDb = "/tmp/pppoe_peer.db";
constexpr const char *kUptime = "/tmp/pppoe_uptime";
constexpr const char *kTablesLock = "/tmp/.pppoe_tables.lock";
constexpr const char *kSavedDir = "/jffs/etc/pppoeserver";
constexpr const char *kSavedDb = "/jffs/etc/pppoeserver/pppoe_peer.db";
constexpr const char *kTag = "pppoe-server";
constexpr int kEinval = 22;

void add(ConfFile &f, std::string_view line) { conf_line(f, line); }
std::string get(const char *key) { return nvram_safe_get(key); }

// A number setting as the integer it holds (0 when it is none).
int num(const char *key) {
  auto v = parse_number(nvram_safe_get(key), 0, 1000000000);
  return v ? static_cast<int>(*v) : 0;
}


// A peer's user name as the tables hold it: one word, no control character.
bool peer_name_ok(std::string_view s) {
  if (s.empty() || !is_conf_text(s, 255)) return false;
  for (char c : s)
    if (c == ' ' || c == '\t') return false;
  return true;
}

// The table's lines without those whose field `field` (0-based, blank or
// tab separated) equals value.
std::string drop_lines(const std::string &text, size_t field, const std::string &value) {
  std::string out;
  for (const auto &line : split_words(text, "\n")) {
    auto f = split_words(line, " \t");
    if (field == SIZE_MAX) {
      bool hit = false;
      for (const auto &w : f) hit = hit || w == value;
      if (hit) continue;
    } else if (f.size() > field && f[field] == value) {
      continue;
    }
    out += line + "\n";
  }
  return out;
}

int rewrite(const char *path, const std::string &text) {
  return write_file_atomic(path, text, 0600);
}

// The tables are read and rewritten whole; a server stop hangs up every
// session at once, and their scripts would otherwise undo each other's
// changes. Held until release_file_lock. Without it (not had within 10 s)
// the change is still made, and that is logged.
int lock_tables() {
  int fd = take_file_lock(kTablesLock, 10000, nullptr);
  if (fd < 0) ost_loginfo(kTag, "peer tables not locked, changed without the lock");
  return fd;
}


// The options every session gets, whatever authenticates the users. The
// compression and encryption switches are off unless set (the default 0
// is stored).
void write_pppoeserver_options(ConfFile &o) {
  auto off = [](const char *key) { return nvram_default_matchi(key, 0, 0) != 0; };
  add(o, off("pppoeserver_bsdcomp") ? "nobsdcomp" : "bsdcomp 12");
  add(o, off("pppoeserver_deflate") ? "nodeflate" : "deflate 12");
  add(o, off("pppoeserver_lzs") ? "nolzs" : "lzs");
  add(o, off("pppoeserver_mppc") ? "nomppc" : "mppc");
  add(o, nvram_default_matchi("pppoeserver_encryption", 1, 0) ? "require-mppe-128" : "nomppe");
  for (const char *l : {"auth", "refuse-eap", "refuse-pap", "refuse-chap", "refuse-mschap",
                        "require-mschap-v2", "nopcomp", "default-mru"})
    add(o, l);
  add(o, format("mtu %d", num("pppoeserver_mtu")));
  add(o, format("mru %d", num("pppoeserver_mru")));
  for (const char *l : {"default-asyncmap", "noipdefault", "defaultroute", "netmask 255.255.255.255",
                        "ip-up-script /tmp/pppoeserver/ip-up.sh",
                        "ip-down-script /tmp/pppoeserver/ip-down.sh", "lcp-echo-adaptive"})
    add(o, l);
  add(o, format("lcp-echo-interval %d", num("pppoeserver_lcpechoint")));
  add(o, format("lcp-echo-failure %d", num("pppoeserver_lcpechofail")));
  add(o, "lcp-echo-adaptive");
  add(o, format("idle %d", num("pppoeserver_idle")));
  if (nvram_match("pppoeserver_interface", "br0")) {
    add(o, "proxyarp");
    add(o, "ktune");
  } else {
    add(o, "noktune");
  }
  std::string wins = nvram_default_get("wan_wins", "0.0.0.0");
  if (wins != "0.0.0.0") {
    if (is_ipv4(wins))
      add(o, "ms-wins " + wins);
    else
      conf_refuse(o, "wan_wins", wins);
  }
  for (const auto &dns : get_dns_list(0))
    if (is_ipv4(dns)) add(o, "ms-dns " + dns);
}

// The local users' secrets: "name * secret address" for each enabled entry
// of pppoeserver_chaps (address "*" for 0.0.0.0).
ConfFile pppoeserver_secrets() {
  ConfFile s{.tag = kTag};
  for (const auto &entry : split_words(get("pppoeserver_chaps"), " ")) {
    if (entry.size() > 255) continue;
    auto user = entry_field(entry, 0), secret = entry_field(entry, 1),
         addr = entry_field(entry, 2), on = entry_field(entry, 3);
    if (!user || !secret || !addr || !on || *on != "on") continue;
    if (*addr != "0.0.0.0" && !is_ipv4(*addr)) {
      conf_refuse(s, "pppoeserver_chaps address", *addr);
      continue;
    }
    if (!ppp_value_ok(*user) || !ppp_value_ok(*secret)) {
      conf_refuse(s, "pppoeserver_chaps user", *user);
      continue;
    }
    add(s, ppp_secret_quote(*user) + " * " + ppp_secret_quote(*secret) + " " +
               (*addr == "0.0.0.0" ? "*" : *addr));
  }
  return s;
}

// A RADIUS server setting pair: address and port words checked.
bool radius_server_set(const std::string &ip) { return !ip.empty() && ip != "0.0.0.0"; }

bool radius_files(ConfFile &conf, ConfFile &servers) {
  std::string ip = get("pppoeserver_authserverip"), bip = get("pppoeserver_authserverip_backup");
  std::string port = get("pppoeserver_authserverport"), aport = get("pppoeserver_acctserverport");
  std::string bport = get("pppoeserver_authserverport_backup"),
              baport = get("pppoeserver_acctserverport_backup");
  std::string key = get("pppoeserver_sharedkey"), bkey = get("pppoeserver_sharedkey_backup");
  bool backup = radius_server_set(bip);
  auto word_ok = [](const std::string &v) {
    return !v.empty() && is_conf_text(v, 128) && v.find_first_of(" \t") == std::string::npos;
  };
  if (!is_ipv4(ip) || !is_port(port) || !is_port(aport) || !word_ok(key) ||
      (backup && (!is_ipv4(bip) || !is_port(bport) || !is_port(baport) || !word_ok(bkey)))) {
    ost_loginfo(kTag, "RADIUS server, ports or shared key not fit, server not started");
    return false;
  }
  for (const char *l :
       {"auth_order\tradius", "login_tries\t4", "login_timeout\t60", "nologin\t/etc/nologin",
        "issue\t/etc/issue", "servers\t/tmp/pppoeserver/radius/servers",
        "dictionary\t/etc/dictionary", "login_radius\t/usr/local/sbin/login.radius",
        "seqfile\t/var/run/radius.seq", "mapfile\t/etc/port-id-map", "default_realm",
        "radius_timeout\t10", "radius_retries\t3", "login_local\t/bin/login"})
    conf_tab_line(conf, l);
  if (backup) {
    conf_linef(conf, "authserver %s:%s, %s:%s", ip.c_str(), port.c_str(), bip.c_str(),
               bport.c_str());
    conf_linef(conf, "acctserver %s:%s, %s:%s", ip.c_str(), aport.c_str(), bip.c_str(),
               baport.c_str());
  } else {
    conf_linef(conf, "authserver %s:%s", ip.c_str(), port.c_str());
    conf_linef(conf, "acctserver %s:%s", ip.c_str(), aport.c_str());
  }
  add(servers, ip + " " + key);
  if (backup) add(servers, bip + " " + bkey);
  return true;
}

// The session scripts: the session's interface is opened in the firewall,
// and the peer table and totals are kept by our programs, which get pppd's
// values as quoted arguments (and check them).
std::pair<std::string, std::string> pppoeserver_scripts() {
  const std::string svc = std::string(ROUTER_BINDIR) + "/service";
  const bool filter = nvram_match("filter", "on");
  const bool radius = nvram_matchi("pppoeradius_enabled", 1);
  std::string up = "#!/bin/sh\n";
  if (filter) up += "iptables -I INPUT -i \"$1\" -j ACCEPT\n";
  up += "iptables -I FORWARD -i \"$1\" -j ACCEPT\niptables -I FORWARD -o \"$1\" -j ACCEPT\n";
  up += svc + " addpppoeconnected main \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n";
  if (radius) up += kPppServerRateLimit;
  std::string down = "#!/bin/sh\n";
  down += svc + " delpppoeconnected main \"$PPPD_PID\" \"$PEERNAME\"\n";
  down += svc + " addpppoetime main \"$PEERNAME\" \"$CONNECT_TIME\" \"$BYTES_SENT\" \"$BYTES_RCVD\" +\n";
  down += "iptables -D FORWARD -i \"$1\" -j ACCEPT\niptables -D FORWARD -o \"$1\" -j ACCEPT\n";
  if (filter) down += "iptables -D INPUT -i \"$1\" -j ACCEPT\n";
  if (radius) down += "tc qdisc del root dev \"$1\"\ntc qdisc del dev \"$1\" ingress\n";
  return {up, down};
}

void write_pppoeserver_scripts() {
  auto [up, down] = pppoeserver_scripts();
  write_file_atomic(kIpUp, up, 0700);
  write_file_atomic(kIpDown, down, 0700);
  if (ppp_server_store_present()) make_private_dir("/jffs/etc", 0700);
  make_private_dir(kSavedDir, 0700);
  // The saved copy is only ever taken from the live table, so a live table
  // is never older: it is restored only when there is none (after a boot).
  // A start after the daemon died (its stop saved nothing) would otherwise
  // put back older totals over the sessions' newer ones.
  if (f_exists(kSavedDb) && !f_exists(kPeerDb)) copy_file_atomic(kSavedDb, kPeerDb, 0600);
}

}  // namespace

extern "C" void start_pppoeserver(void) {
  if (!nvram_default_match("pppoeserver_enabled", "1", "0")) return;
  nvram_default_get("pppoeradius_enabled", "0");
  const bool radius = !nvram_matchi("pppoeradius_enabled", 0);
  std::string iface = get("pppoeserver_interface");
  std::string local = iface == "br0" ? get("lan_ipaddr") : get((iface + "_ipaddr").c_str());
  std::string pool = get("pppoeserver_pool");
  std::string limit = get("pppoeserver_sessionlimit"), count = get("pppoeserver_clcount");
  if (!valid_ifname(iface) || !is_ipv4(local) || !is_ipv4(pool) || !is_number(limit, 0, 65535) ||
      !is_number(count, 1, 65535)) {
    ost_loginfo(kTag, "interface, its address, pool or limits not fit, server not started");
    return;
  }
  make_private_dir(kDir, 0700);
  ConfFile o{.tag = kTag};
  write_pppoeserver_options(o);
  if (!radius) {
    add(o, "chap-secrets /tmp/pppoeserver/chap-secrets");
    conf_write(pppoeserver_secrets(), kSecrets, 0600);
  } else {
    add(o, "login");
    add(o, "plugin radius.so");
    add(o, "plugin radattr.so");
    add(o, "radius-config-file /tmp/pppoeserver/radius/radiusclient.conf");
    make_private_dir(kRadiusDir, 0700);
    ConfFile conf{.tag = kTag}, servers{.tag = kTag};
    if (!radius_files(conf, servers)) return;
    conf_write(conf, kRadiusConf, 0600);
    conf_write(servers, kRadiusServers, 0600);
  }
  conf_write(o, kOptions, 0600);
  write_pppoeserver_scripts();
  start_pppmodules();
  log_eval_va("pppoe-server", "-k", "-I", iface.c_str(), "-L", local.c_str(), "-i", "-x",
              limit.c_str(), "-N", count.c_str(), "-R", pool.c_str(), "-X",
              "/var/run/pppoeserver.pid", "-O", kOptions, nullptr);
}

extern "C" void stop_pppoeserver(void) {
  if (!stop_process("pppoe-server", "daemon")) return;
  for (const char *f : {kConnected, kRadiusConf, kRadiusServers, kIpUp, kIpDown, kOptions})
    remove_file(f);
  if (ppp_server_store_present()) {
    make_private_dir("/jffs/etc", 0700);
    make_private_dir(kSavedDir, 0700);
    if (f_exists(kPeerDb)) copy_file_atomic(kPeerDb, kSavedDb, 0600);
  }
}

// addpppoeconnected PID IFACE ADDRESS PEER: one line of the peer table.
extern "C" int addpppoeconnected_main(int argc, char **argv) {
  if (argc < 5 || !is_number(argv[1], 1, 4194304) || !valid_ifname(argv[2]) ||
      !is_ipv4(argv[3]) || !peer_name_ok(argv[4])) {
    ost_loginfo(kTag, "connected peer without a fit pid, interface, address or name ignored");
    return kEinval;
  }
  int lock = lock_tables();
  std::string text = read_file(kConnected).value_or("");
  text += format("%s\t%s\t%s\t%s\n", argv[1], argv[2], argv[3], argv[4]);
  int rc = rewrite(kConnected, text) == 0 ? 0 : 1;
  release_file_lock(lock);
  return rc;
}

// delpppoeconnected PID PEER: the peer's line leaves the table (by its pid,
// exactly), its uptime lines (by its name, exactly).
extern "C" int delpppoeconnected_main(int argc, char **argv) {
  if (argc < 3 || !is_number(argv[1], 1, 4194304) || !peer_name_ok(argv[2])) {
    ost_loginfo(kTag, "disconnected peer without a fit pid or name ignored");
    return kEinval;
  }
  int lock = lock_tables();
  if (auto t = read_file(kConnected)) rewrite(kConnected, drop_lines(*t, 0, argv[1]));
  if (auto t = read_file(kUptime)) rewrite(kUptime, drop_lines(*t, SIZE_MAX, argv[2]));
  release_file_lock(lock);
  return 0;
}

// addpppoetime PEER SECONDS SENT RCVD [+]: the peer's totals line is
// replaced; with "+" the numbers are this session's and are added to the
// stored ones.
extern "C" int addpppoetime_main(int argc, char **argv) {
  if (argc < 5 || !peer_name_ok(argv[1])) {
    ost_loginfo(kTag, "session totals without a fit peer name ignored");
    return kEinval;
  }
  unsigned long long v[3];
  for (int i = 0; i < 3; i++) {
    auto n = parse_number(argv[2 + i], 0, 999999999999999LL);
    // pppd leaves a counter unset when it has none: 0.
    v[i] = n ? static_cast<unsigned long long>(*n) : 0;
  }
  int lock = lock_tables();
  std::string db = read_file(kPeerDb).value_or("");
  if (argc > 5 && std::string_view(argv[5]) == "+") {
    for (const auto &line : split_words(db, "\n")) {
      auto f = split_words(line, " \t");
      if (f.size() < 4 || f[3] != argv[1]) continue;
      for (int i = 0; i < 3; i++) {
        auto n = parse_number(f[i], 0, 999999999999999LL);
        if (n) v[i] += static_cast<unsigned long long>(*n);
      }
    }
  }
  db = drop_lines(db, 3, argv[1]);
  db += format("%llu\t\t%llu\t\t%llu\t\t%s\n", v[0], v[1], v[2], argv[1]);
  int rc = rewrite(kPeerDb, db) == 0 ? 0 : 1;
  release_file_lock(lock);
  return rc;
}

// ---- shared with the PPTP server ----

const char *const kPppServerRateLimit =
    "IN=`grep -i RP-Upstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
    "OUT=`grep -i RP-Downstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
    "if [ ! -z $IN ] && [ $IN -gt 0 ]\n"
    "then tc qdisc del dev $1 ingress\n"
    "\t tc qdisc add dev $1 handle ffff: ingress\n"
    "\t tc filter add dev $1 parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police "
    "rate \"$IN\"kbit burst \"$IN\"kbit drop flowid :1\n"
    "fi\n"
    "if [ ! -z $OUT ] && [ $OUT -gt 0 ]\n"
    "then\ttc qdisc del root dev $1\n"
    "\t tc qdisc add dev $1 root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\n"
    "fi\n";

bool ppp_server_store_present() {
  return (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) &&
          nvram_matchi("usb_automnt", 1) && nvram_match("usb_mntpoint", "jffs")) ||
         nvram_matchi("jffs_mounted", 1);
}
