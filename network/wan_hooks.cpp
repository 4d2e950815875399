// Weak defaults for the calls start_wan makes into the parts of the WAN that
// are built elsewhere (completion, tunnels, mobile broadband, resolver). The
// part that builds one defines the same function and the linker takes it.
#include <cstdio>

#include "network/wan.h"
#include "platform/utils.h"

#define WEAK __attribute__((weak))

WEAK void start_wan_done(const char *) {}
WEAK void write_pptp_options(const char *, const char *) {}
WEAK void launch_l2tp(int) {}
WEAK void launch_pppoe_dual(int) {}
WEAK void start_wan_3g(int) {}
WEAK void dns_to_resolv(void) {}
WEAK void set_host_domain_name(void) {}
WEAK std::vector<std::string> wan_dns_servers(void) { return {}; }
WEAK char *getIPFromName(const char *, char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  return buf;
}
