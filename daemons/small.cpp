// Small daemons: the SNMP agent, its file rebuilt whole at every start and
// the running agent told to reread it.
#include "daemons/small.h"

#include <signal.h>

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

}  // extern "C"
