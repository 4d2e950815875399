// The PPP daemon's files under /tmp/ppp: option file, secrets, hook links,
// and the demand-link wait shared by the PPP protocols.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/wan.h"
#include "platform/nvram.h"
#include "platform/private_dir.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kPppDir = "/tmp/ppp";

// pppd's option parser unescapes '\\' inside and outside quotes, so a value
// survives as one word when '\\' and the quote character are escaped.
std::string quote_with(std::string_view value, char q) {
  std::string out(1, q);
  for (char c : value) {
    // With a single quote as q, a'b\c becomes 'a\'b\\c'. The other kind of quote passes through
    // unchanged.
    if (c == '\\' || c == q) out += '\\';
    out += c;
  }
  out += q;
  return out;
}

// Empty or non-numeric text counts as 0, so it is not positive.
bool positive(const char *key) { return atoi(nvram_safe_get(key)) > 0; }

void add(ConfFile &out, std::string_view line) { conf_line(out, line); }

}  // namespace

std::string event_program_path() { return ROUTER_BINDIR "/rc"; }

bool ppp_value_ok(std::string_view value) { return is_conf_text(value); }

// Single quotes serve the option file, double quotes the secrets files.
std::string ppp_quote(std::string_view value) { return quote_with(value, '\''); }
std::string ppp_secret_quote(std::string_view value) { return quote_with(value, '"'); }

// The accepted value is written to the option file unquoted, so a word outside these lists could
// become some other pppd option. "mppe required,no40" passes, "mppe debug" does not, and an empty
// value is refused.
bool ppp_mppe_ok(std::string_view value) {
  static const char *const kWords[] = {
      "require-mppe",  "require-mppe-40", "require-mppe-128", "nomppe",  "nomppe-40",
      "nomppe-128",    "nomppe-stateful", "mppe-stateful",    "+mppe",   "+mppe-40",
      "+mppe-128",     "-mppe",           "-mppe-40",         "-mppe-128"};
  // The "mppe" option with its comma-separated flags.
  static const char *const kFlags[] = {"required", "stateless", "stateful", "no40", "no56",
                                       "no128"};
  auto in = [](std::string_view w, const char *const *set, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (w == set[i]) return true;
    return false;
  };
  if (!ppp_value_ok(value)) return false;
  auto words = split_words(value, " ");
  if (words.empty()) return false;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string &w = words[i];
    if (in(w, kWords, std::size(kWords))) continue;
    if (w == "mppe") {
      // A bare "mppe" may be followed by another option word, which the next round then judges by
      // itself. Anything else after it must be a flag list.
      if (i + 1 < words.size() && !in(words[i + 1], kWords, std::size(kWords)) &&
          words[i + 1] != "mppe") {
        for (const auto &f : split_words(words[i + 1], ","))
          if (!in(f, kFlags, std::size(kFlags))) return false;
        // Steps over the flag word just checked, which would fail as an option word.
        i++;
      }
      continue;
    }
    return false;
  }
  return true;
}

std::string ppp_credential(const char *key) {
  std::string v = nvram_safe_get(key);
  if (v.size() > 79) v.resize(79);
  return v;
}

// For links other than PPPoE the two pppoe settings are replaced by empty text, so their stored
// content plays no part. The log names the setting but not its value, which keeps the password out
// of it.
bool ppp_settings_ok(const std::string &user, const std::string &pass, bool pppoe) {
  struct {
    const char *what;
    std::string value;
  } const checks[] = {{"ppp_username", user},
                      {"ppp_passwd", pass},
                      {"pppoe_service", pppoe ? nvram_safe_get("pppoe_service") : ""},
                      {"pppoe_host_uniq", pppoe ? nvram_safe_get("pppoe_host_uniq") : ""}};
  for (const auto &c : checks) {
    if (!ppp_value_ok(c.value)) {
      ost_loginfo("pppd", "%s holds a newline or control character, PPP not started", c.what);
      return false;
    }
  }
  return true;
}

int make_ppp_dir() { return make_private_dir(kPppDir, 0700); }

void link_ppp_hooks() {
  make_symlink(event_program_path(), "/tmp/ppp/ip-up");
  make_symlink(event_program_path(), "/tmp/ppp/ip-down");
}

