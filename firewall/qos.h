// The QoS build (firewall/qos.cpp): everything start_qos installs, made
// from the settings without touching anything, so tests can read it.
#pragma once

#include <string>
#include <vector>

#include "platform/qos.h"

struct QosBuild {
  QosPlan plan;                               // tc commands and the rule lines
  std::vector<std::string> chains4, chains6;  // QoS chains of each family
  // The rules put into built-in chains (without -A/-I): deleted by the
  // next start and by the stop.
  std::vector<std::string> hooks4, hooks6;
  std::string wan;                       // the WAN shaping device, "" for none
  std::vector<std::string> client_devs;  // bridged classified devices (taken down meanwhile)
  std::string aqos_macs, aqos_ips;       // the texts of /tmp/aqos_macs and /tmp/aqos_ips
  bool l7 = false, p2p = false;          // layer7 / ipp2p matches used
  std::vector<std::string> skipped;      // entries left out, with their values
};

// The whole build from the settings (wshaper_*, svqos_*, qos_type, ...).
QosBuild build_qos();
// The restore text of one family: the chains declared, then the rules.
std::string qos_rule_text(const std::vector<std::string> &chains,
                          const std::vector<std::string> &rules);
// The interfaces whose "<name>_mode" is "wet" (client bridges).
int count_wet_interfaces();
