// mesh_params and vhtcaps through the real service binary in a sandbox root
// with a described board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

using testsupport::Sandbox;

TEST(MeshParams, MeshInterfacesOnly) {
  Sandbox sb;
  sb.write("/etc/board", "virtual\nradio ath9k 2g\nradio ath9k 5g ac\n");
  sb.set({{"wlan0_mode", "disabled"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "mesh"},
          {"wlan1_mode", "ap"}, {"wlan1_net_mode", "mixed"}, {"wlan1_vifs", "wlan1.1 wlan1.2"},
          {"wlan1.1_mode", "mesh"}, {"wlan1.1_mesh_ttl", "7"},
          {"wlan1.1_mesh_power_mode", "active\nx"}, {"wlan1.2_mode", "ap"}});
  ASSERT_EQ(sb.service({"mesh_params", "main"}).status, 0);
  auto lines = sb.journal_starting("run iw dev ");
  // The disabled radio's mesh interface, the access-point radio itself and
  // its access point are left alone; the mesh interface gets every
  // parameter but the refused one.
  ASSERT_EQ(lines.size(), 27u);
  for (const auto &l : lines) EXPECT_EQ(l.rfind("run iw dev wlan1.1 set mesh_param ", 0), 0u) << l;
  EXPECT_EQ(lines.front(), "run iw dev wlan1.1 set mesh_param mesh_fwding 1");
  EXPECT_TRUE(sb.journaled("run iw dev wlan1.1 set mesh_param mesh_ttl 7"));
  EXPECT_TRUE(sb.journaled("run iw dev wlan1.1 set mesh_param mesh_sync_offset_max_neighor 10"));
  EXPECT_TRUE(sb.journaled("run iw dev wlan1.1 set mesh_param mesh_rssi_threshold -80"));
  EXPECT_EQ(sb.get("wlan1.1_mesh_hwmp_rann_interval"), "5000");  // defaults are stored
  EXPECT_EQ(sb.journal_starting("log mesh_params 'left out mesh_power_mode of wlan1.1").size(), 1u);
}

TEST(Vhtcaps, PrintsTheCapabilityLine) {
  Sandbox sb;
  sb.write("/etc/board", "virtual\nradio ath9k 2g\nradio ath10k 5g ac\n");
  sb.set({{"wlan1_channelbw", "80"}});
  auto r = sb.service({"vhtcaps", "main", "wlan1"});
  EXPECT_EQ(r.out.rfind("vhtcaps: caps = [", 0), 0u) << r.out;
  EXPECT_EQ(r.status, static_cast<int>(r.out.size()) & 0xff);
  EXPECT_NE(sb.service({"vhtcaps", "main", "../x"}).status, 0);
}

}  // namespace
