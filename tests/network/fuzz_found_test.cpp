// Inputs the fuzz targets found (fuzz/): kept so the faults stay fixed.
#include <gtest/gtest.h>

#include <string>

#include "network/events.h"
#include "network/routes.h"
#include "platform/checks.h"

namespace {

using namespace std::string_literals;

// A NUL inside a value ended the text the address parser saw, so
// "0.0.0.0\0junk" passed as an address and a route entry with it became
// "route add to 0.0.0.0/<garbage>".
TEST(FuzzFound, NulInsideAnAddressIsNoAddress) {
  for (const std::string &bad : {"0.0.0.0\0junk"s, "10.0.0.1\0"s, "255.255.0.0\0\0"s}) {
    EXPECT_FALSE(peer_ipv4(bad)) << bad.size();
    EXPECT_FALSE(peer_netmask(bad)) << bad.size();
    EXPECT_EQ(netmask_prefix(std::string_view(bad)), -1) << bad.size();
  }
  EXPECT_TRUE(peer_ipv4("10.0.0.1"));
  const std::string entry = "0.0.0.0\0\0\0\0\xf0\0/\0:0.0.0.0:130.1.1.54:x:eth1"s;
  std::string gw;
  EXPECT_TRUE(static_route_argv(entry, &gw).empty());
}

}  // namespace
