// The value checks of the firewall: every value put into a rule line of
// the iptables-restore file passes one of them, so an accepted value can
// never end the line, start an option or open a quote. Also the address
// helpers and the range splitter. Input: the value (for the range: first
// address on the first line, last after it).
#include <cstring>
#include <string>

#include "firewall/firewall.h"
#include "fuzz/fuzz_support.h"
#include "platform/firewall_utils.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_enter_sandbox();  // cut ranges are logged
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_tick();
  std::string_view in = fuzz_text(data, size);
  const std::string s = fuzz_cstr(in);
  auto word_safe = [](const std::string &v) {
    if (v.empty() || v[0] == '-' || v[0] == '!') return false;
    for (unsigned char c : v)
      if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '#' || c == '\\') return false;
    return true;
  };
  struct Check {
    const char *name;
    bool (*ok)(const std::string &);
  } const checks[] = {{"port", fw_port_ok},   {"port range", fw_port_range_ok},
                      {"address", fw_addr_ok}, {"interface", fw_ifname_ok},
                      {"protocol", fw_proto_ok}};
  for (const auto &c : checks)
    if (c.ok(s)) fuzz_check(word_safe(s), c.name, in);
  if (fw_addr_ok(s))
    for (int i = 0; i < 4; i++) {
      int part = get_single_ip(s.c_str(), i);
      fuzz_check(part >= 0 && part <= 255, "address part out of range", in);
    }
  int prefix = netmask_prefix(s.c_str());
  fuzz_check(prefix >= -1 && prefix <= 32, "prefix out of range", in);
  get_complete_ip(s.c_str(), s.c_str());
  get_complete_ip("192.168.1.0", s.c_str());

  auto [first, last] = fuzz_first_line(in);
  char out[1024];
  range_to_cidr(fuzz_cstr(first).c_str(), fuzz_cstr(last).c_str(), out);
  fuzz_check(memchr(out, '\0', sizeof out) != nullptr, "range text not terminated", in);
  return 0;
}
