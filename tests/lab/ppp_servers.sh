#!/usr/bin/env bash
# The router's own PPTP and PPPoE servers dialled for real
# (scripts/virtual-router --scenario ppp-servers): pptpd started by its
# service from settings, pppoe-server by the boot's firewall start and
# again by its own stop and start; the LAN client dials each with Debian's
# pppd (pptp, then the PPPoE plugin on its LAN port), gets an address, a
# name server and the router's LAN address through the link, and the
# session scripts keep the client table and totals and add and remove the
# session's forward rules on connect and hang-up.
. tests/lab/lib.sh
lab_modules ppp_async ppp_synctty pppoe || lab_end
lab_virtual_router ppp-servers
lab_end
