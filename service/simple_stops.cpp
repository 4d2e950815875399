// Stops that do nothing beyond stopping daemons, removing fixed files and
// forgetting the service's change snapshot.
#include <arpa/inet.h>
#include <signal.h>

#include <string>

#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "service/stop.h"

namespace {

// Shared body of the three heartbeat stops below. The link file goes last, after stop_process has
// waited for bpalogin to end.
void stop_heartbeat_common() {
  stop_process("bpalogin", "bpalogin");
  remove_file("/tmp/ppp/link");
}

// The host route to the tunnel server through the WAN port.
// Deletes the host route to the tunnel server. Without a server address
// there is no such route, and an empty destination would name the default
// route instead, so nothing is deleted then.
void del_server_route(const char *server_key) {
  const char *server = nvram_safe_get(server_key);
  // Whatever is not a plain IPv4 address, a host name for instance, ends the function here, so
  // route_del is only reached with a single host to name.
  if (!is_ipv4(server)) return;
  route_del(nvram_safe_get("wan_ifname"), 0, server, nullptr, nullptr);
}

// Unmounts the user shares of the FTP server once for every mount of it.
void umount_ftp_shares() {
  // The table is read once, before the first umount. The loop walks this copy, so the unmounts it
  // makes cannot shift the lines or change the number of passes.
  std::optional<std::string> mounts = read_file("/proc/mounts");
  if (!mounts) return;
  size_t pos = 0;
  while (pos < mounts->size()) {
    size_t end = mounts->find('\n', pos);
    // A last line without a newline still counts. Its end is then the size of the text, and pos
    // moves beyond that and ends the loop.
    if (end == std::string::npos) end = mounts->size();
    std::string_view line(mounts->data() + pos, end - pos);
    // The name may stand anywhere in the line. Each matching line runs the same command again:
    // with three such lines it runs three times, so shares mounted over one another come off layer
    // by layer, since one umount detaches only the topmost mount.
    if (line.find("proftpd") != std::string_view::npos)
      ost_system("/bin/umount /tmp/proftpd/users/*/*");
    // Steps over the newline: for "ab\ncd" pos takes the values 0, 3 and 6, and 6 is past the size
    // of 5.
    pos = end + 1;
  }
}

// iptables -D with a rule specification deletes a rule only when the whole specification matches.
// These arguments must therefore stay the same as those the rule was inserted with, interface and
// port included.
void remove_vncr_rule(const std::string &wan, const char *port) {
  eval_va("iptables", "-D", "INPUT", "-p", "tcp", "-i", wan.c_str(), "--dport", port, "-j",
          "ACCEPT", nullptr);
}

}  // namespace

extern "C" {

// The link file goes first, so that nobody finds it while stop_process waits for pppd, which can
// take more than two seconds. The process is looked up by name: a pppd that serves another kind of
// connection is ended as well.
void stop_3g(void) {
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "3g/umts/lte process");
}

void stop_chilli(void) {
  // The result is 1 only when a chilli process was found, so without one the files stay as they
  // are.
  if (stop_process("chilli", "daemon")) {
    remove_file("/tmp/chilli/chilli.conf");
    remove_file("/tmp/chilli/hotss.conf");
    remove_file("/tmp/chilli/ip-up.sh");
    remove_file("/tmp/chilli/ip-down.sh");
    remove_file("/var/run/chilli1");
  }
}

void stop_cron(void) { stop_process("cron", "daemon"); }
void stop_dhcp6c(void) { stop_process("dhcp6c", "daemon"); }
void stop_dhcp6s(void) { stop_process("dhcp6s", "daemon"); }
void stop_dhcpfwd(void) { stop_process("dhcpfwd", "dhcp forwarder"); }

// As with chilli, the file is removed only when a dnsmasq was there to stop.
void stop_dnsmasq(void) {
  if (stop_process("dnsmasq", "daemon")) remove_file("/tmp/resolv.dnsmasq");
}

void stop_freeradius(void) { stop_process("radiusd", "daemon"); }

void stop_ftpsrv(void) {
  remove_file("/tmp/proftpd/etc/passwd");
  remove_file("/tmp/proftpd/etc/proftpd.conf");
  remove_file("/tmp/proftpd/etc/proftpd.scoreboard");
  stop_process("proftpd", "FTP Server");
  // The unmount comes after the daemon was stopped, because files it still holds open in a share
  // would keep that mount busy.
  umount_ftp_shares();
  nvram_delstates(ftpsrv_deps());
}

void stop_heartbeat(void) { stop_heartbeat_common(); }
void stop_heartbeat_boot(void) { stop_heartbeat_common(); }
void stop_heartbeat_redial(void) { stop_heartbeat_common(); }

void stop_httpd(void) {
  stop_process("httpd", "daemon");
  // Removed whether or not a process was found, so a pid file left by a daemon that died by itself
  // goes too.
  remove_file("/var/run/httpd.pid");
}

