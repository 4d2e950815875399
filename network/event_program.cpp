// The event program "rc". The WAN daemons run it through links named after
// their hooks (/tmp/dhcpc, /tmp/dhcpc_tv, /tmp/ppp/ip-up, ...); the base name
// of argv[0] selects the service whose main operation handles the event, in
// this process, with the arguments and environment the daemon gave.
// Called as "rc NAME ARGS..." it handles NAME's event the same way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/utils.h"
#include "service/ops.h"

namespace {

constexpr int kDebugEvent = 2;

struct EventHandler {
  const char *name;
  int (*main)(int argc, char **argv);
  // Environment variables worth a debug line for this event.
  const char *const *env;
};

const char *const kDhcpEnv[] = {"interface", "ip", "subnet", "router", "dns", "domain", "lease",
                                nullptr};
const char *const kPppEnv[] = {"IFNAME", "IPLOCAL", "IPREMOTE", "DNS1", "DNS2", nullptr};
const char *const kDhcp6Env[] = {"REASON", "new_domain_name_servers", "new_domain_name",
                                 "new_sip_name", "new_sip_servers", nullptr};
const char *const kNoEnv[] = {nullptr};

const EventHandler kHandlers[] = {
    {"dhcpc", dhcpc_main, kDhcpEnv},
    {"dhcpc_tv", dhcpc_tv_main, kDhcpEnv},
    {"ip-up", ipup_main, kPppEnv},
    {"ip-down", ipdown_main, kPppEnv},
    {"disconnected_pppoe", disconnected_pppoe_main, kNoEnv},
    {"hb_connect", hb_connect_main, kNoEnv},
    {"hb_disconnect", hb_disconnect_main, kNoEnv},
    {"dhcp6c-state", dhcp6c_state_main, kDhcp6Env},
};

const char *base_name(const char *path) {
  if (!path) return "";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Values come from daemons and, through them, from the network: keep a debug
// line one line.
std::string printable(const char *s) {
  std::string out;
  for (const char *p = s; *p && out.size() < 256; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  return out;
}

void log_event(const EventHandler &h, int argc, char **argv) {
  std::string line = std::string("event ") + h.name;
  if (argc > 1) line += " " + printable(argv[1]);
  for (const char *const *k = h.env; *k; k++) {
    if (const char *v = getenv(*k)) line += std::string(" ") + *k + "=" + printable(v);
  }
  ost_debug(kDebugEvent, "%s", line.c_str());
}

}  // namespace

extern "C" int event_program(int argc, char **argv) {
  if (argc < 1) return -1;
  // A daemon may run its hook with a bare environment (the DHCPv6 client
  // passes only what it learned): the daemons an event starts are then
  // looked for in our programs' directory and the system's.
  if (!getenv("PATH")) setenv("PATH", ROUTER_BINDIR ":/sbin:/usr/sbin:/bin:/usr/bin", 1);
  const char *name = base_name(argv[0]);
  if (strcmp(name, "rc") == 0) {
    if (argc < 2) {
      fprintf(stderr, "usage: rc EVENT [args...]\n");
      return -1;
    }
    argv++;
    argc--;
    name = base_name(argv[0]);
  }
  for (const EventHandler &h : kHandlers) {
    if (strcmp(name, h.name) != 0) continue;
    airbag_setpostinfo(h.name);
    log_event(h, argc, argv);
    return h.main(argc, argv);
  }
  ost_debug(kDebugEvent, "event program: no handler for %s", printable(name).c_str());
  fprintf(stderr, "%s: unknown event program\n", printable(name).c_str());
  return -1;
}
