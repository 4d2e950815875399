// Ethernet bridge control, on the kernel directly (bridge ioctls for
// creating bridges and adding ports, rtnetlink for their attributes), so it
// works inside a network namespace and needs no bridge tool.
//
// Every call returns 0 on success and a negative value on failure; names
// that are not valid interface names (valid_ifname) are refused before
// anything is done. In sandbox mode each call is journaled as a "bridge"
// line (addbr, delbr, addif, delif, stp, setmaxage, setfd, setbridgeprio,
// setportprio, hairpin, setportstp, setpathcost) and mirrored under
// DIR/sys/class/net as the kernel shows it: <bridge>/bridge/ with the
// attribute files, <bridge>/brif/<port> and <port>/brport/.
#pragma once

#include <string>

int br_add_bridge(const char *bridge);
int br_del_bridge(const char *bridge);
int br_add_interface(const char *bridge, const char *port);
int br_del_interface(const char *bridge, const char *port);
int br_set_stp_state(const char *bridge, int on);
int br_set_bridge_max_age(const char *bridge, int seconds);
int br_set_bridge_forward_delay(const char *bridge, int seconds);
int br_set_bridge_prio(const char *bridge, int priority);
int br_set_port_prio(const char *bridge, const char *port, int priority);
int br_set_port_hairpin(const char *bridge, const char *port, int on);
// The port's part in the spanning tree: non-zero takes part (what the kernel
// bridge does for every port), 0 keeps it out. The kernel bridge has no
// per-port switch for that, so 0 fails (logged) and changes nothing.
int br_set_port_stp(const char *bridge, const char *port, int value);
int br_set_path_cost(const char *bridge, const char *port, int cost);

// The bridge the port is a member of now (kernel state), or "".
std::string br_port_master(const char *port);
