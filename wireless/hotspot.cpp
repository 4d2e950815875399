// The hotspot gateway "chilli" in its two profiles: the administrator's own
// RADIUS servers (chilli.conf) or a hosted hotspot service (hotss.conf).
// Both get the two firewall scripts the daemon runs when its tunnel comes
// up and goes down. The hosted service's hosts, shared secret and the
// router's remote key are settings: nothing of them is built in, and a
// profile without what it needs is not started.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/checks.h"
#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "wireless/hotspot.h"

namespace {

// The value is copied into a string, so a caller can hold it across later writes to the settings.
std::string get(const char *key) { return nvram_safe_get(key); }
// own and hosted exclude each other, and with chilli_enable other than 1 both are false; the
// script builders then leave out the rules of the client interface.
bool own() { return nvram_matchi("chilli_enable", 1) && !nvram_matchi("hotss_enable", 1); }
bool hosted() { return nvram_matchi("chilli_enable", 1) && nvram_matchi("hotss_enable", 1); }
bool usable(const std::string &s) { return !s.empty() && s != "0.0.0.0"; }

// An operator or location identifier of the hosted service.
bool is_hotss_id(std::string_view s) {
  // The value goes unescaped into URLs and into radiusnasid, so the character set is kept to what
  // needs no quoting in either: "cafe-12" passes, "cafe 12" and "a&b" do not. The cast is needed
  // because isalnum is undefined for negative char values.
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  return true;
}
bool is_host(std::string_view s) { return is_domain(s) || is_ip(s); }
// A secret of one word of printable characters.
bool is_secret(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  // The space is refused because it separates words in the configuration. Bytes above 0x7f fail
  // whether char is signed or not: as negative values they are below the space, as positive ones
  // above the tilde.
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// The drop rule of the client interface: the clients of the interface may
// reach the router only from the daemon's own network.
void drop_line(ConfFile &f, const char *key, const char *op, const char *drop) {
  // op is "-D" or "-I" and key names the setting that holds the interface. br0 gets no rule and no
  // refusal; another name that fails is_ifname is refused, because the name is written into a
  // shell script.
  std::string ifname = get(key);
  if (ifname == "br0") return;
  if (!is_ifname(ifname)) {
    conf_refuse(f, key, ifname);
    return;
  }
  // $NET and $MASK stay as text here and are expanded by the shell when the daemon runs the
  // script. With eth1, "-I" and DROP the line reads: iptables -t filter -I INPUT -i eth1 ! -s
  // "$NET/$MASK" -j DROP.
  conf_linef(f, "iptables -t filter %s INPUT -i %s ! -s \"$NET/$MASK\" -j %s", op, ifname.c_str(), drop);
}

// The address translation of the client network towards the WAN.
void nat_line(ConfFile &f, const char *op) {
  // Without a WAN there is no interface or source address to name, so the rule falls back to
  // MASQUERADE, which takes the address of whichever interface the packet leaves by.
  if (nvram_match("wan_proto", "disabled")) {
    conf_linef(f, "iptables -t nat %s POSTROUTING -s \"$NET/$MASK\" -j MASQUERADE", op);
    return;
  }
  // Both values end up in a shell script, so one bad value drops the whole rule rather than
  // leaving half of it.
  std::string wanif = safe_get_wan_face(), addr = get_wan_ipaddr();
  if (!is_ifname(wanif) || !is_ipv4(addr)) {
    conf_refuse(f, "WAN interface and address", wanif + " " + addr);
    return;
  }
  conf_linef(f, "iptables -t nat %s POSTROUTING -o %s -s \"$NET/$MASK\" -j SNAT --to-source=%s", op, wanif.c_str(),
             addr.c_str());
}

// Three rules let the tunnel's traffic through: into the router, forwarded from the tunnel and
// forwarded to it. "$DEV" is expanded when the script runs, as the tunnel's name comes from the
// daemon.
void tunnel_accepts(ConfFile &f, const char *op, const char *accept) {
  conf_linef(f, "iptables %s INPUT -i \"$DEV\" -j %s", op, accept);
  conf_linef(f, "iptables %s FORWARD -i \"$DEV\" -j %s", op, accept);
  conf_linef(f, "iptables %s FORWARD -o \"$DEV\" -j %s", op, accept);
}

// "dns1"/"dns2" from the first two words of a list; false when the list
// is not usable.
bool dns_words(ConfFile &f, const char *key) {
  // The result tells whether the list was set, not whether a line was written; callers use it to
  // decide if they go on to the next source.
  std::string list = get(key);
  if (!usable(list)) return false;
  int n = 0;
  for (const auto &w : split_words(list, " ")) {
    if (n == 2) break;
    // The number goes up for good words alone, so a refused word leaves no gap: a good address, a
    // bad word and a good address give dns1 and dns2. The loop stops once two lines are written.
    if (is_ip(w))
      conf_linef(f, "dns%d %s", ++n, w.c_str());
    else
      conf_refuse(f, key, w);
  }
  return true;
}

// An unset value is passed over silently, while one that is set but is not an IP address is
// refused.
void dns_line(ConfFile &f, int n, const char *key) {
  std::string v = get(key);
  if (!usable(v)) return;
  if (is_ip(v))
    conf_linef(f, "dns%d %s", n, v.c_str());
  else
    conf_refuse(f, key, v);
}

// Writes one directive line per word of the list. A word longer than max is skipped without a log
// line, and the words after it still count.
void word_lines(ConfFile &f, const char *directive, const char *key, size_t max) {
  for (const auto &w : split_words(get(key), " ")) {
    if (w.size() <= max) conf_pair(f, directive, w, " ");
  }
}

// The hooks live on the persistent storage, so they are named in the configuration only when it is
// there; start_chilli creates them as stubs if they do not exist.
void hook_lines(ConfFile &f, bool persistent) {
  if (!persistent) return;
  conf_line(f, "conup /jffs/etc/chilli/con-up.sh");
  conf_line(f, "condown /jffs/etc/chilli/con-down.sh");
}

// A custom login host replaces the service's own. hotss_missing picks the key it reports by the
// same test, so the two must be changed together.
std::string login_host() { return nvram_empty("hotss_customuam") ? get("hotss_uamhost") : get("hotss_customuam"); }

// The hosted service's registration of the router, once per remote key: a
// fetch of the registration address with the checked values as separate
// words of a command (the MAC address with hyphens for colons).
void register_hotspot() {
  const std::string key = get("hotss_remotekey");
  // hotss_registered holds the remote key of the last registration, so a new key leads to a new
  // registration and an unchanged one returns here.
  if (get("hotss_registered") == key) return;
  std::string mac = get("wl0_hwaddr");
  if (!is_mac(mac)) {
    ost_loginfo("chilli", "wl0_hwaddr refused (not a MAC address), no registration: %s", log_safe(mac).c_str());
    return;
  }
  for (char &c : mac)
    if (c == ':') c = '-';
  // Nothing is escaped here. The call relies on start_chilli having passed hotss_missing first,
  // which limits host, identifiers and key to characters that need no escaping in a URL.
  std::string url = format("http://%s/up.php?mac=%s&operator=%s&location=%s&remotekey=%s", get("hotss_uphost").c_str(),
                           mac.c_str(), get("hotss_operatorid").c_str(), get("hotss_locationid").c_str(), key.c_str());
  eval_va("/usr/bin/wget", url.c_str(), nullptr);
  nvram_set("hotss_registered", key.c_str());
  nvram_async_commit();
}

}  // namespace

HotspotTargets hotspot_targets() {
  // With logging off the level counts as 0 and gives DROP and ACCEPT. Level 1 gives logdrop and
  // ACCEPT, level 2 and above logdrop and logaccept. The targets are string literals, so the
  // pointers stay valid for any caller.
  int level = nvram_matchi("log_enable", 1) ? nvram_geti("log_level") : 0;
  return {level < 1 ? "DROP" : "logdrop", level >= 2 ? "logaccept" : "ACCEPT"};
}

ConfFile build_chilli_ip_up(bool) {
  ConfFile f;
  f.tag = "chilli";
  const HotspotTargets t = hotspot_targets();
  conf_line(f, "#!/bin/sh");
  // Each rule is deleted before it is inserted, so running the script again does not pile up
  // duplicates. On the first run the delete finds nothing and fails, which does not stop the
  // script, as it is not run with "-e".
  tunnel_accepts(f, "-D", t.accept);
  tunnel_accepts(f, "-I", t.accept);
  const char *client_key = own() ? "chilli_interface" : hosted() ? "hotss_interface" : nullptr;
  if (client_key) {
    drop_line(f, client_key, "-D", t.drop);
    drop_line(f, client_key, "-I", t.drop);
  }
  nat_line(f, "-D");
  nat_line(f, "-I");
  if (client_key) {
    std::string ifname = get(client_key);
    // Turns on the kernel's reverse path filter for the client interface. A bad name is skipped
    // silently because drop_line has already refused it; br0, which gets no drop rule, does get
    // this line.
    if (is_ifname(ifname)) conf_linef(f, "echo 1 > /proc/sys/net/ipv4/conf/%s/rp_filter", ifname.c_str());
  }
  return f;
}

ConfFile build_chilli_ip_down() {
  ConfFile f;
  f.tag = "chilli";
  const HotspotTargets t = hotspot_targets();
  conf_line(f, "#!/bin/sh");
  // iptables deletes a rule by its full specification, so these lines must match those of ip-up.sh
  // word for word, targets included. start_chilli builds both scripts in one go from the same
  // settings.
  tunnel_accepts(f, "-D", t.accept);
  // The drop rule of ip-up.sh, under the same condition, so that it goes
  // with the tunnel.
  const char *client_key = own() ? "chilli_interface" : hosted() ? "hotss_interface" : nullptr;
  if (client_key) drop_line(f, client_key, "-D", t.drop);
  nat_line(f, "-D");
  return f;
}

ConfFile build_chilli_users() {
  ConfFile f;
  f.tag = "chilli";
  for (const auto &w : split_words(get("fon_userlist"), " ")) {
    if (w.size() > 128) continue;
    // The split is at the first equals sign, so a password may contain more of them: "ann=a=b"
    // becomes "ann:a=b". A word with no sign, an empty name or an empty password is skipped.
    size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == w.size()) continue;
    conf_linef(f, "%s:%s", w.substr(0, eq).c_str(), w.substr(eq + 1).c_str());
  }
  return f;
}

