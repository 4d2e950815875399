// Weak defaults for the calls the address events and the WAN completion
// make into parts built elsewhere (multi-PPPoE links, IPv6 tunnels); the
// part that builds one defines the same function and the linker takes it.
#include "network/events.h"
#include "platform/utils.h"

#define WEAK __attribute__((weak))

WEAK void launch_pppoe_link(int) {}
WEAK void ipv6_tunnel_down(const char *) {}
WEAK void ipv6_tunnel_up(const char *) {}

// Link 0 is up while /tmp/ppp/link exists, link 1 (the second multi-PPPoE
// connection) while /tmp/ppp/link_1 does.
int check_wan_link(int n) {
  if (n == 0) return f_exists("/tmp/ppp/link");
  if (n == 1) return f_exists("/tmp/ppp/link_1");
  return 0;
}
