// The OpenVPN server and client: their files under /tmp/openvpn and
// /tmp/openvpncl, the tunnel hook scripts, the client's policy routing
// (table 10) and kill switch, and the daemon started under two names so
// that each can be stopped apart from the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/conf_file.h"

inline constexpr const char *kOvpnSrvDir = "/tmp/openvpn";
inline constexpr const char *kOvpnSrvProgram = "/tmp/openvpnserver";
inline constexpr const char *kOvpnSrvFw = "/tmp/openvpnsrv_fw.sh";
inline constexpr const char *kOvpnClDir = "/tmp/openvpncl";
inline constexpr const char *kOvpnClFw = "/tmp/openvpncl_fw.sh";
inline constexpr const char *kOvpnDel = "/tmp/OVPNDEL";
inline constexpr const char *kPbrTable = "10";
// Made by a route-up hook, removed by its route-down hook: while it is
// there after the daemon has gone, the stop runs the route-down hook.
inline constexpr const char *kOvpnSrvUp = "/tmp/openvpn/tunnel-up";
inline constexpr const char *kOvpnClUp = "/tmp/openvpncl/tunnel-up";

// ---- Shared by server and client. ----
// A cipher, digest or curve name: 1 to 64 letters, digits, '-', '_', '.',
// ':' and '+' (a TLS cipher list uses ':' and '+').
bool is_ovpn_name(std::string_view s);
// "udp", "udp4", "udp6", "tcp", "tcp4", "tcp6" and the "-server" and
// "-client" forms of TCP.
bool is_ovpn_proto(std::string_view s);
bool ovpn_proto_udp(std::string_view s);
// dc1[:dc2][:dc3] from the three keys of prefix ("openvpn_" or
// "openvpncl_"); each name checked, at most 127 characters; "" when none.
std::string ovpn_data_ciphers(const char *prefix);
// The compression line of a setting's value ("" for "off" or unset).
std::string ovpn_compress_line(std::string_view value);
// Shell functions for the hook scripts: is_ip4, is_ip6, is_ifn test a value
// the daemon (or the far end through it) puts in the environment before it
// goes into a command or a generated script.
std::string ovpn_shell_checks();
// A hook script's start: the tag, "#!/bin/sh", the checks and the check
// of the interface the daemon names in $dev.
ConfFile ovpn_hook_script();
// The control-channel key line of "openvpn_" or "openvpncl_" by its
// tls_btn setting ("" for none), the key in /tmp/<dir>/ta.key.
std::string ovpn_tls_key_line(const char *prefix, const char *dir, const char *direction);
// The administrator's lines of a setting (openvpn_config, openvpncl_config),
// each as it stands; a web form's line ending "\r\n" counts as a newline.
void ovpn_admin_lines(ConfFile &f, const char *key);
// The multicast drop towards a bridged tunnel, with op ("-I", "-D").
std::string ovpn_mcast_rule(const char *op);
// The route-up hook's line that makes the marker: the tunnel's own address
// and mask, once the script's checks pass, as "ifconfig_local=A" and
// "ifconfig_netmask=M" lines, so that a stop after the daemon died can
// hand them to the route-down hook.
std::string ovpn_marker_line(const char *marker);
// For a daemon that went without running its route-down hook (the marker
// is still there): runs the hook with dev and the marker's addresses
// (checked again) in its environment, as the daemon would have.
void ovpn_run_down_hook(const char *marker, const char *dev, const std::string &script);
// Starts the daemon (program) on /tmp/<dir>/openvpn.conf.
void run_openvpn(const char *program, const char *dir);

// ---- Server. ----
ConfFile build_openvpn_server_conf();
ConfFile build_openvpn_server_route_up();
ConfFile build_openvpn_server_route_down();
// openvpn-auth (name, blank, password per line) from the first
// openvpn_userpassnum entries of openvpn_userpass.
ConfFile build_openvpn_auth_file();
ConfFile build_openvpn_quick_auth();

// ---- Client. ----
// "tun1" or "tap1".
std::string ovpncl_ifname();
// A policy line as the start takes it: the rule text, or "" when the line
// is skipped (comment, empty). *valid is false when an address word of it
// is not a valid address or network.
std::string pbr_rule_text(std::string_view line, bool *valid);
ConfFile build_openvpn_client_conf();
ConfFile build_openvpn_client_route_up();
ConfFile build_openvpn_client_route_down();
void flush_pbr_table();
