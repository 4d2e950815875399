// The station supplicant's file /tmp/<interface>_wpa_supplicant.conf for
// client, client-bridge, WDS-station, repeater, mesh and ad-hoc interfaces
// of mac80211 radios: built from the settings (build_supplicant_conf), then
// written with its certificates by write_supplicant_conf (handover.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/conf_file.h"

struct SupplicantConf {
  bool known = false;  // the key-management list names a mode the file serves
  bool secured = false;  // lights the radio's security LED
  bool eap = false;      // an EAP file (the older driver's start differs)
  ConfFile file;
  // EAP certificate files (path, the setting's value), under /tmp/<if>/.
  std::vector<std::pair<std::string, std::string>> certs;
  // Settings the build derives and stores ("<if>_psk", "<if>_ccmp", ...).
  std::vector<std::string> flags;
};

// adhoc: the radio joined an ad-hoc cell. Reads the settings only.
SupplicantConf build_supplicant_conf(const std::string &ifname, int adhoc);
// The file of an interface of the older driver family (wireless
// extensions); ssid, when not null, takes the place of `<if>_ssid`.
SupplicantConf build_supplicant_wext(const std::string &ifname, const char *ssid);
// Writes that file and starts wpa_supplicant on it (the supplicant tool).
void setup_supplicant_wext(const char *ifname, const char *ssid);
// Applies a built file: certificates (directory 0700, files 0600), the
// stored flags, the security LED, then the file itself (mode 0600: it
// holds keys).
int apply_supplicant_conf(const std::string &ifname, const SupplicantConf &conf);
