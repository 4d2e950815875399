// The value checks every value passes before it is written into the DNS
// and DHCP server's configuration file, and the reader of that server's
// check output. An accepted value can never end a line or add an option.
// Input: the value (for the reader: output on the first line, file text
// after it).
#include <string>

#include "dns_dhcp/dnsmasq.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = fuzz_text(data, size);
  auto line_safe = [](std::string_view s) {
    for (unsigned char c : s)
      if (c < ' ' || c == 0x7f || c == '#') return false;
    return !s.empty();
  };
  struct Check {
    const char *name;
    bool (*ok)(std::string_view);
  } const checks[] = {{"ipv4", dns_valid_ipv4},     {"ipv6", dns_valid_ipv6},
                      {"netmask", dns_valid_netmask}, {"domain", dns_valid_domain},
                      {"mac", dns_valid_mac},       {"number", dns_valid_number},
                      {"ifname", dns_valid_conf_ifname}};
  for (const auto &c : checks)
    if (c.ok(in)) fuzz_check(line_safe(in) && in.find(' ') == std::string_view::npos, c.name, in);
  if (dns_valid_number(in)) fuzz_check(in.size() <= 9, "number longer than 9 digits", in);
  if (dns_valid_ipv4(in)) fuzz_check(!dns_valid_ipv6(in), "address of both kinds", in);

  auto [output, text] = fuzz_first_line(in);
  std::string msg = dnsmasq_rejected_line(output, text, "/tmp/dnsmasq.conf.new");
  (void)msg;
  return 0;
}
