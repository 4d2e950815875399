// Odd and hostile DHCP leases against the real router, in private network,
// mount and PID namespaces: an "ISP" namespace runs dnsmasq with the
// options of each lease, the router's own udhcpc (started by `service
// wan_boot start`) takes them through our event program, and a LAN client
// namespace (192.168.1.111 behind br0) checks with real traffic that the
// router still serves it: the router answers, names resolve through it and
// the ISP's host is reached through NAT. The router's kernel (routes) and
// files are checked after every lease.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/network/lan_realmode.h"

using lantest::get;
using lantest::out;
using lantest::set;
using lantest::sh;
using lantest::wait_for;
using testsupport::RunResult;
using testsupport::has_line;

namespace {

std::string slurp(const std::string &path) { return testsupport::slurp(path).value_or(""); }

// What the ISP's DHCP server hands out.
struct Offer {
  std::string range = "198.51.100.50,198.51.100.99,255.255.255.0";
  std::string router = "198.51.100.1";
  std::string dns = "198.51.100.1";
  std::string domain = "isp.example";        // "" sends no domain
  std::string routes;                        // classless static routes, "" none
  std::string netmask;                       // overrides the range's netmask
};

// The three namespaces. The ISP holds isp0 (198.51.100.1/24, also
// 198.51.101.1/32 and 192.168.1.254/24 for the odd leases) and the
// "internet" host 203.0.113.10 on its loopback, where its DNS server also
// names www.example.net; the client holds lan0 (192.168.1.111/24, default
// route through the router).
class Net {
 public:
  std::string setup() {
    for (const char *tool : {"/usr/sbin/udhcpc", "/usr/sbin/dnsmasq", "/usr/bin/nsenter"})
      if (access(tool, X_OK) != 0) return std::string("skip: ") + tool + " is not installed";
    std::string fs = lantest::private_router_fs("virtual");
    if (!fs.empty()) return fs;
    setenv("SERVICE_DEBUG", "/tmp/debug", 1);
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    RunResult r = sh(
        "set -e; mkdir -p /var/run; cp /usr/sbin/dnsmasq /tmp/ispdns; ip link set lo up; "
        "ip link add br0 type bridge; ip link add lan0r type veth peer name lan0; "
        "ip link set lan0r master br0; ip addr add 192.168.1.1/24 dev br0; "
        "ip link set br0 up; ip link set lan0r up");
    if (r.status != 0) return "router links: " + r.err;
    isp_ = testsupport::netns_holder();
    client_ = testsupport::netns_holder();
    if (isp_.empty() || client_.empty()) return "cannot make the ISP and client namespaces";
    r = sh("set -e; ip link set lan0 netns " + client_ +
           "; ip link add eth1 type veth peer name isp0 netns " + isp_ + "; " +
           in_client("sh -c 'ip link set lo up; ip link set lan0 up; "
                     "ip addr add 192.168.1.111/24 dev lan0; ip route add default via 192.168.1.1'") +
           "; " +
           in_isp("sh -c 'ip link set lo up; ip addr add 203.0.113.10/32 dev lo; "
                  "ip addr add 198.51.100.1/24 dev isp0; ip addr add 198.51.101.1/32 dev isp0; "
                  "ip addr add 192.168.1.254/24 dev isp0; ip link set isp0 up'"));
    if (r.status != 0) return "namespaces: " + r.err;
    set({{"wan_proto", "dhcp"},       {"wan_ifname", "eth1"},        {"lan_ifname", "br0"},
         {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_proto", "static"},
         {"dnsmasq_enable", "1"},     {"dhcp_domain", "wan"},        {"ipv6_enable", "0"},
         {"wan_hostname", "vrouter"}, {"wk_mode", "gateway"},
         {"dnsmasq_options", "log-facility=/tmp/dnsmasq.log"}});
    return "";
  }

  ~Net() {
    for (const std::string &pid : {isp_, client_})
      if (!pid.empty()) sh("kill " + pid);
  }

  // (Re)starts the ISP's server with offer; the lease file stays, so a
  // renewal keeps its address.
  void serve(const Offer &o) {
    auto listening = [&] { return out(in_isp("ss -lun")).find(":67 ") != std::string::npos; };
    if (!server_.empty()) {
      // Gone once its socket is (a zombie still answers kill -0: nobody
      // here reaps it).
      sh("kill " + server_);
      wait_for([&] { return !listening(); }, 5000);
    }
    std::string opts = "--dhcp-range=" + o.range + ",1h --dhcp-option=option:router," + o.router +
                       " --dhcp-option=option:dns-server," + o.dns;
    if (!o.domain.empty()) opts += " --dhcp-option=option:domain-name," + o.domain;
    if (!o.routes.empty()) opts += " --dhcp-option=option:classless-static-route," + o.routes;
    if (!o.netmask.empty()) opts += " --dhcp-option=option:netmask," + o.netmask;
    server_ = out(in_isp("/tmp/ispdns --keep-in-foreground --conf-file=/dev/null --user=root "
                         "--interface=isp0 --bind-interfaces --no-resolv --no-hosts --no-ping "
                         "--dhcp-authoritative --host-record=www.example.net,203.0.113.10 "
                         "--dhcp-leasefile=/tmp/isp.leases --pid-file= " +
                         opts) +
                  " >>/tmp/isp.log 2>&1 & echo $!");
    // Serving once its DHCP socket is bound.
    wait_for(listening, 5000);
  }

  // The first lease: the WAN started as at boot.
  bool boot(const Offer &o) {
    serve(o);
    RunResult r = sh(std::string(SERVICE_BIN) + " wan_boot start >/tmp/svc.log 2>&1");
    if (r.status != 0) return false;
    if (!wait_for([] { return get("dhcpc_done") == "1"; }, 20000)) return false;
    udhcpc_ = lantest::backgrounded_udhcpc();
    return udhcpc_ > 1;
  }

  // A renewal of the lease (same address) with what the server now offers.
  bool renew(const Offer &o) {
    serve(o);
    set({{"dhcpc_done", "0"}});
    if (kill(udhcpc_, SIGUSR1) != 0) return false;
    return wait_for([] { return get("dhcpc_done") == "1"; }, 15000);
  }

  // A new lease: the old one released, then a fresh one taken.
  bool fresh(const Offer &o) {
    if (kill(udhcpc_, SIGUSR2) != 0) return false;
    if (!wait_for([] { return get("wan_ipaddr") == "0.0.0.0"; }, 10000)) return false;
    return renew(o);
  }

  // Traffic from the LAN client, each retried for a few seconds (the DNS
  // server restarts with a completion).
  bool client_reaches_router() { return retry("ping -c 1 -W 1 192.168.1.1"); }
  bool client_reaches_internet() { return retry("ping -c 1 -W 1 203.0.113.10"); }
  bool client_resolves() {
    return wait_for(
        [&] {
          return sh(in_client("busybox nslookup www.example.net 192.168.1.1")).out.find("203.0.113.10") !=
                 std::string::npos;
        },
        6000);
  }

  std::string why() const {
    return "\ndebug:\n" + slurp("/tmp/debug") + "\nrouter dnsmasq:\n" + slurp("/tmp/dnsmasq.log") +
           "\nudhcpc:\n" + slurp("/tmp/svc.log") + "\nISP:\n" + out("grep -v WARNING /tmp/isp.log") +
           "\nroutes:\n" + out("ip route show table all | grep -v '^local\\|^broadcast\\|^multicast\\|fe80\\|ff00'");
  }

 private:
  std::string in_client(const std::string &cmd) const { return "nsenter -t " + client_ + " -n " + cmd; }
  std::string in_isp(const std::string &cmd) const { return "nsenter -t " + isp_ + " -n " + cmd; }
  bool retry(const std::string &cmd) {
    return wait_for([&] { return sh(in_client("busybox " + cmd)).status == 0; }, 6000);
  }

  std::string isp_, client_, server_;
  int udhcpc_ = 0;
};

// The router's IPv4 routes (main table), one per line without trailing
// blanks.
std::string routes() { return out("ip -4 route show | sed 's/ *$//'"); }

#define NET_SETUP(net)                                       \
  do {                                                       \
    std::string why_ = (net).setup();                        \
    if (why_.rfind("skip: ", 0) == 0) GTEST_SKIP() << why_;  \
    ASSERT_EQ(why_, "");                                     \
  } while (0)

}  // namespace

// Classless static routes: those that would take a LAN host, the LAN, the
// WAN's own subnet, loopback, multicast, the limited broadcast, 0.0.0.0/8 or
// link-local away are refused; the others are installed, and a renewal
// that changes them replaces them.
TEST(HostileLease, ClasslessRoutesRefusedAndFollowed) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  Net net;
  NET_SETUP(net);
  Offer o;
  o.routes =
      "192.168.1.111/32,198.51.100.1,192.168.1.128/25,198.51.100.1,198.51.100.128/25,"
      "198.51.100.1,127.0.0.0/8,198.51.100.1,224.0.0.0/4,198.51.100.1,"
      "255.255.255.255/32,198.51.100.1,0.0.0.0/8,198.51.100.1,169.254.0.0/16,198.51.100.1,"
      "10.20.0.0/16,198.51.100.254,0.0.0.0/0,198.51.100.1";
  ASSERT_TRUE(net.boot(o)) << net.why();
  std::string r = routes();
  EXPECT_TRUE(has_line(r, "10.20.0.0/16 via 198.51.100.254 dev eth1")) << r;
  for (const char *refused : {"192.168.1.111", "192.168.1.128/25", "198.51.100.128/25", "127.0.0.0/8",
                              "224.0.0.0/4", "255.255.255.255", "0.0.0.0/8", "169.254.0.0/16"})
    EXPECT_EQ(r.find(refused), std::string::npos) << refused << "\n" << r;
  EXPECT_TRUE(has_line(r, "default via 198.51.100.1 dev eth1")) << r;
  EXPECT_TRUE(net.client_reaches_router()) << net.why();
  EXPECT_TRUE(net.client_resolves()) << net.why();
  EXPECT_TRUE(net.client_reaches_internet()) << net.why();

