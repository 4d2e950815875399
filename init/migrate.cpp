// The nvram start, once per boot before the factory defaults are filled in:
// clears the run-time keys that must not outlive a boot, rewrites values
// whose form changed, and upgrades a store of an older format through the
// numbered steps of nvram_ver (the current format is 10).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "ath" and a digit: an old radio interface name.
bool old_radio_name(std::string_view s, std::string_view prefix = "ath") {
  return starts_with(s, prefix) && s.size() > prefix.size() && s[prefix.size()] >= '0' &&
         s[prefix.size()] <= '9';
}

// The QoS client lists: entries of blank-separated fields, each closed by a
// "|" word. Entries with fewer than min_fields fields end the walk; shorter
// ones get "0" fields up to nfields; those whose fourth field names a
// daemon (drop_daemons) are left out.
std::string upgrade_qos_list(std::string_view list, size_t nfields, size_t min_fields,
                             bool drop_daemons) {
  std::vector<std::string> words = split_words(list, " ");
  std::string out;
  size_t i = 0;
  while (i < words.size()) {
    std::vector<std::string> fields;
    size_t j = i;
    while (j < words.size() && words[j] != "|") {
      if (fields.size() < nfields) fields.push_back(words[j]);
      ++j;
    }
    if (fields.size() < min_fields) break;
    while (fields.size() < nfields) fields.emplace_back("0");
    bool daemon = drop_daemons && (fields[3] == "hostapd" || fields[3] == "pppd");
    if (!daemon) {
      for (const auto &f : fields) {
        if (!out.empty()) out += ' ';
        out += f;
      }
      out += " |";
    }
    if (j >= words.size()) break;  // no closing "|": the last entry
    i = j + 1;
  }
  return out;
}

// Every blank-separated word of value that is an old radio name gets the
// new prefix; the blanks between words stay as they were. Empty when
// nothing changed.
std::string renamed_words(std::string_view value, bool *changed) {
  std::string out;
  *changed = false;
  size_t i = 0;
  while (i <= value.size()) {
    size_t e = value.find(' ', i);
    if (e == std::string_view::npos) e = value.size();
    std::string_view word = value.substr(i, e - i);
    if (old_radio_name(word)) {
      out += "wlan";
      out += word.substr(3);
      *changed = true;
    } else {
      out += word;
    }
    if (e == value.size()) break;
    out += ' ';
    i = e + 1;
  }
  return out;
}

// Old radio names in key names and values.
void rename_radio_interfaces(const char *store) {
  for (const char *p = store; *p; p += strlen(p) + 1) {
    std::string_view entry(p);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    std::string_view value = entry.substr(eq + 1);
    std::string new_name = name;
    if (old_radio_name(name)) new_name = "wlan" + name.substr(3);
    else if (old_radio_name(name, "bat_ath")) new_name = "bat_wlan" + name.substr(7);
    bool words_changed;
    std::string new_value = renamed_words(value, &words_changed);
    if (new_name == name && !words_changed) continue;
    nvram_unset(name.c_str());
    nvram_set(new_name.c_str(), new_value.c_str());
  }
}

// One structured list: nfields fields read with seps, the interface field's
// "ath" prefix turned into "wlan", missing fields from defaults (index ->
// text, "" for none), written back with sep between fields (and once more
// at the end when closing).
struct ListShape {
  const char *key;
  int nfields;
  int iface_field;
  const char *read_seps;
  char sep;
  bool closing;
  const char *defaults[6];
};

const ListShape kLists[] = {
    {"bridgesif", 6, 1, ">", '>', false, {nullptr, nullptr, nullptr, "0", "1", "100"}},
    {"vlan_tags", 3, 0, ">", '>', false, {}},
    // Route entries are read with the separators of the route lists.
    {"static_route", 5, 4, "><:,", ':', true, {}},
    {"mdhcpd", 5, 0, ">", '>', false, {}},
    {"olsrd_interfaces", 10, 0, ">", '>', false, {}},
};

std::string rewrite_list(const ListShape &shape, std::string_view list) {
  std::string out;
  for (const auto &word : split_words(list, " ")) {
    std::string entry;
    for (int f = 0; f < shape.nfields; ++f) {
      std::string field = entry_field(word, f, shape.read_seps).value_or("");
      if (f == shape.iface_field && starts_with(field, "ath")) field = "wlan" + field.substr(3);
      if (field.empty() && f < 6 && shape.defaults[f]) field = shape.defaults[f];
      if (f) entry += shape.sep;
      entry += field;
    }
    if (shape.closing) entry += shape.sep;
    if (!out.empty()) out += ' ';
    out += entry;
  }
  return out;
}

