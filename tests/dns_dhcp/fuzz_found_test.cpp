// Inputs the fuzz targets found (fuzz/): kept so the faults stay fixed.
#include <gtest/gtest.h>

#include <string>

#include "dns_dhcp/dnsmasq.h"

namespace {

using namespace std::string_literals;

// A NUL inside a value ended the text the address parser saw, so a value
// with control bytes after a NUL passed as an address.
TEST(FuzzFound, NulInsideAnAddressIsNoAddress) {
  EXPECT_FALSE(dns_valid_ipv6("00::\0\0\0\0\0" "1:2213\xdd\xdd" "3:44:55"s));
  EXPECT_FALSE(dns_valid_ipv6("2001:db8::1\0"s));
  EXPECT_FALSE(dns_valid_ipv4("192.168.1.1\0x"s));
  EXPECT_FALSE(dns_valid_netmask("255.255.255.0\0"s));
  EXPECT_TRUE(dns_valid_ipv6("2001:db8::1"));
  EXPECT_TRUE(dns_valid_ipv4("192.168.1.1"));
}

}  // namespace
