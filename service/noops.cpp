// Weak no-op defaults for every operation of the service table, so the
// table links while a service's own source is not there yet. A strong
// definition elsewhere replaces the one here. The deps and proc defaults
// return the services' constant key lists and daemon names, which are part
// of the table itself.
#include "service/ops.h"

#define WEAK extern "C" __attribute__((weak))

WEAK int startservices_prog(int, char **) { return 0; }
WEAK int stopservices_prog(int, char **) { return 0; }
WEAK int event_program(int, char **) { return 0; }

WEAK void stop_3g(void) {}
WEAK int addpppoeconnected_main(int, char **) { return 0; }
WEAK int addpppoetime_main(int, char **) { return 0; }
WEAK int beep_main(int, char **) { return 0; }
WEAK void start_bonding(void) {}
WEAK void stop_bonding(void) {}
WEAK void start_bridgesif(void) {}
WEAK void stop_bridgesif(void) {}
WEAK void start_bridging(void) {}
WEAK void stop_bridging(void) {}
WEAK void start_check_bootfails(void) {}
WEAK void start_check_sierradirectip(void) {}
WEAK void start_check_sierrappp(void) {}
WEAK void start_checkhostapd(void) {}
WEAK int checkwanip_main(int, char **) { return 0; }
WEAK void start_chilli(void) {}
WEAK void stop_chilli(void) {}
WEAK void start_config_vlan(void) {}
WEAK void start_configurewifi(void) {}
WEAK void start_conntrack(void) {}
WEAK void stop_conntrack(void) {}
WEAK void start_crashtest(void) {}
WEAK void start_cron(void) {}
WEAK void stop_cron(void) {}
WEAK int ddns_success_main(int, char **) { return 0; }
WEAK void start_ddns(void) {}
WEAK void stop_ddns(void) {}
WEAK void start_deconfigurewifi(void) {}
WEAK void start_defaults(void) {}
WEAK int delpppoeconnected_main(int, char **) { return 0; }
WEAK void start_detectdrivers(void) {}
WEAK void start_devinit(void) {}
WEAK void start_devinit_arch(void) {}
WEAK int dhcp6c_state_main(int, char **) { return 0; }
WEAK void start_dhcp6c(void) {}
WEAK void stop_dhcp6c(void) {}
WEAK void start_dhcp6s(void) {}
WEAK void stop_dhcp6s(void) {}
WEAK void stop_dhcpc(void) {}
WEAK int dhcpc_main(int, char **) { return 0; }
WEAK int dhcpc_tv_main(int, char **) { return 0; }
WEAK void start_dhcpfwd(void) {}
WEAK void stop_dhcpfwd(void) {}
WEAK int disconnected_pppoe_main(int, char **) { return 0; }
WEAK void start_dns_clear_resolv(void) {}
WEAK void stop_dns_clear_resolv(void) {}
WEAK void start_dnsmasq(void) {}
WEAK void stop_dnsmasq(void) {}
WEAK void start_drivers(void) {}
WEAK void stop_drivers(void) {}
WEAK void start_drivers_net(void) {}
WEAK void start_duallink(void) {}
WEAK int filter_main(int, char **) { return 0; }
WEAK int filtersync_main(int, char **) { return 0; }
WEAK void start_firewall(void) {}
WEAK void stop_firewall(void) {}
WEAK void start_force_to_dial(void) {}
WEAK void stop_force_to_dial(void) {}
WEAK void start_freeradius(void) {}
WEAK void stop_freeradius(void) {}
WEAK void start_ftpsrv(void) {}
WEAK const char *ftpsrv_deps(void) { return "proftpd_acctserverport proftpd_authserverip proftpd_enable proftpd_anon_subdir proftpd_authserverport proftpd_anon proftpd_port proftpd_anon_dir proftpd_rad proftpd_wan proftpd_sharedkey samba3_users samba3_shares"; }
WEAK const char *ftpsrv_proc(void) { return "proftpd"; }
WEAK void stop_ftpsrv(void) {}
WEAK void start_gen_radius_cert(void) {}
WEAK void stop_gen_radius_cert(void) {}
WEAK int get_nfmark_main(int, char **) { return 0; }
WEAK int get_wanface_main(int, char **) { return 0; }
WEAK int get_wanip_main(int, char **) { return 0; }
WEAK int getbridge_main(int, char **) { return 0; }
WEAK int getipmask_main(int, char **) { return 0; }
WEAK int getmask_main(int, char **) { return 0; }
WEAK int gpio_main(int, char **) { return 0; }
WEAK int hb_connect_main(int, char **) { return 0; }
WEAK int hb_disconnect_main(int, char **) { return 0; }
WEAK void start_heartbeat_boot(void) {}
WEAK void stop_heartbeat_boot(void) {}
WEAK void start_heartbeat_redial(void) {}
WEAK void stop_heartbeat_redial(void) {}
WEAK void stop_heartbeat(void) {}
WEAK void start_hostapdwan(void) {}
WEAK void start_hostname(void) {}
WEAK void start_hotplug_block(void) {}
WEAK void start_hotplug_net(void) {}
WEAK void stop_hotplug_net(void) {}
WEAK void start_hotplug_usb(void) {}
WEAK void stop_hotplug_usb(void) {}
WEAK void start_httpd(void) {}
WEAK void stop_httpd(void) {}
WEAK void start_hwmon(void) {}
WEAK void stop_hwmon(void) {}
WEAK void start_igmprt(void) {}
WEAK void stop_igmprt(void) {}
WEAK void start_init_restart(void) {}
WEAK void start_init_start(void) {}
WEAK void start_init_stop(void) {}
WEAK int ipdown_main(int, char **) { return 0; }
WEAK int ipfmt_main(int, char **) { return 0; }
WEAK void start_iptqueue(void) {}
WEAK void stop_iptqueue(void) {}
WEAK int ipup_main(int, char **) { return 0; }
WEAK void start_ipv6(void) {}
WEAK void stop_ipv6(void) {}
WEAK void start_jffs2(void) {}
WEAK void stop_jffs2(void) {}
WEAK void start_l2tp_boot(void) {}
WEAK void start_l2tp_redial(void) {}
WEAK void stop_l2tp(void) {}
WEAK void start_lan(void) {}
WEAK void stop_lan(void) {}
WEAK int ledtracking_main(int, char **) { return 0; }
WEAK void start_loadfwmodules(void) {}
WEAK int mesh_params_main(int, char **) { return 0; }
WEAK void start_mkfiles(void) {}
WEAK void start_modules(void) {}
WEAK void stop_modules(void) {}
WEAK void start_modules_wait(void) {}
WEAK void start_notifier(void) {}
WEAK const char *notifier_deps(void) { return "warn_enabled"; }
WEAK const char *notifier_proc(void) { return "notifier"; }
WEAK void stop_notifier(void) {}
WEAK void start_nstxd(void) {}
WEAK void stop_nstxd(void) {}
WEAK void stop_ntpc(void) {}
WEAK void start_nvram(void) {}
WEAK void start_olsrd(void) {}
WEAK void stop_olsrd(void) {}
WEAK void start_openvpn(void) {}
WEAK void stop_openvpn(void) {}
WEAK void start_openvpnserver(void) {}
WEAK void stop_openvpnserver(void) {}
WEAK void start_openvpnserversys(void) {}
WEAK void stop_openvpnserversys(void) {}
WEAK void start_openvpnserverwan(void) {}
WEAK void stop_openvpnserverwan(void) {}
WEAK void stop_openvpn_wandone(void) {}
WEAK void start_overclocking(void) {}
WEAK void start_post_sysinit(void) {}
WEAK void start_pppmodules(void) {}
WEAK void stop_pppmodules(void) {}
WEAK void start_pppoerelay(void) {}
WEAK void stop_pppoerelay(void) {}
WEAK void start_pppoeserver(void) {}
WEAK void stop_pppoeserver(void) {}
WEAK void stop_pppoe(void) {}
WEAK void stop_pppoe_dual(void) {}
WEAK void start_pptpd(void) {}
WEAK void stop_pptpd(void) {}
WEAK int pptpd_main(int, char **) { return 0; }
WEAK void stop_pptp(void) {}
WEAK void start_process_monitor(void) {}
WEAK void stop_process_monitor(void) {}
WEAK void start_qos(void) {}
WEAK void stop_qos(void) {}
WEAK void start_quagga_writememory(void) {}
WEAK void start_radio_off(void) {}
WEAK void stop_radio_off(void) {}
WEAK void start_radio_off_0(void) {}
WEAK void stop_radio_off_0(void) {}
WEAK void start_radio_off_1(void) {}
WEAK void stop_radio_off_1(void) {}
WEAK void start_radio_off_2(void) {}
WEAK void stop_radio_off_2(void) {}
WEAK void start_radio_on(void) {}
WEAK void stop_radio_on(void) {}
WEAK void start_radio_on_0(void) {}
WEAK void stop_radio_on_0(void) {}
WEAK void start_radio_on_1(void) {}
WEAK void stop_radio_on_1(void) {}
WEAK void start_radio_on_2(void) {}
WEAK void stop_radio_on_2(void) {}
WEAK void start_radio_timer(void) {}
WEAK void stop_radio_timer(void) {}
WEAK void start_radvd(void) {}
WEAK void stop_radvd(void) {}
WEAK void start_redial(void) {}
WEAK void stop_redial(void) {}
WEAK void start_reset_bootfails(void) {}
WEAK void start_resetbutton(void) {}
WEAK void stop_resetbutton(void) {}
WEAK void start_restarthostapd(void) {}
WEAK void start_restarthostapd_ifneeded(void) {}
WEAK void start_restore_defaults(void) {}
WEAK void start_run_rc_shutdown(void) {}
WEAK void stop_run_rc_shutdown(void) {}
WEAK void start_run_rc_startup(void) {}
WEAK void stop_run_rc_startup(void) {}
WEAK void start_run_rc_usb(void) {}
WEAK void stop_run_rc_usb(void) {}
WEAK void start_samba3(void) {}
WEAK void stop_samba3(void) {}
WEAK void start_ses_led_control(void) {}
WEAK void start_set_routes(void) {}
WEAK int setportprio_main(int, char **) { return 0; }
WEAK void start_setup_vlans(void) {}
WEAK int setuserpasswd_main(int, char **) { return 0; }
WEAK void start_sfe(void) {}
WEAK void stop_sfe(void) {}
WEAK int site_survey_main(int, char **) { return 0; }
WEAK void start_snmp(void) {}
WEAK const char *snmp_deps(void) { return "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity snmpd_rwcommunity"; }
WEAK const char *snmp_proc(void) { return "snmpd"; }
WEAK void stop_snmp(void) {}
WEAK void start_splashd(void) {}
WEAK void stop_splashd(void) {}
WEAK void start_sshd(void) {}
WEAK const char *sshd_deps(void) { return "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port sshd_rw sshd_passwd_auth sshd_forwarding"; }
WEAK const char *sshd_proc(void) { return "dropbear"; }
WEAK void stop_sshd(void) {}
WEAK void start_stabridge(void) {}
WEAK void stop_stabridge(void) {}
WEAK int supplicant_main(int, char **) { return 0; }
WEAK void start_sysctl_cleanup(void) {}
WEAK void start_sysctl_config(void) {}
WEAK void start_sysinit(void) {}
WEAK void start_syslog(void) {}
WEAK const char *syslog_deps(void) { return "syslogd_enable syslogd_rem_ip klogd_enable"; }
WEAK const char *syslog_proc(void) { return "syslogd"; }
WEAK void stop_syslog(void) {}
WEAK void start_telnetd(void) {}
WEAK const char *telnetd_deps(void) { return "telnetd_enable http_username http_passwd"; }
WEAK const char *telnetd_proc(void) { return "telnetd"; }
WEAK void stop_telnetd(void) {}
WEAK void start_ttraff(void) {}
WEAK const char *ttraff_deps(void) { return "ttraff_enable ttraff_iface wan_proto"; }
WEAK const char *ttraff_proc(void) { return "ttraff"; }
WEAK void stop_ttraff(void) {}
WEAK void start_upnpd(void) {}
WEAK void stop_upnpd(void) {}
WEAK int vhtcaps_main(int, char **) { return 0; }
WEAK void start_vifs(void) {}
WEAK void stop_vifs(void) {}
WEAK void start_vlantagging(void) {}
WEAK void stop_vlantagging(void) {}
WEAK void start_vncrepeater(void) {}
WEAK const char *vncrepeater_deps(void) { return "vncr_enable"; }
WEAK const char *vncrepeater_proc(void) { return "repeater"; }
WEAK void stop_vncrepeater(void) {}
WEAK void start_vpn_modules(void) {}
WEAK const char *vpn_modules_deps(void) { return "pptp_pass"; }
WEAK void stop_vpn_modules(void) {}
WEAK void start_wan_boot(void) {}
WEAK void start_wan_redial(void) {}
WEAK void start_wan_service(void) {}
WEAK void start_wanup(void) {}
WEAK void stop_wan(void) {}
WEAK void start_watchdog(void) {}
WEAK void stop_watchdog(void) {}
WEAK void start_wifi_drivers(void) {}
WEAK void start_wifidog(void) {}
WEAK void stop_wifidog(void) {}
WEAK void start_wland(void) {}
WEAK void stop_wland(void) {}
WEAK void start_wlconf(void) {}
WEAK void stop_wlconf(void) {}
WEAK void start_wol(void) {}
WEAK const char *wol_deps(void) { return "wol_enable"; }
WEAK const char *wol_proc(void) { return "wol"; }
WEAK void stop_wol(void) {}
WEAK void start_zebra(void) {}
WEAK void stop_zebra(void) {}
