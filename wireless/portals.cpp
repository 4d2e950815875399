// The captive portals: wifidog (an outside authentication server; its
// start also opens the way to that server through the forwarding chain)
// and nodogsplash (a local splash page). Each start rewrites its file whole
// from the settings and starts the daemon.
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "wireless/hotspot.h"

namespace {

std::string get(const char *key) { return nvram_safe_get(key); }

// "DIRECTIVE VALUE" with the value as stored, also when empty.
void pair(ConfFile &f, const char *directive, const std::string &value) { conf_pair(f, directive, value, " "); }
// The splash file separates with tabs, which the builder's line check
// refuses: our own fixed text goes in as it stands, a value only once it
// passes the check.
void own_line(ConfFile &f, std::string_view line) {
  // Appends straight to the text, past the builder's check, and adds the newline here, so callers
  // pass a line without one. Anything taken from a setting has to be checked before it reaches
  // this point.
  f.text.append(line);
  f.text.push_back('\n');
}
// A value that fails the check drops its whole directive; the lines before and after it are still
// written.
void tab_pair(ConfFile &f, const char *directive, const std::string &value) {
  if (conf_value_ok(f, directive, value)) own_line(f, std::string(directive) + "\t" + value);
}

// Writes a complete block, closing brace included. Nothing is checked here, so name and rules must
// be fixed text, and each rule brings its own indentation.
void rule_set(ConfFile &f, const char *name, std::initializer_list<const char *> rules) {
  own_line(f, format("FirewallRuleSet %s {", name));
  for (const char *r : rules) own_line(f, r);
  own_line(f, "}");
}

struct SplashDefault {
  const char *key, *value;
};
// Constants only: the interface's default depends on another setting, so seed_splashd_defaults
// handles it apart from this table.
constexpr SplashDefault kSplashDefaults[] = {
    {"ND_GatewayAddr", "0.0.0.0"},  {"ND_StatusPage", "status.html"}, {"ND_SplashPage", "splash.html"},
    {"ND_GatewayPort", "2050"},     {"ND_MaxClients", "250"},         {"ND_PreAuthIdleTimeout", "30"},
    {"ND_LoginTimeout", "120"},     {"ND_CheckInterval", "600"},      {"ND_dl", "0"},
    {"ND_ul", "0"}};

}  // namespace

