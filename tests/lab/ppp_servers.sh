#!/usr/bin/env bash
# The router's own PPTP server dialled for real (scripts/virtual-router
# --scenario ppp-servers): pptpd started by its service from settings; the
# LAN client dials it with Debian's pppd and pptp, gets an address, a name
# server and the router's LAN address through the link, and the session
# scripts keep the client table and totals and add and remove the
# session's forward rules on connect and hang-up.
. tests/lab/lib.sh
lab_modules ppp_async ppp_synctty || lab_end
lab_virtual_router ppp-servers
lab_end
