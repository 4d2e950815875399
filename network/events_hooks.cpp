// Weak defaults for the calls the address events and the WAN completion
// make into parts built elsewhere (multi-PPPoE links); the
// part that builds one defines the same function and the linker takes it.
#include "network/events.h"

#include <string>

#include "platform/nvram.h"
#include "platform/utils.h"

#define WEAK __attribute__((weak))

WEAK void launch_pppoe_link(int) {}

// Link 0 is the WAN: over PPP it is up while /tmp/ppp/link exists; the
// other protocols carry the WAN on the port itself, so it is up unless the
// WAN is disabled (whether it has an address yet is the caller's question).
// Link 1 (the second multi-PPPoE connection) is up while /tmp/ppp/link_1
// exists.
int check_wan_link(int n) {
  if (n == 0) {
    const std::string proto = nvram_safe_get("wan_proto");
    for (const char *ppp : {"pppoe", "pppoe_dual", "pptp", "l2tp", "pppoa", "3g"})
      if (proto == ppp) return f_exists("/tmp/ppp/link");
    return proto != "disabled";
  }
  if (n == 1) return f_exists("/tmp/ppp/link_1");
  return 0;
}