int write_ppp_file(const std::string &path, const ConfFile &file) {
  // Owner-only access, because the files written here can hold the password in plain text.
  return conf_write(file, path, 0600);
}

int write_ppp_secrets(const std::string &user, const std::string &pass) {
  ConfFile secrets{.tag = "pppd"};
  // The fields are client, server, secret and allowed addresses; the stars accept any server and
  // any address. Both files get the same line, so the provider may ask for PAP or CHAP.
  add(secrets, ppp_secret_quote(user) + " * " + ppp_secret_quote(pass) + " *");
  for (const char *path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    if (write_ppp_file(path, secrets) != 0) {
      perror(path);
      return -1;
    }
  }
  return 0;
}

ConfFile pppoe_options(const std::string &nic, const std::string &user, const std::string &pass,
                       bool dual) {
  // A dual link is never dialled on demand, even with ppp_demand set.
  bool demand = !dual && nvram_matchi("ppp_demand", 1);
  // Minutes to seconds: a setting of 5 gives idle 300 and, further down, an echo interval of 600.
  int idle = atoi(nvram_safe_get("ppp_idletime")) * 60;
  ConfFile o{.tag = "pppd"};
  if (demand) add(o, "connect true");
  // The plug-in has to be loaded before its own options, since pppd does not know them until then.
  add(o, "plugin /usr/lib/rp-pppoe.so");
  // The plug-in's own options, on a line of their own.
  std::string svc = nvram_safe_get("pppoe_service");
  std::string uniq = nvram_safe_get("pppoe_host_uniq");
  std::string plugin_opts;
  if (!svc.empty()) plugin_opts += " rp_pppoe_service " + ppp_quote(svc);
  if (!uniq.empty()) plugin_opts += " host-uniq " + ppp_quote(uniq);
  add(o, plugin_opts);
  add(o, "nic-" + nic);
  if (nvram_matchi("ppp_compression", 1)) {
    add(o, "mppc");
  } else {
    add(o, "noccp");
    add(o, "nomppc");
  }
  for (const char *l : {"noipdefault", "noauth", "defaultroute", "noaccomp", "nobsdcomp",
                        "nodeflate", "nopcomp"})
    add(o, l);
  std::string mppe = nvram_safe_get("ppp_mppe");
  if (!mppe.empty() && !ppp_mppe_ok(mppe)) {
    ost_loginfo("pppd", "ppp_mppe holds words that are no MPPE options, ignored");
    mppe.clear();
  }
  // An empty or rejected setting turns MPPE off instead of stopping the connection.
  add(o, mppe.empty() ? "nomppe" : mppe);
  if (nvram_matchi("ppp_mlppp", 1)) add(o, "mp");
  add(o, "usepeerdns");
  add(o, "user " + ppp_quote(user));
  add(o, "password " + ppp_quote(pass));
  add(o, nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0" : "default-asyncmap");
  // With mtu_enable, wan_mtu sets both directions; otherwise each has its own setting. A value
  // that is not positive writes no line, leaving pppd's default.
  if (nvram_matchi("mtu_enable", 1)) {
    if (positive("wan_mtu")) {
      // Numbers only: the setting is written back as the integer it holds.
      int mtu = atoi(nvram_safe_get("wan_mtu"));
      add(o, format("mtu %d", mtu));
      add(o, format("mru %d", mtu));
    }
  } else {
    if (positive("pppoe_ppp_mtu")) add(o, format("mtu %d", atoi(nvram_safe_get("pppoe_ppp_mtu"))));
    if (positive("pppoe_ppp_mru")) add(o, format("mru %d", atoi(nvram_safe_get("pppoe_ppp_mru"))));
  }
  if (nvram_matchi("ppp_debug", 1)) add(o, "debug");
  if (demand) {
    add(o, "demand");
    add(o, format("idle %d", idle));
    // Placeholder addresses: a demand interface exists before any peer has answered and needs
    // some. The two ipcp-accept options below let the negotiated addresses replace them.
    add(o, "10.112.112.112:10.112.112.113");
    add(o, format("lcp-echo-interval %d", idle * 2));
    for (const char *l : {"lcp-echo-failure 10", "lcp-echo-adaptive", "ipcp-accept-remote",
                          "ipcp-accept-local", "ktune"})
      add(o, l);
  } else {
    // Twenty unanswered echoes at 3 seconds each drop a dead link after about a minute, and
    // persist then makes pppd connect again.
    for (const char *l : {"persist", "lcp-echo-interval 3", "lcp-echo-failure 20",
                          "lcp-echo-adaptive"})
      add(o, l);
  }
  if (nvram_matchi("ipv6_enable", 1)) {
    if (dual) {
      add(o, "ipv6 ,");
    } else {
      add(o, "+ipv6");
      if (demand) add(o, "ipv6 ,::123");
    }
  }
  return o;
}

namespace {

// Creates the VLAN <base>.<vid> on base when it is missing.
void ensure_vlan(const std::string &base, const std::string &vlan, int vid) {
  if (ifexists(vlan.c_str())) return;
  // This naming pads the id to four digits, as in eth0.0007, matching the names prepare_pppoe_nic
  // builds. It must be set before the add.
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID", nullptr);
  eval_va("vconfig", "add", base.c_str(), std::to_string(vid).c_str(), nullptr);
  ifconfig(vlan.c_str(), IFUP, nullptr, nullptr);
}

}  // namespace

// Returns the interface PPPoE should run on. With wan_vdsl set, a port "vlan2" yields eth0.0007;
// without it, "vlan2" comes back unchanged.
std::string prepare_pppoe_nic(const std::string &port, bool dual) {
  std::string base = port.rfind("vlan", 0) == 0 ? "eth0" : port;
  std::string tv = base + ".0008";
  std::string inet = base + ".0007";
  if (!dual && nvram_matchi("wan_vdsl", 1)) {
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 0)) {
      ensure_vlan(base, tv, 8);
      nvram_set("tvnicfrom", tv.c_str());
      // The link must exist before the client runs it as its script. Passing a separate pid file
      // makes this a secondary client, so the WAN lease keys are not cleared.
      make_symlink(event_program_path(), "/tmp/dhcpc_tv");
      launch_dhcpc(tv.c_str(), "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv");
    }
    ensure_vlan(base, inet, 7);
    return inet;
  }
  // Reached without VDSL and for each dual call; either VLAN still present is removed.
  for (const std::string &v : {tv, inet})
    if (ifexists(v.c_str())) eval_va("vconfig", "rem", v.c_str(), nullptr);
  return port;
}