ConfFile build_chilli_conf(bool persistent) {
  ConfFile f;
  f.tag = "chilli";
  conf_linef(f, "ipup %s", kChilliUp);
  conf_linef(f, "ipdown %s", kChilliDown);
  conf_pair(f, "radiusserver1", get("chilli_radius"), " ");
  conf_pair(f, "radiusserver2", get("chilli_backup"), " ");
  conf_pair(f, "radiussecret", get("chilli_pass"), " ");
  if (is_ifname(get("chilli_interface")))
    conf_linef(f, "dhcpif %s", get("chilli_interface").c_str());
  else
    conf_refuse(f, "chilli_interface", get("chilli_interface"));
  conf_pair(f, "uamserver", get("chilli_url"), " ");
  hook_lines(f, persistent);
  // The file named here is written by start_chilli before this configuration, and from the same
  // setting.
  if (!nvram_empty("fon_userlist")) conf_linef(f, "localusers %s", kChilliUsers);
  // The administrator's own server comes first, with sv_localdns as the second. Otherwise
  // wan_get_dns is tried, then wan_dns, and sv_localdns with altdns1 last. dns_words writes its
  // lines while it is being tested, so the short circuit keeps a second list from adding another
  // dns1.
  if (usable(get("chilli_dns1"))) {
    dns_line(f, 1, "chilli_dns1");
    dns_line(f, 2, "sv_localdns");
  } else if (!dns_words(f, "wan_get_dns") && !dns_words(f, "wan_dns")) {
    dns_line(f, 1, "sv_localdns");
    dns_line(f, 2, "altdns1");
  }
  if (!nvram_empty("chilli_uamsecret")) conf_pair(f, "uamsecret", get("chilli_uamsecret"), " ");
  if (!nvram_matchi("chilli_uamanydns", 0)) conf_line(f, "uamanydns");
  if (!nvram_empty("chilli_uamallowed")) conf_pair(f, "uamallowed", get("chilli_uamallowed"), " ");
  word_lines(f, "uamdomain", "chilli_uamdomain", kConfTextMax);
  if (!nvram_empty("chilli_net")) conf_pair(f, "net", get("chilli_net"), " ");
  // start_chilli does not start this profile with macauth on and chilli_macpasswd empty, so the
  // password line has a value.
  if (nvram_matchi("chilli_macauth", 1)) {
    conf_line(f, "macauth");
    conf_pair(f, "macpasswd", get("chilli_macpasswd"), " ");
  }
  if (nvram_matchi("chilli_802.1Xauth", 1)) conf_line(f, "eapolenable");
  if (!nvram_empty("chilli_radiusnasid")) conf_pair(f, "radiusnasid", get("chilli_radiusnasid"), " ");
  // The administrator's text as it stands, without carriage returns and
  // without a line feed added; a line with another control byte is left out.
  std::string extra;
  for (char c : get("chilli_additional"))
    if (c != '\r') extra += c;
  size_t start = 0;
  // A text of "a\r\nb" comes out as "a\nb", with no line feed after b. If the text ends in a line
  // feed, start reaches the size and the loop ends without an extra empty line. A refused line
  // takes its line feed with it.
  while (start < extra.size()) {
    size_t nl = extra.find('\n', start);
    std::string line = extra.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!is_conf_text(line))
      conf_refuse(f, "chilli_additional line", line);
    else
      f.text += line + (nl == std::string::npos ? "" : "\n");
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return f;
}

