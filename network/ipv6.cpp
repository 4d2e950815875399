// The ipv6 service, as far as it is built: switching IPv6 off and on for
// the whole router. Boot runs start_ipv6 early, before the LAN and WAN
// interfaces come up; the firewall start runs it too whenever IPv6 is off,
// since it then builds no IPv6 filter.
//
// With ipv6_enable 0 (the default) disable_ipv6 is 1 for "all" (every
// interface there is) and for "default" (every interface made later), so
// no listener on "::" answers from the WAN's link-local side and no router
// advertisement is taken. Otherwise both are 0. The modules, the
// interface that accepts router advertisements and the stop are not built
// yet: stop_ipv6 stays a no-op.
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

extern "C" void start_ipv6(void) {
  const char *v = nvram_matchi("ipv6_enable", 0) ? "1" : "0";
  for (const char *conf : {"all", "default"}) {
    std::string rel = std::string("ipv6/conf/") + conf + "/disable_ipv6";
    if (writeprocsysnet(rel.c_str(), v) != 0)
      ost_loginfo("ipv6", "cannot write /proc/sys/net/%s", rel.c_str());
  }
}
