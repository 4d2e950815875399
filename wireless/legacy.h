// Radios of the older (not mac80211) driver family: their interfaces and
// settings through the driver's own tools (wlanconfig, iwpriv, iwconfig)
// and /proc/sys/dev/<device>/ parameters, and their hostapd file (driver
// "madwifi"). The tools are journaled only (wext_tool): no board built for
// has such a radio.
#pragma once

#include "platform/conf_file.h"

// Radio N's whole turn: interfaces, settings, bridge ports, daemons, WDS.
void configure_legacy_radio(int radio);
// The access point's hostapd file of a legacy interface and its start.
void write_legacy_hostap(const char *ifname);
// Its text (nothing for an 802.1X-only or open interface): the WEP or the
// WPA lines after the interface and driver lines. led is set to the LED to
// light.
ConfFile build_legacy_hostap(const char *ifname, int &led);
void set_legacy_mode(const char *keys, const char *device);
void set_legacy_rates(const char *keys, const char *device);
void set_legacy_scanlist(const char *ifname);
void set_legacy_protection(const char *ifname);
void set_legacy_macfilter(const char *ifname);
// Writes value ("%li") to /proc/sys/dev/<device>/<name>.
void set_driver_param(const char *device, const char *name, long value);
