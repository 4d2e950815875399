// The hotspot gateway (chilli: own RADIUS servers or a hosted service) and
// the two captive portals (wifidog, nodogsplash): their files, the
// gateway's firewall scripts and the daemons' starts.
#pragma once

#include <string>

#include "platform/conf_file.h"

inline constexpr const char *kChilliDir = "/tmp/chilli";
inline constexpr const char *kChilliConf = "/tmp/chilli/chilli.conf";
inline constexpr const char *kHotssConf = "/tmp/chilli/hotss.conf";
inline constexpr const char *kChilliUp = "/tmp/chilli/ip-up.sh";
inline constexpr const char *kChilliDown = "/tmp/chilli/ip-down.sh";
inline constexpr const char *kChilliUsers = "/tmp/chilli/fonusers.local";
inline constexpr const char *kWifidogConf = "/tmp/wifidog/wifidog.conf";
inline constexpr const char *kSplashConf = "/tmp/nodogsplash.conf";

// The firewall targets of the log settings.
struct HotspotTargets {
  const char *drop, *accept;
};
HotspotTargets hotspot_targets();

// The gateway's firewall scripts, run by the daemon with DEV, NET and MASK.
ConfFile build_chilli_ip_up(bool persistent);
ConfFile build_chilli_ip_down();
// The own-server profile's local users and configuration.
ConfFile build_chilli_users();
ConfFile build_chilli_conf(bool persistent);
// The hosted-service profile's configuration.
ConfFile build_hotss_conf(bool persistent);
// The settings the hosted profile cannot run without, checked: "" when
// all are there, else the first that is missing or unusable.
std::string hotss_missing();

ConfFile build_wifidog_conf();
// Seeds the defaults of the nodogsplash keys (the start does this first).
void seed_splashd_defaults();
ConfFile build_splashd_conf();