// The step to format 5; false when the store could not be copied (the
// operation then ends, and the conversion is never done for this store).
bool upgrade_to_5(void) {
  nvram_seti("nvram_ver", 5);
  nvram_seti("block_multicast", 1);
  int size = nvram_size();
  char *copy = size > 0 ? static_cast<char *>(malloc(static_cast<size_t>(size))) : nullptr;
  if (!copy || nvram_getall(copy, size) != 0) {
    free(copy);
    ost_loginfo("nvram", "no copy of the store: radio interface names not converted");
    return false;
  }
  rename_radio_interfaces(copy);
  free(copy);
  for (const auto &shape : kLists)
    nvram_set(shape.key, rewrite_list(shape, nvram_safe_get(shape.key)).c_str());
  nvram_async_commit();
  return true;
}

void every_boot_cleanup(void) {
  nvram_unset("wl0_hwaddr");
  nvram_set("wan_get_dns", "");
  nvram_set("openvpn_get_dns", "");
  nvram_seti("filter_id", 1);
  nvram_set("ddns_change", "");
  nvram_unset("action_service");
  nvram_set("wan_get_domain", "");
  nvram_unset("sshd_keyready");
  for (const char *k : {"ping_ip", "ping_times", "filter_port", "upnp_wan_proto"})
    nvram_set(k, "");
  for (int i = 0; i < 1000; ++i) {
    char key[24];
    snprintf(key, sizeof key, "forward_port%d", i);
    nvram_safe_unset(key);
  }
  nvram_seti("forward_cur", 0);
  if (check_hw_type() == 6) {
    nvram_seti("opo", 0);
    nvram_seti("ag0", 0);
  }
  for (int i = 1; i <= 4; ++i) {
    char key[24];
    snprintf(key, sizeof key, "svqos_port%dbw", i);
    if (nvram_match(key, "full")) nvram_set(key, "FULL");
  }
  for (int i = 0; i < 8; ++i) nvram_safe_unset(format("filter_services%d", i).c_str());
  for (int i = 1; i <= 20; ++i) nvram_safe_unset(format("tod%d_enabled", i).c_str());
  for (const char *k :
       {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status", "wan_3g_imsi"})
    nvram_unset(k);
  for (const char *k : {"openvpn_lzo", "openvpncl_lzo"}) {
    if (nvram_matchi(k, 0)) nvram_set(k, "no");
    else if (nvram_matchi(k, 1)) nvram_set(k, "adaptive");
  }
  for (const char *k : {"vdsl_state", "fromvdsl", "do_reboot"}) nvram_unset(k);
  nvram_seti("auth_time", 0);
  nvram_set("dist_type", "std");
  if (nvram_empty("hopseq") || nvram_empty("hopdwell")) {
    nvram_seti("hopdwell", 1000);
    nvram_seti("hopseq", 0);
  }
  nvram_unset("lasthour");
  const char *aqd = nvram_safe_get("svqos_aqd");
  if (strcmp(aqd, "codel") != 0 && strcmp(aqd, "fq_codel") != 0 && strcmp(aqd, "pie") != 0)
    nvram_set("svqos_aqd", "sfq");
  if (!nvram_empty("svqos_macs"))
    nvram_set("svqos_macs", upgrade_qos_list(nvram_safe_get("svqos_macs"), 6, 4, true).c_str());
  if (!nvram_empty("svqos_ips"))
    nvram_set("svqos_ips", upgrade_qos_list(nvram_safe_get("svqos_ips"), 5, 3, false).c_str());
}

}  // namespace

extern "C" void start_nvram(void) {
  every_boot_cleanup();

  if (nvram_geti("nvram_ver") <= 4 && !upgrade_to_5()) return;
  if (nvram_geti("nvram_ver") <= 5) {
    nvram_seti("nvram_ver", 6);
    nvram_seti("portvlan_count", 16);
    nvram_set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  }
  if (nvram_geti("nvram_ver") <= 6) {
    nvram_seti("nvram_ver", 7);
    nvram_set("wifi_display", "wlan0");
  }
  if (nvram_geti("nvram_ver") <= 8) nvram_seti("nvram_ver", 9);
  if (nvram_geti("nvram_ver") <= 9) {
    nvram_seti("nvram_ver", 10);
    for (int i = 0; i <= 6; ++i) nvram_safe_unset(format("port%dvlans", i).c_str());
    nvram_seti("vlans", 0);
    nvram_commit();
  }
}