ConfFile build_wifidog_conf() {
  ConfFile f;
  f.tag = "wifidog";
  pair(f, "GatewayID", nvram_empty("wd_gwid") ? get("router_name") : get("wd_gwid"));
  // With the WAN disabled there is no WAN interface to ask for, so the outer interface comes from
  // its own setting.
  pair(f, "ExternalInterface", nvram_match("wan_proto", "disabled") ? get("wd_extiface") : safe_get_wan_face());
  pair(f, "GatewayInterface", get("wd_iface"));
  pair(f, "GatewayPort", get("wd_gwport"));
  pair(f, "HTTPDMaxConn", get("wd_httpdcon"));
  pair(f, "HTTPDName", get("wd_httpdname"));
  pair(f, "CheckInterval", get("wd_interval"));
  pair(f, "ClientTimeout", get("wd_timeout"));
  pair(f, "TrustedMACList", get("wd_maclist"));
  // Left out when unset, because pair would otherwise write the directive with an empty value.
  if (!nvram_empty("wd_messagefile")) pair(f, "HtmlMessageFile", get("wd_messagefile"));
  // The lines from here to the closing brace describe the server and must stay inside the block.
  conf_line(f, "AuthServer {");
  pair(f, "Hostname", get("wd_hostname"));
  pair(f, "SSLAvailable", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
  pair(f, "SSLPort", get("wd_sslport"));
  pair(f, "HTTPPort", get("wd_httpport"));
  if (nvram_matchi("wd_auth", 1)) {
    if (!nvram_empty("wd_realm")) pair(f, "HTTPDRealm", get("wd_realm"));
    pair(f, "HTTPDUserName", get("wd_username"));
    pair(f, "HTTPDPassword", get("wd_password"));
  }
  pair(f, "Path", get("wd_path"));
  conf_line(f, "}");
  // Stored rules replace the four built-in sets as a whole and are not merged with them: text that
  // defines one set leaves the other three out of the file.
  if (!nvram_empty("wd_config")) {
    // The administrator's rule sets as they stand; a web form's line
    // ending "\r\n" counts as a newline.
    for (std::string line : split_words(get("wd_config"), "\n")) {
      // The text "a\r\n\r\nb" splits into "a\r", "\r" and "b"; stripping turns the middle one into
      // an empty line, which the next test drops.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) conf_line(f, line);
    }
  } else {
    rule_set(f, "validating-users", {"FirewallRule allow to 0.0.0.0/0"});
    rule_set(f, "known-users", {"FirewallRule allow to 0.0.0.0/0"});
    // DNS (53) and DHCP (67) stay open so that a client that has not logged in can still get an
    // address and resolve names.
    rule_set(f, "unknown-users", {"FirewallRule allow udp port 53", "FirewallRule allow tcp port 53",
                                  "FirewallRule allow udp port 67", "FirewallRule allow tcp port 67"});
    rule_set(f, "locked-users", {"FirewallRule block to 0.0.0.0/0"});
  }
  return f;
}

// Has to run before build_splashd_conf, which reads the settings without defaults. Only unset
// settings are filled, so the interface taken from lan_ifname is stored once and does not follow
// later changes of lan_ifname.
void seed_splashd_defaults() {
  nvram_default_get("ND_ifname", nvram_safe_get("lan_ifname"));
  for (const auto &d : kSplashDefaults) nvram_default_get(d.key, d.value);
}

ConfFile build_splashd_conf() {
  ConfFile f;
  f.tag = "nodogsplash";
  conf_line(f, "#");
  tab_pair(f, "GatewayInterface", get("ND_ifname"));
  rule_set(f, "authenticated-users", {"\tFirewallRule allow all"});
  // Written line by line instead of through rule_set, since the number of rules depends on the
  // ports configured.
  own_line(f, "FirewallRuleSet preauthenticated-users {");
  own_line(f, "\tFirewallRule allow udp port 53");
  own_line(f, "\tFirewallRule allow tcp port 53");
  // Each port is opened for both protocols: "80 443" gives four rules, tcp and udp for 80, then
  // for 443. A word that is not a port is refused by itself and the rest still count.
  for (const auto &port : split_words(get("ND_ExcludePorts"), " ")) {
    if (!is_port(port)) {
      conf_refuse(f, "ND_ExcludePorts", port);
      continue;
    }
    own_line(f, "\tFirewallRule allow tcp port " + port);
    own_line(f, "\tFirewallRule allow udp port " + port);
  }
  own_line(f, "}");
  rule_set(f, "users-to-router",
           {"\tFirewallRule allow udp port 53", "\tFirewallRule allow tcp port 53", "\tFirewallRule allow udp port 67",
            "\tFirewallRule allow tcp port 22", "\tFirewallRule allow tcp port 80", "\tFirewallRule allow tcp port 443"});
  tab_pair(f, "GatewayName", get("ND_GatewayName"));
  if (!nvram_match("ND_GatewayAddr", "0.0.0.0")) tab_pair(f, "GatewayAddress", get("ND_GatewayAddr"));
  std::string range = get("ND_GatewayIPRange"), mask = get("ND_GatewayIPRange_mask");
  if (!range.empty() && range != "0.0.0.0" && !mask.empty()) tab_pair(f, "GatewayIPRange", (range + "/" + mask).substr(0, 63));
  tab_pair(f, "WebRoot", get("ND_DocumentRoot"));
  tab_pair(f, "StatusPage", get("ND_StatusPage"));
  tab_pair(f, "SplashPage", get("ND_SplashPage"));
  // A stored home page has no effect by itself; the redirect switch must be "1" as well.
  if (!nvram_empty("ND_HomePage") && nvram_match("ND_ForcedRedirect", "1")) tab_pair(f, "RedirectURL", get("ND_HomePage"));
  tab_pair(f, "GatewayPort", get("ND_GatewayPort"));
  tab_pair(f, "MaxClients", get("ND_MaxClients"));
  tab_pair(f, "PreAuthIdleTimeout", get("ND_PreAuthIdleTimeout"));
  // The login timeout setting feeds the idle limit of authenticated clients, seeded with 120,
  // while clients not yet authenticated have their own, seeded with 30.
  tab_pair(f, "AuthIdleTimeout", get("ND_LoginTimeout"));
  tab_pair(f, "CheckInterval", get("ND_CheckInterval"));
  conf_line(f, "TrafficControl yes");
  tab_pair(f, "DownloadLimit", get("ND_dl"));
  tab_pair(f, "UploadLimit", get("ND_ul"));
  if (!nvram_empty("ND_MACWhiteList")) tab_pair(f, "AllowedMACList", get("ND_MACWhiteList"));
  return f;
}

extern "C" {

void start_wifidog(void) {
  if (!nvram_matchi("wd_enable", 1)) return;
  insmod("ipt_mark ipt_mac xt_mark xt_mac");
  make_dirs("/tmp/wifidog", 0744);
  // The file holds the authentication server's password: owner only.
  if (conf_write(build_wifidog_conf(), kWifidogConf, 0600) != 0) return;
  // Reached only once the file has been written, so the daemon is not started on a failed write.
  log_eval_va("wifidog", "-c", kWifidogConf, nullptr);
  // Exactly one rule, first in the chain, towards the authentication server.
  std::string iface = get("wd_iface"), host = get("wd_hostname");
  // Both values become iptables arguments, so their form is checked first. The daemon has already
  // been started by now; a refusal skips only the forwarding rule.
  if (!is_ifname(iface) || !(is_domain(host) || is_ipv4(host))) {
    ost_loginfo("wifidog", "authentication server path not opened (interface or host refused): %s %s",
                log_safe(iface).c_str(), log_safe(host).c_str());
    return;
  }
  // Deleting before inserting keeps repeated starts with the same interface and host from piling
  // up copies. On a first start there is nothing to delete, and the result is ignored.
  eval_va("iptables", "-D", "FORWARD", "-i", iface.c_str(), "-d", host.c_str(), "-j", "ACCEPT", nullptr);
  eval_va("iptables", "-I", "FORWARD", "-i", iface.c_str(), "-d", host.c_str(), "-j", "ACCEPT", nullptr);
}

void start_splashd(void) {
  if (!nvram_matchi("ND_enable", 1)) return;
  insmod("ifb ipt_mark ipt_mac xt_mark xt_mac");
  // Must come before the file is built, so that unset settings appear in it with their defaults.
  seed_splashd_defaults();
  if (conf_write(build_splashd_conf(), kSplashConf, 0644) != 0) perror(kSplashConf);
  eval_va("nodogsplash", "-c", kSplashConf, nullptr);
  ost_loginfo("nodogsplash", "nocatsplash daemon successfully started");
}

}  // extern "C"
