// What the wireless configuration hands to the daemons' file writers and
// launchers: the access-point daemon's file, one BSS per call, and its
// start; the station supplicant's file. handover.cpp gives each a weak
// default that does nothing, for a build without that daemon's writer; the
// source that writes a daemon's file defines the same function and the
// linker takes that one.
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
