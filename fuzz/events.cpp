// Values the DHCP client and the PPP daemon hand over: the peer value
// checks, the classless route option, DNS lists, counters and the
// environment copy. Input: the value (also set as an environment
// variable for copy_env_value).
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "network/events.h"
#include "platform/utils.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_enter_sandbox();  // dropped values are logged
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_tick();
  std::string_view in = fuzz_text(data, size);
  // Stops at the first NUL, so the C-string functions below get what they would read, while the
  // string_view checks get the whole input, NULs included.
  const std::string c = fuzz_cstr(in);

  auto no_control = [](std::string_view s) {
    for (unsigned char ch : s)
      if (ch < ' ' || ch == 0x7f) return false;
    return true;
  };
  if (peer_ipv4(in) || peer_netmask(in) || peer_domain(in) || peer_ifname(in))
    fuzz_check(no_control(in) && in.find(' ') == std::string_view::npos,
               "accepted peer value holds a blank or control character", in);
  if (peer_netmask(in)) {
    int p = netmask_prefix(in);
    fuzz_check(p >= 0 && p <= 32 && prefix_netmask(p) == in, "netmask does not round-trip", in);
  }
  // Runs on every input, accepted or not, because a refused value can be shown too.
  fuzz_check(no_control(peer_shown(in)), "shown value holds a control character", in);

  for (const auto &r : parse_classless_routes(in, "fuzz")) {
    fuzz_check(r.prefix >= 1 && r.prefix <= 32, "route prefix out of range", in);
    fuzz_check(peer_ipv4(r.network) && peer_ipv4(r.gateway), "route address is no address", in);
    in_addr net{};
    inet_pton(AF_INET, r.network.c_str(), &net);
    uint32_t host_bits = r.prefix == 32 ? 0 : 0xffffffffu >> r.prefix;
    fuzz_check((ntohl(net.s_addr) & host_bits) == 0, "route network has host bits set", in);
    fuzz_check(classless_routes_text({r}, "eth1") ==
                   r.network + "/" + std::to_string(r.prefix) + " " + r.gateway + " eth1\n",
               "route text is not NET/LEN GW DEV", in);
  }
  for (const auto &w : split_words(peer_dns_list(in, "fuzz", "DNS server")))
    fuzz_check(peer_ipv4(w), "DNS list keeps a non-address", in);

  // The input is cut to 63 characters here, since get_broadcast works in place on the buffer. This
  // call varies the address under a fixed mask; the next one varies the mask.
  char buf[64];
  snprintf(buf, sizeof buf, "%s", c.c_str());
  get_broadcast(buf, sizeof buf, "255.255.255.0");
  fuzz_check(strlen(buf) < sizeof buf, "broadcast overran", in);
  char addr[] = "192.168.1.1";
  get_broadcast(addr, sizeof addr, c.c_str());

  add_counter(c.c_str(), c.c_str());
  add_counter("1", c.c_str());

  setenv("FUZZ_VALUE", c.c_str(), 1);
  char env[128];
  // The call must return the buffer it was given, and 127 characters plus the NUL fill it exactly.
  fuzz_check(copy_env_value(env, "FUZZ_VALUE") == env && strlen(env) <= 127 &&
                 strpbrk(env, " \t") == nullptr,
             "copied environment value too long or blank", in);
  return 0;
}
