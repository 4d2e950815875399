// The wireless configuration: every radio and virtual interface in order,
// each handed to its access-point or station daemon (configure.cpp), the
// per-radio set-up of a mac80211 radio (radio.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Configures every radio of the board from nothing: the body of the
// configurewifi start.
void configure_wifi();
// Stops the wireless daemons and removes every wireless interface and file
// of an earlier configuration: the body of the deconfigurewifi start.
void deconfigure_wifi();
// Creates radio N's interfaces in the driver, sets the radio up and writes
// its daemons' files; the daemons are configure_wifi's.
void configure_single_ath9k(int radio);
// The RTS threshold of an interface (`<if>_rts`, `<if>_rtsvalue`).
void setRTS(const char *ifname);
// The mode word iw is given with a frequency: "NOHT", "HT20", "HT40+",
// "HT40-", "80MHz", "160MHz" or "80+80MHz".
const char *gethtmode(const char *ifname);
// The interface's MAC address as "AA:BB:CC:DD:EE:FF" in buf (32 bytes);
// buf untouched and nullptr when it cannot be read.
char *format_hwaddr(const char *ifname, char *buf);

// ---- Shared by the sources above. ----
// The setting "<ifname>_<name>", "" when unset.
const char *wifi_get(std::string_view ifname, const char *name);
// The same with a default for an unset or empty value (not stored).
std::string wifi_get_or(std::string_view ifname, const char *name, const char *def);
// Station-type modes: sta, wdssta, wdssta_mtik, infra, mesh, tdma, wet.
bool wifi_station_mode(std::string_view mode);
// The words of `<radio>_vifs` in order, as stored: walks that count
// positions count every word, and check each name before using it
// (wifi_usable_name).
std::vector<std::string> wifi_vif_words(std::string_view radio);
// True for an interface name; logs and gives false for anything else.
bool wifi_usable_name(const std::string &name);
// Gives an interface its own address: MTU, queue length, then
// `<if>_ipaddr` and `<if>_netmask` (an address that is not one is refused).
void wifi_own_address(const char *ifname);
// Puts an interface into its bridge (getBridge) after bringing it up.
void wifi_bridge_port(const char *ifname);