void wait_demand_link(const char *ifname, const char *addr_key, const char *mask_key,
                      const char *gw_key) {
  // Six tries with a second between them. If all fail, the address reads below still run.
  for (int i = 0; i < 6; i++) {
    if (ifconfig(ifname, IFUP, nullptr, nullptr) == 0) break;
    if (i < 5) sleep(1);
  }
  auto read_addr = [&](std::string (*get)(const char *)) {
    for (int i = 0; i < 4; i++) {
      std::string a = get(ifname);
      if (!a.empty()) return a;
      if (i < 3) {
        // The getters return only a string, so errno is set by hand to give perror a reason to
        // print.
        errno = EADDRNOTAVAIL;
        perror(ifname);
        sleep(1);
      }
    }
    // No address came: store none rather than a stale one.
    return std::string("0.0.0.0");
  };
  std::string local = read_addr(getifaddr);
  nvram_set(addr_key, local.c_str());
  // A point-to-point link has a single peer, hence the host mask.
  nvram_set(mask_key, "255.255.255.255");
  std::string peer = read_addr(getifdstaddr);
  nvram_set(gw_key, peer.c_str());
}

void demand_or_redial(int status, const char *action) {
  if (nvram_matchi("ppp_demand", 1)) {
    // Must run before start_wan_done, which reads the address and gateway stored here.
    wait_demand_link("ppp0", "wan_ipaddr", "wan_netmask", "wan_gateway");
    start_wan_done("ppp0");
    // A demand link otherwise waits for traffic, so a matching requested action dials at once.
    // Clearing the key keeps a later call from dialling again.
    if (nvram_match("action_service", action)) {
      sleep(3);
      start_force_to_dial();
      nvram_unset("action_service");
    }
  } else if (status != 1) {
    start_redial();
  }
}
