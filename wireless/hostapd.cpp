// Applying a built hostapd file, and starting hostapd on it.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/checks.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "wireless/hostapd.h"

int apply_hostap_conf(const std::string &radio, int primary, const HostapConf &conf) {
  if (conf.file.text.empty()) return -1;
  const std::string path = format(kHostapConfFmt, radio.c_str());
  std::string text;
  if (primary != 1) {
    // A further BSS goes after the ones before it; a file that is not
    // there has no radio section to go under.
    auto old = read_file(path);
    if (!old || old->empty()) {
      ost_loginfo("hostapd", "no %s with its radio section: %s left out", path.c_str(),
                  conf.file.text.substr(0, conf.file.text.find('\n')).c_str());
      return -1;
    }
    text = *old;
  }
  text += conf.file.text;
  if (write_file_atomic(path, text, 0600) != 0) {
    ost_loginfo("hostapd", "cannot write %s", path.c_str());
    return -1;
  }
  for (const auto &[file, list] : conf.files) conf_write(list, file, 0644);
  for (const auto &[k, v] : conf.store) nvram_set(k.c_str(), v.c_str());
  if (conf.led) led_control(conf.led, 0);
  return 0;
}

void run_hostapd(const char *path, const char *ifname) {
  if (!path || !ifname || !is_ifname(ifname)) {
    ost_loginfo("hostapd", "not started: bad interface name \"%s\"",
                log_safe(ifname ? ifname : "").c_str());
    return;
  }
  const std::string pidfile = format("/var/run/%s_hostapd.pid", ifname);
  // The instance the pid file names, when it is still a hostapd (a pid
  // reused by another program is left alone). It is given up to 2 s to
  // go, so the new one finds the interface and control socket free.
  int old = read_pidfile(pidfile.c_str(), "hostapd");
  if (old > 0 && kill_pid(old, SIGTERM) == 0) {
    for (int i = 0; i < 20 && pid_is_program(old, "hostapd"); i++) usleep(100 * 1000);
  }
  std::vector<std::string> argv = {"hostapd", "-B", "-P", pidfile};
  int level = nvram_ngeti("%s_wpa_debug", ifname);
  if (level >= 1 && level <= 3) {
    argv.push_back(level == 1 ? "-d" : level == 2 ? "-dd" : "-ddd");
    argv.push_back("-f");
    argv.push_back(format("/tmp/%s_debug", ifname));
  }
  argv.push_back(path);
  start_forking_daemon(argv, "hostapd");
}
