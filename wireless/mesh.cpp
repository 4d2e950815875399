// The 802.11s mesh routing parameters of the mesh interfaces, and the VHT
// capability string an interface would be given, for diagnosis.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/wireless.h"
#include "service/ops.h"
#include "wireless/hostapd.h"
#include "wireless/mesh.h"

namespace {

// iw's names, "mesh_sync_offset_max_neighor" included, in the order they
// are applied, with the value used (and stored) when the setting is unset.
const struct {
  const char *name, *def;
} kMeshParams[] = {
    {"mesh_fwding", "1"},
    {"mesh_retry_timeout", "100"},
    {"mesh_confirm_timeout", "100"},
    {"mesh_holding_timeout", "100"},
    {"mesh_max_peer_links", "3"},
    {"mesh_max_retries", "3"},
    {"mesh_ttl", "5"},
    {"mesh_element_ttl", "3"},
    {"mesh_auto_open_plinks", "1"},
    {"mesh_hwmp_max_preq_retries", "2"},
    {"mesh_path_refresh_time", "1000"},
    {"mesh_min_discovery_timeout", "100"},
    {"mesh_hwmp_active_path_timeout", "5000"},
    {"mesh_hwmp_preq_min_interval", "10"},
    {"mesh_hwmp_net_diameter_traversal_time", "50"},
    {"mesh_hwmp_rootmode", "0"},
    {"mesh_hwmp_rann_interval", "5000"},
    {"mesh_gate_announcements", "0"},
    {"mesh_sync_offset_max_neighor", "10"},
    {"mesh_rssi_threshold", "-80"},
    {"mesh_hwmp_active_path_to_root_timeout", "6000"},
    {"mesh_hwmp_confirmation_interval", "5000"},
    {"mesh_power_mode", "active"},
    {"mesh_awake_window", "10"},
    {"mesh_plink_timeout", "0"},
    {"mesh_nolearn", "0"},
    {"mesh_connected_to_gate", "0"},
    {"mesh_connected_to_as", "0"},
};

bool is_mesh(const char *ifname) { return nvram_nmatch("mesh", "%s_mode", ifname); }

}  // namespace

// One parameter: its setting (the default stored when unset) as one iw
// word; a value with blanks or control bytes is refused with a log line.
void set_mesh_param(const char *ifname, const char *name, const char *def) {
  std::string value = nvram_default_get(format("%s_%s", ifname, name).c_str(), def);
  if (value.empty() || !is_conf_text(value, 32) || value.find(' ') != std::string::npos) {
    ost_loginfo("mesh_params", "left out %s of %s \"%s\": not a valid value", name, ifname,
                log_safe(value, 40).c_str());
    return;
  }
  eval_argv({"iw", "dev", ifname, "set", "mesh_param", name, value});
}

void set_mesh_params(const char *ifname) {
  if (!is_ifname(ifname)) return;
  ost_debug(1, "mac80211: start %s", "set_mesh_params");
  for (const auto &p : kMeshParams) set_mesh_param(ifname, p.name, p.def);
  ost_debug(1, "mac80211: leave %s", "set_mesh_params");
}

int mesh_params_main(int argc, char **argv) {
  ost_debug(1, "mac80211: start %s", "mesh_params_main");
  const int count = getdevicecount();
  for (int n = 0; n < count; n++) {
    std::string r = format("wlan%d", n);
    if (nvram_nmatch("disabled", "%s_net_mode", r.c_str()) ||
        nvram_nmatch("disabled", "%s_mode", r.c_str()))
      continue;
    // The mesh needs a moment after it came up before it takes parameters.
    sleep(3);
    if (is_mesh(r.c_str())) set_mesh_params(r.c_str());
    for (const auto &v : split_words(nvram_safe_get(format("wlan%d_vifs", n).c_str())))
      if (v.size() <= 31 && is_mesh(v.c_str())) set_mesh_params(v.c_str());
  }
  ost_debug(1, "mac80211: leave %s", "mesh_params_main");
  return 0;
}

int vhtcaps_main(int argc, char **argv) {
  if (argc < 2 || !is_ifname(argv[1])) {
    fprintf(stderr, "usage: vhtcaps INTERFACE\n");
    return 1;
  }
  const HostapCapsArgs a = hostap_caps_args(argv[1]);
  std::string caps =
      mac80211_get_vhtcaps(argv[1], a.short_gi, a.vht80, a.vht160, a.vht8080, a.su_bf, a.mu_bf);
  return printf("%s: caps = %s\n", argv[0], caps.c_str());
}