std::string hotss_missing() {
  // The order of the table decides which key is reported when several are bad. The remote key must
  // be exactly 12 decimal digits.
  struct Need {
    const char *key;
    bool ok;
  } needs[] = {
      {"hotss_secret", is_secret(get("hotss_secret"))},
      {"hotss_radius1", is_host(get("hotss_radius1"))},
      {"hotss_radius2", is_host(get("hotss_radius2"))},
      {nvram_empty("hotss_customuam") ? "hotss_uamhost" : "hotss_customuam", is_host(login_host())},
      {"hotss_domain", is_domain(get("hotss_domain"))},
      {"hotss_uphost", is_host(get("hotss_uphost"))},
      {"hotss_operatorid", is_hotss_id(get("hotss_operatorid"))},
      {"hotss_locationid", is_hotss_id(get("hotss_locationid"))},
      {"hotss_remotekey", get("hotss_remotekey").size() == 12 && is_decimal(get("hotss_remotekey"), 12)},
  };
  for (const auto &n : needs)
    if (!n.ok) return n.key;
  // An empty protocol is accepted because build_hotss_conf then uses https.
  std::string proto = get("hotss_customuamproto");
  if (!proto.empty() && proto != "https" && proto != "http") return "hotss_customuamproto";
  return "";
}

