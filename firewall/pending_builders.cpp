// PENDING: placeholders for the builders that other parts of the firewall
// provide (input chain and bridge rules, forward chain, connection-tracking
// exemption, IPv6 filter). Each one writes nothing and runs nothing yet.
// This file goes away when those builders land in their own files
// (firewall/input.cpp, firewall/forward.cpp, ...).
#include "firewall/firewall.h"

void write_input_chain(const char *, const char *, const char *, int, int, int, const char *) {}
void write_bridge_rules(const char *, const char *, int) {}
void write_forward_chain(const char *, const char *, const char *, int, int, const char *) {}
void conntrack_notrack() {}
void write_ipv6_filter(const char *) {}
