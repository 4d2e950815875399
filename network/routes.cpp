// The set_routes service: default route, static routes, policy rules and
// the DHCP clients' saved routes, (re)installed from the configuration. It
// keeps no state and may run at any time.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "network/events.h"
#include "network/routes.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr const char *kSeps = "><:,";
constexpr size_t kMaxField = 127;
constexpr int kDebugRoutes = 1;

// Field idx of an entry when it is present, non-empty and of usable size.
std::optional<std::string> field(std::string_view entry, int idx) {
  auto f = entry_field(entry, idx, kSeps);
  if (!f || f->empty() || f->size() > kMaxField) return std::nullopt;
  return f;
}

unsigned long flags_of(std::string_view entry, int idx) {
  auto f = field(entry, idx);
  if (!f) return 0;
  char *end = nullptr;
  unsigned long v = strtoul(f->c_str(), &end, 16);
  return end && *end == '\0' ? v : 0;
}

// The default route through gw in place of the current one, in one kernel
// call: when the kernel refuses it (a gateway it cannot reach) the working
// route stays, and the reason is logged.
void replace_default_route(const std::string &gw) {
  if (!peer_ipv4(gw) || gw == "0.0.0.0") return;
  if (route_replace(nullptr, 0, "0.0.0.0", gw.c_str(), "0.0.0.0") != 0)
    ost_loginfo("route", "default route via %s not installed (%s): the current one is kept",
                gw.c_str(), strerror(errno));
}

void run_logged(const std::vector<std::string> &argv) {
  ost_debug(kDebugRoutes, "%s\n", sh_join(argv).c_str());
  eval_argv(argv);
}

int host_route_change(bool add, const char *ifname, const char *dst, const char *gateway,
                      const char *genmask) {
  if (!dst || !peer_ipv4(dst) || strcmp(dst, "0.0.0.0") == 0) return -1;
  if (gateway && !*gateway) gateway = nullptr;
  return add ? route_add(ifname, 0, dst, gateway, genmask)
             : route_del(ifname, 0, dst, gateway, genmask);
}

}  // namespace

int route_host_add(const char *ifname, const char *dst, const char *gateway, const char *genmask) {
  return host_route_change(true, ifname, dst, gateway, genmask);
}

int route_host_del(const char *ifname, const char *dst, const char *gateway, const char *genmask) {
  return host_route_change(false, ifname, dst, gateway, genmask);
}

std::vector<std::string> static_route_argv(std::string_view entry, std::string *default_gw) {
  auto dst = field(entry, 0), mask = field(entry, 1), gw = field(entry, 2),
       metric = field(entry, 3), dev = field(entry, 4);
  if (!dst || !mask || !gw || !metric || !dev) return {};
  int prefix = netmask_prefix(*mask);
  if (!peer_ipv4(*dst) || prefix < 0 || !peer_ipv4(*gw)) return {};
  if (*dst == "0.0.0.0" && *gw == "0.0.0.0") return {};
  unsigned long flags = flags_of(entry, 6);
  if (default_gw) *default_gw = *dst == "0.0.0.0" && !(flags & 0x4) ? *gw : "";

  std::vector<std::string> v = {"route", "add", "to", *dst + "/" + std::to_string(prefix)};
  if (*gw != "0.0.0.0") v.insert(v.end(), {"via", *gw});
  if (*dev != "any") {
    if (!valid_ifname(*dev)) return {};
    v.insert(v.end(), {"dev", *dev});
  }
  if (*metric != "0") v.insert(v.end(), {"metric", *metric});
  static const struct {
    unsigned long flag;
    int idx;
    const char *word;
  } kOptions[] = {{0x1, 7, "src"}, {0x2, 8, "scope"}, {0x4, 9, "table"},
                  {0x8, 10, "mtu"}, {0x10, 11, "advmss"}};
  for (const auto &o : kOptions) {
    if (!(flags & o.flag)) continue;
    if (auto f = field(entry, o.idx)) v.insert(v.end(), {o.word, *f});
  }
  return v;
}

std::vector<std::string> policy_rule_options(std::string_view entry) {
  unsigned long flags = flags_of(entry, 0);
  static const struct {
    unsigned long flag;
    int idx;
    const char *word;
  } kOptions[] = {{0x2, 1, "from"},      {0x4, 2, "to"},
                  {0x8, 3, "priority"},  {0x10, 4, "tos"},
                  {0x20, 5, "fwmark"},   {0x40, 6, "realms"},
                  {0x80, 7, "table"},    {0x100, 8, "suppress_prefixlength"},
                  {0x200, 9, "iif"},     {0x8000, 15, "oif"},
                  {0x400, 10, "nat"},    {0x800, 11, "type"},
                  {0x1000, 12, "ipproto"}, {0x2000, 13, "sport"},
                  {0x4000, 14, "dport"}};
  std::vector<std::string> v;
  if (flags & 0x1) v.push_back("not");
  for (const auto &o : kOptions) {
    if (!(flags & o.flag)) continue;
    if (auto f = field(entry, o.idx)) v.insert(v.end(), {o.word, *f});
  }
  // "not" alone selects nothing.
  if (v.size() == 1 && v[0] == "not") v.clear();
  return v;
}

void apply_policy_rules(const char *verb, const char *list) {
  if (!verb || !list) return;
  bool add = strcmp(verb, "add") == 0;
  if (!add && strcmp(verb, "del") != 0) return;
  for (const std::string &entry : split_words(list, " \t\n")) {
    std::vector<std::string> opts = policy_rule_options(entry);
    if (opts.empty()) continue;
    std::vector<std::string> del = {"ip", "rule", "del"};
    del.insert(del.end(), opts.begin(), opts.end());
    run_logged(del);
    if (add) {
      std::vector<std::string> ins = {"ip", "rule", "add"};
      ins.insert(ins.end(), opts.begin(), opts.end());
      run_logged(ins);
    }
  }
}

extern "C" void start_set_routes(void) {
  std::string lan_gw = nvram_safe_get("lan_gateway");
  if (!lan_gw.empty() && lan_gw != "0.0.0.0") replace_default_route(lan_gw);

  std::string proto = nvram_safe_get("wan_proto");
  std::string wan_gw = proto == "pptp"   ? nvram_safe_get("pptp_get_ip")
                       : proto == "l2tp" ? nvram_safe_get("l2tp_get_ip")
                                         : nvram_safe_get("wan_gateway");
  // On the interface that carries the WAN, never on whichever one the
  // kernel would pick for the gateway (a WAN address inside the LAN's
  // subnet would put it on the LAN bridge).
  if (proto != "disabled" && peer_ipv4(wan_gw) && wan_gw != "0.0.0.0")
    wan_default_route(safe_get_wan_face(), wan_gw);

  for (const std::string &entry : split_words(nvram_safe_get("static_route"), " \t\n")) {
    std::string default_gw;
    std::vector<std::string> v = static_route_argv(entry, &default_gw);
    if (v.empty()) continue;
    if (!default_gw.empty()) replace_default_route(default_gw);
    v.insert(v.begin(), "ip");
    run_logged(v);
  }

  if (auto old = read_file("/tmp/pbr_old")) {
    if (!old->empty()) apply_policy_rules("del", old->c_str());
    remove_file("/tmp/pbr_old");
  }
  apply_policy_rules("add", nvram_safe_get("pbr_rule"));

  // The routes the DHCP clients saved: data, installed as routes.
  install_saved_routes("/tmp/tvrouting", false);
  install_saved_routes("/tmp/udhcpstaticroutes", true);
}