  // A renewal of the same address with other routes: the new ones come,
  // the old ones go.
  o.routes = "10.30.0.0/16,198.51.100.254";
  ASSERT_TRUE(net.renew(o)) << net.why();
  r = routes();
  EXPECT_TRUE(has_line(r, "10.30.0.0/16 via 198.51.100.254 dev eth1")) << r;
  EXPECT_EQ(r.find("10.20.0.0"), std::string::npos) << r;
  // The same again: nothing changes.
  ASSERT_TRUE(net.renew(o)) << net.why();
  EXPECT_EQ(routes(), r);
}

// A gateway outside the lease's subnet, and a /32 address: the gateway is
// reached on the link and the default route goes through it; the LAN keeps
// the internet. A gateway that is a LAN host is never put on the WAN link:
// the default route stays as it was.
TEST(HostileLease, GatewayOutsideTheSubnet) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  Net net;
  NET_SETUP(net);
  Offer o;
  ASSERT_TRUE(net.boot(o)) << net.why();
  ASSERT_TRUE(has_line(routes(), "default via 198.51.100.1 dev eth1")) << routes();

  struct Case {
    const char *what;
    std::string router, netmask;
    bool renewal;         // else a fresh lease
    std::string via;      // the default route's gateway after it
    bool onlink;          // with an on-link route to it
  };
  const Case cases[] = {
      {"renewal, gateway a LAN host", "192.168.1.111", "", true, "198.51.100.1", false},
      {"renewal, gateway outside the /24", "198.51.101.1", "", true, "198.51.101.1", true},
      {"fresh lease, /32 address", "198.51.100.1", "255.255.255.255", false, "198.51.100.1", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    o.router = c.router;
    o.netmask = c.netmask;
    ASSERT_TRUE(c.renewal ? net.renew(o) : net.fresh(o)) << net.why();
    std::string r = routes();
    EXPECT_TRUE(has_line(r, "default via " + c.via + " dev eth1")) << r;
    EXPECT_EQ(has_line(r, c.via + " dev eth1 scope link"), c.onlink) << r;
    EXPECT_EQ(r.find("192.168.1.111"), std::string::npos) << r;
    EXPECT_EQ(get("wanup"), "1");
    EXPECT_TRUE(net.client_reaches_router()) << net.why();
    EXPECT_TRUE(net.client_reaches_internet()) << net.why();
  }
}