ConfFile build_hotss_conf(bool persistent) {
  ConfFile f;
  f.tag = "chilli";
  // Host, identifiers and protocol are put into lines below without another check, so
  // hotss_missing must have returned "" before this is called.
  const std::string secret = get("hotss_secret"), host = login_host(), op = get("hotss_operatorid"),
                    loc = get("hotss_locationid");
  const std::string proto = nvram_empty("hotss_customuamproto") ? "https" : get("hotss_customuamproto");
  hook_lines(f, persistent);
  conf_linef(f, "ipup %s", kChilliUp);
  conf_linef(f, "ipdown %s", kChilliDown);
  conf_pair(f, "radiusserver1", get("hotss_radius1"), " ");
  conf_pair(f, "radiusserver2", get("hotss_radius2"), " ");
  conf_pair(f, "radiussecret", secret, " ");
  if (is_ifname(get("hotss_interface")))
    conf_linef(f, "dhcpif %s", get("hotss_interface").c_str());
  else
    conf_refuse(f, "hotss_interface", get("hotss_interface"));
  if (!nvram_empty("hotss_net")) conf_pair(f, "net", get("hotss_net"), " ");
  conf_linef(f, "uamserver %s://%s/customer/hotspotlogin.php", proto.c_str(), host.c_str());
  // Unlike in the own-server profile, altdns1 is used only along with a usable sv_localdns;
  // without one no dns line is written here.
  if (!dns_words(f, "wan_get_dns") && !dns_words(f, "wan_dns") && usable(get("sv_localdns"))) {
    dns_line(f, 1, "sv_localdns");
    dns_line(f, 2, "altdns1");
  }
  conf_pair(f, "uamsecret", secret, " ");
  conf_line(f, "uamanydns");
  // Operator "op7" and location "bar" give the NAS identifier "op7_bar".
  conf_linef(f, "radiusnasid %s_%s", op.c_str(), loc.c_str());
  if (!nvram_matchi("hotss_loginonsplash", 1))
    conf_linef(f, "uamhomepage %s://%s/customer/index.php?operator=%s&location=%s%s", proto.c_str(), host.c_str(),
               op.c_str(), loc.c_str(), nvram_matchi("hotss_customsplash", 1) ? "&forward=1" : "");
  conf_line(f, "coaport 3799");
  conf_line(f, "coanoipcheck");
  conf_pair(f, "domain", get("hotss_domain"), " ");
  if (nvram_matchi("hotss_uamenable", 1)) {
    if (!nvram_empty("hotss_uamallowed")) conf_pair(f, "uamallowed", get("hotss_uamallowed"), " ");
    word_lines(f, "uamdomain", "hotss_uamdomain", 64);
  }
  // The walled garden of the service's payment pages.
  if (!nvram_empty("hotss_payhost")) conf_pair(f, "uamallowed", get("hotss_payhost") + "," + host, " ");
  word_lines(f, "uamallowed", "hotss_payallowed", kConfTextMax);
  word_lines(f, "uamdomain", "hotss_paydomains", 64);
  conf_line(f, "interval 300");
  return f;
}

