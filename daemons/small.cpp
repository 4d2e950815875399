// Small daemons: the SNMP agent (its file rebuilt whole at every start and
// a running agent told to reread it), the VNC repeater and the temperature
// limits of the board's sensor.
#include "daemons/small.h"

#include <signal.h>

#include <optional>
#include <string>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

bool is_snmp_community(std::string_view s) {
  if (s.empty() || s.size() > 64 || s[0] == '-' || s[0] == '#') return false;
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return true;
}

ConfFile build_snmpd_conf() {
  ConfFile f;
  f.tag = "snmpd";
  // The system texts are the rest of their line: any printable text, but
  // never a second line (which could be an extend or exec directive).
  for (const char *key : {"snmpd_syslocation", "snmpd_syscontact", "snmpd_sysname"}) {
    const char *v = nvram_safe_get(key);
    if (*v) conf_pair(f, key + 6, v, " ", 255);
  }
  for (const char *key : {"snmpd_rocommunity", "snmpd_rwcommunity"}) {
    const char *v = nvram_safe_get(key);
    if (!*v) continue;
    if (is_snmp_community(v))
      conf_linef(f, "%s %s", key + 6, v);
    else
      conf_refuse(f, key, v);
  }
  conf_line(f, "sysservices 9");
  conf_line(f, "pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh");
  return f;
}

ConfFile build_vncrepeater_ini() {
  ConfFile f;
  f.tag = "vncrepeater";
  for (const char *line :
       {"[general]", "viewerport=5900", "serverport=5500", "ownipaddress=0.0.0.0", "maxsessions=100",
        "runasuser=root", "allowedmodes=3", "logginglevel=1", "[mode1]", "allowedmode1serverport=0",
        "requirelistedserver=0", "srvListAllow0=0.0.0.0", "[mode2]", "requirelistedid=0",
        "[eventinterface]", "useeventinterface=false"})
    conf_line(f, line);
  return f;
}

extern "C" {

void start_snmp(void) {
  if (nvram_geti("snmpd_enable") == 0) {
    stop_snmp();
    return;
  }
  // A file that cannot be written leaves the agent as it was.
  if (conf_write(build_snmpd_conf(), kSnmpdConf, 0600) != 0) return;
  if (pidof("snmpd") > 0) {
    killall("snmpd", SIGHUP);
    ost_loginfo("snmpd", "config reloaded");
    return;
  }
  const char *argv[] = {"snmpd", "-c", kSnmpdConf, nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}

void start_vncrepeater(void) {
  stop_vncrepeater();
  if (!nvram_matchi("vncr_enable", 1)) return;
  // The viewer and server ports on the WAN side; the stop deletes exactly
  // these two rules.
  for (const char *port : {"5900", "5500"})
    eval_va("iptables", "-I", "INPUT", "-p", "tcp", "-i", safe_get_wan_face().c_str(), "--dport", port,
            "-j", "ACCEPT", nullptr);
  if (conf_write(build_vncrepeater_ini(), kVncRepeaterIni, 0644) != 0) return;
  // In the background, logged once under the service's own tag.
  const char *argv[] = {"repeater", kVncRepeaterIni, nullptr};
  pid_t pid = 0;
  if (_evalpid(argv, nullptr, 0, &pid) != 0) return;
  ost_loginfo("vncrepeater", "daemon successfully started");
}

void start_hwmon(void) {
  // Degrees Celsius, written in the sensor's unit (hundredths). A value
  // that is not a plain integer is not written at all.
  auto limit = [](const char *key) -> std::optional<long long> {
    auto v = parse_number(nvram_safe_get(key), -100, 200);
    if (!v) ost_loginfo("hwmon", "%s refused (not a temperature): %s", key, log_safe(nvram_safe_get(key)).c_str());
    return v;
  };
  auto max = limit("hwmon_temp_max");
  auto hyst = limit("hwmon_temp_hyst");
  // Two sysfs layouts of the same sensor; writes to the missing one fail.
  static const char *const kSensors[][2] = {
      {"/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028", "temp"},
      {"/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028", "temp1"}};
  for (const auto &[dir, prefix] : kSensors) {
    std::string base = std::string(dir) + "/" + prefix;
    if (max) writeint((base + "_max").c_str(), static_cast<int>(*max * 100));
    if (hyst) writeint((base + "_max_hyst").c_str(), static_cast<int>(*hyst * 100));
  }
  ost_loginfo("hwmon", "successfully started");
}

}  // extern "C"