// An address inside the LAN's subnet once: its routes stay on the WAN port
// and go with the next lease, a route set-up and a WAN stop.
TEST(HostileLease, WanRoutesGoWithTheirLease) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  Net net;
  NET_SETUP(net);
  Offer inside;
  inside.range = "192.168.1.50,192.168.1.99,255.255.255.0";
  inside.router = "192.168.1.254";
  inside.routes = "10.40.0.0/16,192.168.1.254";
  ASSERT_TRUE(net.boot(inside)) << net.why();
  ASSERT_EQ(lantest::service({"set_routes", "start"}).status, 0);
  std::string r = routes();
  EXPECT_TRUE(has_line(r, "default via 192.168.1.254 dev eth1")) << r;
  EXPECT_EQ(r.find("default via 192.168.1.254 dev br0"), std::string::npos) << r;

  Offer normal;
  normal.routes = "10.20.0.0/16,198.51.100.254";
  ASSERT_TRUE(net.fresh(normal)) << net.why();
  for (const char *after : {"lease", "set_routes"}) {
    SCOPED_TRACE(after);
    if (std::string(after) == "set_routes") {
      ASSERT_EQ(lantest::service({"set_routes", "start"}).status, 0);
    }
    r = routes();
    EXPECT_EQ(r.find("192.168.1.254"), std::string::npos) << r;
    EXPECT_EQ(r.find("10.40.0.0"), std::string::npos) << r;
    EXPECT_TRUE(has_line(r, "default via 198.51.100.1 dev eth1")) << r;
    EXPECT_TRUE(has_line(r, "10.20.0.0/16 via 198.51.100.254 dev eth1")) << r;
  }
  EXPECT_TRUE(net.client_reaches_router()) << net.why();
  EXPECT_TRUE(net.client_reaches_internet()) << net.why();

  // The WAN stops: none of its routes stay, wherever they went.
  ASSERT_EQ(lantest::service({"wan", "stop"}).status, 0);
  r = routes();
  EXPECT_EQ(r.find("default"), std::string::npos) << r;
  EXPECT_EQ(r.find("10.20.0.0"), std::string::npos) << r;
  ASSERT_EQ(lantest::service({"set_routes", "start"}).status, 0);
  EXPECT_EQ(routes().find("10.20.0.0"), std::string::npos) << routes();
}

