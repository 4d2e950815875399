#!/usr/bin/env bash
# The WAN over PPPoE end to end: the router dials the ISP's pppoe-server
# with the option file it writes, ip-up comes through the event program,
# the LAN client reaches the ISP through NAT over ppp0 and loses it when
# the ISP hangs up (scripts/virtual-router --scenario pppoe).
. tests/lab/lib.sh
lab_modules pppoe && lab_virtual_router pppoe
lab_end
