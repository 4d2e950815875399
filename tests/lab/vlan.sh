#!/usr/bin/env bash
# The tagged (VDSL-style) WAN with real 802.1Q devices: PPPoE on VLAN 7 of
# the WAN port and the IPTV DHCP client on VLAN 8, each answered only by
# the ISP's side of that VLAN (scripts/virtual-router --scenario vlan).
. tests/lab/lib.sh
lab_modules pppoe 8021q && lab_virtual_router vlan
lab_end
