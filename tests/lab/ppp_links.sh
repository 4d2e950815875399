#!/usr/bin/env bash
# The PPP links dialled for real, each with the WAN completed over it and
# checked by a LAN client's traffic (scripts/virtual-router, the four at
# the same time): PPPoE on demand (placeholder addresses, dialled by the
# first packet, hung up after the idle time-out, dialled again), dual-access
# PPPoE over a DHCP-leased port, PPTP against Debian's pptpd and L2TP with
# Debian's xl2tpd on both sides. The redial after the ISP hangs up is in
# the pppoe test.
. tests/lab/lib.sh
lab_modules pppoe ppp_async ppp_synctty || lab_end
lab_virtual_routers pppoe-demand pppoe-dual pptp l2tp
lab_end
