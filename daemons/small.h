// Small daemons: the SNMP agent, the VNC repeater and the temperature
// limits of the board's sensor.
#pragma once

#include "platform/conf_file.h"

inline constexpr const char *kSnmpdConf = "/tmp/snmpd.conf";

// A community name of the agent's file: one word of printable characters
// (no blank, so it cannot add a source or a view to its line), at most 64.
bool is_snmp_community(std::string_view s);

// The agent's configuration from the settings: the system texts, the
// communities that pass is_snmp_community, "sysservices 9" and the
// handler of the firmware's object subtree. Values that fail are left out.
ConfFile build_snmpd_conf();

inline constexpr const char *kVncRepeaterIni = "/tmp/vncrepeater.ini";

// The repeater's fixed configuration.
ConfFile build_vncrepeater_ini();
