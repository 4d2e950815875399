// Pieces the PPPoE and PPTP servers share (dns_dhcp/pppoe_server.cpp).
#pragma once

// The session script lines that shape a RADIUS user's session by the rate
// attributes the radattr plug-in left in /var/run/radattr.<interface>.
extern const char *const kPppServerRateLimit;
// The persistent store for the servers' totals is there: USB storage
// mounted as /jffs, or the flash file system.
bool ppp_server_store_present();
