// Static route and policy rule entries (`static_route`, `pbr_rule`): what
// comes out is a well-formed `ip` argument vector or nothing. Input: one
// entry.
#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "network/events.h"
#include "network/routes.h"
#include "platform/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = fuzz_text(data, size);
  // A marker that is neither empty nor an address: if a route is returned without gw being set,
  // the default gateway check below fails.
  std::string gw = "unset";
  std::vector<std::string> v = static_route_argv(in, &gw);
  if (!v.empty()) {
    // The size is tested first, so v[0] to v[3] exist for this check and the ones after it.
    fuzz_check(v.size() >= 4 && v[0] == "route" && v[1] == "add" && v[2] == "to",
               "route vector does not start \"route add to\"", in);
    size_t slash = v[3].find('/');
    fuzz_check(slash != std::string::npos && peer_ipv4(v[3].substr(0, slash)),
               "route destination is not ADDR/LEN", in);
    int len = atoi(v[3].c_str() + slash + 1);
    // Comparing the number's text with the original catches what atoi lets through: "024" and
    // "24x" both read as 24 but differ from "24".
    fuzz_check(len >= 0 && len <= 32 && std::to_string(len) == v[3].substr(slash + 1),
               "route prefix length out of range", in);
    // Names sit at even indexes from 4, each followed by its value. The bound skips a last name
    // without a value, which the parity check after the loop catches.
    for (size_t i = 4; i + 1 < v.size(); i += 2) {
      fuzz_check(!v[i + 1].empty(), "route option without a value", in);
      if (v[i] == "via") fuzz_check(peer_ipv4(v[i + 1]), "route gateway is no address", in);
      if (v[i] == "dev") fuzz_check(valid_ifname(v[i + 1]), "route device is no name", in);
    }
    fuzz_check(v.size() % 2 == 0, "route options not in pairs", in);
    fuzz_check(gw.empty() || peer_ipv4(gw), "default gateway is no address", in);
  }
  std::vector<std::string> r = policy_rule_options(in);
  size_t start = !r.empty() && r[0] == "not" ? 1 : 0;
  // Needed besides the parity check, which would accept "not" alone as zero pairs.
  fuzz_check(r.size() != 1 || start == 0, "rule is \"not\" alone", in);
  fuzz_check((r.size() - start) % 2 == 0, "rule options not in pairs", in);
  for (size_t i = start + 1; i < r.size(); i += 2)
    fuzz_check(!r[i].empty(), "rule option without a value", in);
  return 0;
}