// DNS servers and domain: unusable server addresses are dropped; a renewal
// that changes only the servers, or drops the domain, reaches the resolver
// files and the DNS server at once.
TEST(HostileLease, DnsServersAndDomain) {
  RUN_IN_NAMESPACES({"-n", "-p"});
  Net net;
  NET_SETUP(net);
  Offer o;
  o.dns = "127.0.0.1,224.0.0.1,255.255.255.255,0.1.2.3";
  ASSERT_TRUE(net.boot(o)) << net.why();
  EXPECT_EQ(get("wan_get_dns"), "");
  EXPECT_EQ(slurp("/tmp/resolv.dnsmasq"), "");
  EXPECT_EQ(get("wan_get_domain"), "isp.example");
  EXPECT_NE(slurp("/tmp/dnsmasq.conf").find("\ndomain=isp.example\n"), std::string::npos);

  // Only the servers change: a usable one now, among bad ones.
  o.dns = "127.0.0.1,198.51.100.1";
  ASSERT_TRUE(net.renew(o)) << net.why();
  EXPECT_EQ(get("wan_get_dns"), "198.51.100.1");
  EXPECT_EQ(slurp("/tmp/resolv.dnsmasq"), "nameserver 198.51.100.1\n");
  EXPECT_TRUE(net.client_resolves()) << net.why();

  // A lease without a domain: the old one goes everywhere.
  o.domain = "";
  ASSERT_TRUE(net.renew(o)) << net.why();
  EXPECT_EQ(get("wan_get_domain"), "");
  EXPECT_EQ(slurp("/tmp/resolv.conf").find("isp.example"), std::string::npos)
      << slurp("/tmp/resolv.conf");
  EXPECT_EQ(slurp("/tmp/dnsmasq.conf").find("domain="), std::string::npos);
  EXPECT_TRUE(net.client_resolves()) << net.why();
}
