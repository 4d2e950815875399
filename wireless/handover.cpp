// Weak defaults of the daemon hand-over calls (see handover.h): the file
// writers do nothing here; the hostapd launcher is the plain one.
#include "wireless/handover.h"

#include <csignal>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/utils.h"

__attribute__((weak)) void write_hostap_conf(const char *, int, int) {}
__attribute__((weak)) void write_supplicant_conf(const char *, int) {}

// Ends the interface's running hostapd (the one its pid file names, when
// that pid is hostapd's) and starts a new one on path in the background,
// with the debug level of `<ifname>_wpa_debug` (1 to 3) logged to
// /tmp/<ifname>_debug.
__attribute__((weak)) void run_hostapd(const char *path, const char *ifname) {
  const std::string pidfile = std::string("/var/run/") + ifname + "_hostapd.pid";
  int pid = read_pidfile(pidfile.c_str(), "hostapd");
  if (pid > 0) kill_pid(pid, SIGTERM);
  std::vector<std::string> argv = {"hostapd", "-B", "-P", pidfile};
  static const char *const kDebug[] = {"-d", "-dd", "-ddd"};
  int level = nvram_geti((std::string(ifname) + "_wpa_debug").c_str());
  if (level >= 1 && level <= 3) argv.insert(argv.end(), {kDebug[level - 1], "-f", std::string("/tmp/") + ifname + "_debug"});
  argv.push_back(path);
  daemon_argv(argv);
}