extern "C" {

void start_chilli(void) {
  // chilli_def_enable at "0" is the mark left below when the hosted profile switched chilli_enable
  // on by itself. Once that profile is off, the switch is taken back here; otherwise the gateway
  // would go on with the own-server profile.
  if (nvram_matchi("chilli_enable", 1) && nvram_match("chilli_def_enable", "0") && !nvram_matchi("hotss_enable", 1)) {
    nvram_unset("chilli_def_enable");
    nvram_set("chilli_enable", "0");
    stop_chilli();
    return;
  }
  if (!nvram_matchi("chilli_enable", 1) && !nvram_matchi("hotss_enable", 1)) {
    nvram_unset("chilli_def_enable");
    stop_chilli();
    return;
  }
  const bool hosted_profile = nvram_matchi("hotss_enable", 1);
  // No built-in secret or key: a profile without its own is not started.
  std::string missing = hosted_profile ? hotss_missing() : "";
  if (!hosted_profile && nvram_matchi("chilli_macauth", 1) && nvram_empty("chilli_macpasswd"))
    missing = "chilli_macpasswd";
  // The log line names the key and not its value, so a secret does not reach the log. stop_chilli
  // also ends a gateway still running from earlier settings.
  if (!missing.empty()) {
    ost_loginfo("chilli", "%s is not set or not usable: hotspot gateway not started", missing.c_str());
    stop_chilli();
    return;
  }
  insmod("tun");
  const bool persistent = (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) &&
                           nvram_matchi("usb_automnt", 1) && nvram_match("usb_mntpoint", "jffs")) ||
                          nvram_matchi("jffs_mounted", 1);
  // Both keys need a value before the builders below run, since they read the client interface
  // from them.
  for (const char *key : {"chilli_interface", "hotss_interface"})
    if (nvram_empty(key)) nvram_set(key, get_wdev().c_str());
  make_dirs(kChilliDir, 0700);
  // The steps form a chain: the down script is tried after the up script was written, and the
  // hooks after both. A failure is printed and ends the chain, but the start goes on with the
  // configuration.
  if (conf_write(build_chilli_ip_up(persistent), kChilliUp, 0700) != 0) {
    perror(kChilliUp);
  } else if (conf_write(build_chilli_ip_down(), kChilliDown, 0700) != 0) {
    perror(kChilliDown);
  } else if (persistent) {
    make_dirs("/jffs/etc/chilli", 0700);
    for (const char *script : {"/jffs/etc/chilli/con-up.sh", "/jffs/etc/chilli/con-down.sh"}) {
      // An existing hook is kept, so the administrator's commands in it survive a restart.
      if (f_exists(script)) continue;
      if (write_file_atomic(script, "#!/bin/sh\n", 0700) != 0) break;
    }
  }
  if (hosted_profile) {
    stop_cron();
    // The mark is set only if the profile turns chilli_enable on itself; a gateway that was
    // already enabled stays enabled when the hosted service is switched off.
    if (!nvram_matchi("chilli_enable", 1)) {
      nvram_set("chilli_enable", "1");
      nvram_set("chilli_def_enable", "0");
    }
    // Done once: the network name is made from domain, operator and location, as in
    // "example-op7_bar", and a name set later by the administrator is not overwritten.
    if (!nvram_matchi("hotss_preconfig", 1)) {
      nvram_set("hotss_preconfig", "1");
      std::string ssid = get("hotss_domain") + "-" + get("hotss_operatorid") + "_" + get("hotss_locationid");
      nvram_set("wl0_ssid", ssid.substr(0, 127).c_str());
    }
    register_hotspot();
    nvram_default_get("hotss_customuamproto", "https");
    if (conf_write(build_hotss_conf(persistent), kHotssConf, 0600) != 0) perror(kHotssConf);
    start_cron();
  } else {
    nvram_unset("chilli_def_enable");
    // The users file comes first because chilli.conf refers to it; if it cannot be written, the
    // configuration is not rewritten either.
    if (conf_write(build_chilli_users(), kChilliUsers, 0600) != 0) {
      perror(kChilliUsers);
    } else {
      if (conf_write(build_chilli_conf(persistent), kChilliConf, 0600) != 0) perror(kChilliConf);
      std::string extra = get("chilli_additional");
      // build_chilli_conf already leaves carriage returns out of the file; this cleans the stored
      // setting too, and commits only if there was something to remove.
      if (extra.find('\r') != std::string::npos) {
        std::string clean;
        for (char c : extra)
          if (c != '\r') clean += c;
        nvram_set("chilli_additional", clean.c_str());
        nvram_async_commit();
      }
    }
  }
  // A running daemon is told to read its configuration again and keeps its process, so the launch
  // below is for the case where none runs.
  if (pidof("chilli") > 0) {
    killall("chilli", SIGHUP);
    ost_loginfo("chilli", "config reloaded");
    return;
  }
  setenv("CHILLISTATEDIR", "/var/run/chilli1", 1);
  make_dirs("/var/run/chilli1", 0700);
  const char *conf = f_exists(kHotssConf) ? kHotssConf : kChilliConf;
  int status = eval_va("chilli", "--statedir=/var/run/chilli1", "--pidfile=/var/run/chilli1/chilli.pid", "-c", conf,
                       nullptr);
  ost_logstart("chillispot", status);
  // This compares pointers, not text, which works because conf was assigned from one of the two
  // constants.
  if (conf == kHotssConf) ost_logstart("hotss", 0);
}

}  // extern "C"
