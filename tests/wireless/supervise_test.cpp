// Supervision of the wireless daemons through the real service binary in
// sandbox roots: which daemons are restarted, how, and which pids are
// signalled.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "tests/support/sandbox.h"

namespace {

using testsupport::Sandbox;
using Lines = std::vector<std::string>;
using KV = std::vector<std::pair<std::string, std::string>>;

const std::string kHostapd = "daemon hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf";

// Runs `service NAME start`; the journal's daemon, kill and supervision
// log lines.
Lines supervise(const char *service, const KV &settings, const Lines &procs, const char *pidfile_text,
                const char *pidfile = "/var/run/wlan0_hostapd.pid") {
  Sandbox sb;
  sb.write("/etc/board", "virtual\nradio ath9k 2g\n");
  sb.enter();
  nvram_reset_for_tests();
  nvram_set("lan_ifname", "br0");
  for (const auto &[k, v] : settings) nvram_set(k.c_str(), v.c_str());
  nvram_reset_for_tests();
  sb.leave();
  sb.set_procs(procs);
  if (pidfile_text) sb.write(pidfile, pidfile_text);
  EXPECT_EQ(sb.service({service, "start"}).status, 0);
  Lines out;
  for (const auto &l : sb.journal())
    if (l.rfind("daemon ", 0) == 0 || l.rfind("kill ", 0) == 0 || l.find("restart") != std::string::npos ||
        l.rfind("run iw reg", 0) == 0 || l.rfind("ifconfig wlan0.1 4163", 0) == 0)
      out.push_back(l);
  return out;
}

std::string forced(int pid) {
  return "log hostapd 'daemon on wlan0 with pid " + std::to_string(pid) + " is forced to be restarted....'";
}

}  // namespace

TEST(Supervision, AccessPoints) {
  const std::string died = "log hostapd 'daemon on wlan0 with pid 1001 died, restarting....'";
  struct Case {
    const char *name, *service;
    Lines procs;
    const char *pidfile;
    Lines want;
  } cases[] = {
      {"check: no pid file, nothing", "checkhostapd", {}, nullptr, {}},
      {"if needed: no pid file is a forced start", "restarthostapd_ifneeded", {}, nullptr, {forced(0), kHostapd}},
      {"check: a live hostapd is left alone", "checkhostapd", {"hostapd 1001"}, "1001\n", {}},
      {"check: a pid another program took is a dead daemon, never signalled", "checkhostapd", {"sshd 1001"}, "1001\n",
       {died, kHostapd}},
      {"check: a dead pid", "checkhostapd", {}, "1001\n", {died, kHostapd}},
      {"force: the live daemon is killed, then started", "restarthostapd", {"hostapd 1001"}, "1001\n",
       {"kill 1001 9", forced(1001), kHostapd}},
      {"force: a reused pid is not signalled", "restarthostapd", {"sshd 1001"}, "1001\n", {forced(1001), kHostapd}},
      {"check and if needed ignore a pid of 0 or less", "restarthostapd_ifneeded", {}, "-5\n", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(supervise(c.service, {{"wlan0_mode", "ap"}}, c.procs, c.pidfile), c.want);
  }
  // A disabled radio is never checked.
  EXPECT_EQ(supervise("restarthostapd", {{"wlan0_net_mode", "disabled"}}, {}, nullptr), Lines{});
  // A restarted hostapd's unbridged virtual interface gets its address again.
  Lines j = supervise("restarthostapd_ifneeded",
                      {{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_bridged", "0"}, {"wlan0.1_ipaddr", "10.3.0.1"},
                       {"wlan0.1_netmask", "255.255.255.0"}},
                      {}, nullptr);
  EXPECT_EQ(j.back(), "ifconfig wlan0.1 4163 10.3.0.1 255.255.255.0");
}

TEST(Supervision, StationsRebuildEverything) {
  // The client bridge is a station: its supplicant's pid file is the one looked at.
  for (const char *mode : {"sta", "wet"}) {
    SCOPED_TRACE(mode);
    Lines j = supervise("checkhostapd", {{"wlan0_mode", mode}, {"wan_proto", "disabled"}}, {"wpa_supplicant 1002"},
                        "1002\n", "/var/run/wlan0_wpa_supplicant.pid");
    EXPECT_EQ(j, Lines{});
    j = supervise("checkhostapd", {{"wlan0_mode", mode}, {"wan_proto", "disabled"}}, {}, "1002\n",
                  "/var/run/wlan0_wpa_supplicant.pid");
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j[0], "log wpa_supplicant 'daemon on wlan0 with pid 1002 died, restarting....'");
    // The wireless set-up is rebuilt: the domain is set again and a new
    // supplicant started.
    EXPECT_NE(std::find(j.begin(), j.end(), "run iw reg set 00"), j.end());
    EXPECT_NE(std::find_if(j.begin(), j.end(),
                           [](const std::string &l) { return l.rfind("daemon wpa_supplicant -P /var/run/wlan0_", 0) == 0; }),
              j.end());
  }
}