void stop_igmprt(void) { stop_process("igmprt", "multicast daemon"); }
void stop_iptqueue(void) { stop_process("iptqueue", "daemon"); }

// Route and link file go before the daemons. Each stop_process waits for its own process, so pppd
// has been dealt with before xl2tpd gets its signal.
void stop_l2tp(void) {
  del_server_route("l2tp_server_ip");
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "daemon");
  stop_process("xl2tpd", "daemon");
  stop_process("listen", "connectivity listener");
}

// The snapshot is kept: a later start runs because the process is gone.
void stop_notifier(void) { stop_process("notifier", "conntrack notifier"); }
void stop_nstxd(void) { stop_process("nstxd", "daemon"); }
void stop_ntpc(void) { stop_process("ntpclient", "Network Time Protocol client"); }
void stop_olsrd(void) { stop_process("olsrd", "daemon"); }

void stop_pppmodules(void) {
  // Modules stand before the ones they build on: pppoe before pppox, that before ppp_generic, and
  // slhc after it. The kernel refuses to unload a module another one still uses.
  rmmod("pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc "
        "crc-ccitt");
}

void stop_pppoe_dual(void) {
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "pppoe daemon");
}

void stop_pppoerelay(void) { stop_process("pppoe-relay", "daemon"); }

// Same order of steps as stop_l2tp, with the server address taken from the key of this protocol.
void stop_pptp(void) {
  del_server_route("pptp_server_ip");
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "daemon");
  stop_process("pptp", "daemon");
  stop_process("listen", "activity daemon");
}

void stop_process_monitor(void) { stop_process("process_monitor", "daemon"); }
void stop_radio_timer(void) { stop_process("radio_timer", "daemon"); }

void stop_radvd(void) {
  stop_process("radvd", "daemon");
  remove_file("/var/run/radvd.pid");
}

void stop_redial(void) { stop_process("redial", "ppp redial daemon"); }
void stop_resetbutton(void) { stop_process("resetbutton", "daemon"); }

void stop_samba3(void) {
  stop_process("smbd", "samba daemon");
  stop_process("nmbd", "daemon");
  // The wildcard needs a shell to expand it, hence a command and not remove_file with a fixed
  // path.
  ost_system("rm -rf /var/run/*smb.conf.pid");
}

void stop_snmp(void) {
  stop_process("snmpd", "daemon");
  nvram_delstates(snmp_deps());
}

void stop_splashd(void) { stop_process("nodogsplash", "nodogsplash daemon"); }

void stop_sshd(void) {
  stop_process("dropbear", "ssh daemon");
  nvram_delstates(sshd_deps());
}

void stop_stabridge(void) { stop_process("relayd", "Client Bridge Relay Daemon"); }

void stop_syslog(void) {
  // klogd hands kernel messages to syslogd, so the sender is stopped before the receiver.
  stop_process("klogd", "kernel log daemon");
  stop_process("syslogd", "syslog daemon");
  nvram_delstates(syslog_deps());
}

void stop_telnetd(void) {
  stop_process("telnetd", "daemon");
  nvram_delstates(telnetd_deps());
}

// start_ttraff calls this before it looks at its enable key, so a start with the service switched
// off also ends a running counter.
void stop_ttraff(void) {
  stop_process("ttraff", "traffic counter daemon");
  nvram_delstates(ttraff_deps());
}

void stop_upnpd(void) {
  stop_process("upnpd", "daemon");
  remove_file("/var/run/upnpd.pid");
}

void stop_vncrepeater(void) {
  // The two rules the start inserted.
  std::string wan = safe_get_wan_face();
  // Deleted without asking whether a repeater runs, as the rules can outlive the process.
  remove_vncr_rule(wan, "5900");
  remove_vncr_rule(wan, "5500");
  stop_process("repeater", "daemon");
  nvram_delstates(vncrepeater_deps());
}

void stop_vpn_modules(void) {
  // The reverse of the loading order in start_vpn_modules, first under the nf_ names and then
  // under the ip_ names, so that a user goes before what it uses: nf_nat_pptp before
  // nf_conntrack_pptp.
  rmmod("nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp "
        "ip_nat_proto_gre ip_conntrack_pptp ip_conntrack_proto_gre");
  ost_loginfo("vpn modules", "vpn modules successfully unloaded");
  nvram_delstates(vpn_modules_deps());
}

void stop_watchdog(void) { stop_process("watchdog", "watchdog timer"); }
void stop_wifidog(void) { stop_process("wifidog", "daemon"); }
void stop_wland(void) { stop_process("wland", "daemon"); }

void stop_wol(void) {
  stop_process("wol", "Wake On LAN Daemon");
  nvram_delstates(wol_deps());
}

void stop_zebra(void) {
  // watchquagga restarts routing daemons that die, so it must be gone before the others are
  // stopped. The order of this list matters for that reason.
  static const char *const daemons[] = {"watchquagga", "zebra", "ripd", "ospfd", "ospf6d", "bgpd"};
  for (const char *d : daemons) stop_process(d, "daemon");
}

}  // extern "C"
