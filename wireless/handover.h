// What the wireless configuration hands to the daemons' file writers and
// launchers: the access-point daemon's file, one BSS per call, and its
// start (wireless/hostapd.cpp); the station supplicant's file
// (wireless/supplicant.cpp).
#pragma once

// Writes one BSS of radio's hostapd file /tmp/<radio>_hostap.conf: primary
// 1 creates the file with the radio section, 0 appends. The BSS is radio
// itself for primary 1 and index 0, else "<radio>.<index>".
void write_hostap_conf(const char *radio, int primary, int index);
// Restarts hostapd for ifname on the file at path.
void run_hostapd(const char *path, const char *ifname);
// Writes /tmp/<ifname>_wpa_supplicant.conf; adhoc 1 for a radio that
// joined an ad-hoc cell.
void write_supplicant_conf(const char *ifname, int adhoc);
